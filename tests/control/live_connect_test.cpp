// The control with its real session manager and receiver against a local RTSP server: the
// worker connects, the library's notification reaches the page as onReconnect, and failed
// attempts are repeated once a second until the live view is stopped.
#include "control_fixture.h"
#include "mini_rtsp_server.h"

#include <chrono>

using namespace platform;
using controltest::ControlTest;
using controltest::MiniRtspServer;
using Clock = std::chrono::steady_clock;

namespace {

class LiveConnect : public ControlTest {
 protected:
  CNetworkCtrlObject& MakeReal() {
    object_ = new CNetworkCtrlObject(NetworkCtrlParts::Default());
    object_->SetClientSite(&site_);
    HWND w = nullptr;
    EXPECT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, &site_, &backend_, &w), S_OK);
    window_ = w;
    return *object_;
  }
  // Runs the window's messages until pred holds or the time is up.
  template <class Pred>
  bool PumpUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() >= deadline) return false;
      WaitMessageFor(50);
      Pump();
    }
    return true;
  }
};

}  // namespace

TEST_F(LiveConnect, PlayingSessionCallsOnReconnectOnce) {
  MiniRtspServer server(MiniRtspServer::Mode::Serve);
  MakeReal();
  Variant r;
  ASSERT_EQ(Call("Connect", {Variant::String("127.0.0.1"), Variant::UI2(server.port()), Variant::I2(1),
                             Variant::String(""), Variant::String("")}, &r), S_OK);
  EXPECT_EQ(r, Variant::Bool(true));
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Connecting);
  ASSERT_TRUE(PumpUntil([&] { return site_.calls["onReconnect"] >= 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Idle);
  // The worker marks the receiver connected once its Connect has returned.
  ASSERT_TRUE(PumpUntil([&] { return ctrl().receiver()->connected(); }, std::chrono::seconds(3)));
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(site_.calls["onReconnect"], 1);
  EXPECT_EQ(server.accepted(), 1);

  // The menu's Stop ends the session; its close notification does not reconnect.
  Send(WM_COMMAND, ID_STOP);
  EXPECT_FALSE(ctrl().receiver()->connected());
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(LiveConnect, FailedAttemptsRepeatEverySecondUntilStopped) {
  MiniRtspServer server(MiniRtspServer::Mode::Refuse);
  MakeReal();
  Call("Connect", {Variant::String("127.0.0.1"), Variant::UI2(server.port()), Variant::I2(1),
                   Variant::String(""), Variant::String("")});
  ASSERT_TRUE(PumpUntil([&] { return server.accepted() >= 3; }, std::chrono::seconds(6)));
  EXPECT_FALSE(ctrl().receiver()->connected());
  const auto start = Clock::now();
  ctrl().receiver()->StopLive();  // interrupts the retry wait
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  const int attempts = server.accepted();
  PumpUntil([] { return false; }, std::chrono::milliseconds(1300));
  EXPECT_EQ(server.accepted(), attempts);
  EXPECT_TRUE(site_.calls.empty());
}
