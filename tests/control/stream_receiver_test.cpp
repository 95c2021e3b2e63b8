// The receiver's connection worker with the real session manager: restarts never leave two
// workers, stopping interrupts the retry wait, and the flags read by the UI thread stay sound.
#include "mini_rtsp_server.h"
#include "platform/messages.h"
#include "stream_receiver.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <chrono>

using controltest::MiniRtspServer;
using Clock = std::chrono::steady_clock;

namespace {

// A window procedure that handles nothing, so messages the receiver sends to the test window are
// dropped.
platform::LRESULT IgnoreProc(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) {
  return 0;
}

class StreamReceiverConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
    // The class is registered once per process, since SetUp runs again for every test.
    if (!platform::IsWindowClassRegistered("ReceiverTestNotify")) {
      platform::RegisterWindowClass("ReceiverTestNotify", IgnoreProc);
    }
    window_ = platform::CreateWindowEx("ReceiverTestNotify", nullptr);
    // A fatal failure here skips the test body, so no test runs against a session whose Initialize
    // did not return 1.
    ASSERT_EQ(session_.Initialize(4, 2), 1);
  }
  void TearDown() override { platform::DestroyWindow(window_); }

  CVantrel session_;
  platform::HWND window_ = nullptr;
};

}  // namespace

TEST_F(StreamReceiverConcurrency, RestartsStopTheOldWorkerFirst) {
  MiniRtspServer server(MiniRtspServer::Mode::Refuse);
  CStreamReceiver receiver(&session_, 0, window_, window_, nullptr, nullptr);
  // With a refusing server, each of the five StartLive calls restarts a worker that never
  // connects.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(receiver.StartLive("127.0.0.1", server.port(), false, "", ""));
    EXPECT_FALSE(receiver.connected());
  }
  const auto start = Clock::now();
  receiver.StopLive();
  // Stopping within 900 ms shows the worker's retry wait is cut short rather than waited out.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(receiver.connected());
  // A second StopLive finds no worker and must return without trouble.
  receiver.StopLive();  // nothing running: still fine
}

TEST_F(StreamReceiverConcurrency, ConnectedAfterTheFirstSecondAndClearedByStop) {
  MiniRtspServer server(MiniRtspServer::Mode::Serve);
  CStreamReceiver receiver(&session_, 0, window_, window_, nullptr, nullptr);
  ASSERT_TRUE(receiver.StartLive("127.0.0.1", server.port(), false, "", ""));
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!receiver.connected() && Clock::now() < deadline) platform::WaitMessageFor(20);
  EXPECT_TRUE(receiver.connected());
  // Freezing sets both frozen and paused; StopLive clears them together with connected.
  receiver.ToggleFreeze();
  EXPECT_TRUE(receiver.frozen());
  EXPECT_TRUE(receiver.paused());
  receiver.StopLive();
  EXPECT_FALSE(receiver.connected());
  EXPECT_FALSE(receiver.frozen());
  EXPECT_FALSE(receiver.paused());
}

TEST(StreamReceiver, VolumeIsLimitedToOneHundredPercent) {
  // No session or windows are given: only the volume setting is used, and it starts at 50.
  CStreamReceiver receiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(receiver.GetPlayerVolume(), 50);
  // Values from 0 to 100 are kept; 101 is cut to 100, and -1 also gives 100, not 0.
  const std::pair<int, int> cases[] = {{100, 100}, {6, 6}, {0, 0}, {101, 100}, {-1, 100}};
  for (const auto& [set, expected] : cases) {
    receiver.SetPlayerVolume(set);
    EXPECT_EQ(receiver.GetPlayerVolume(), expected) << set;
  }
}

// The method the session library is asked for: RTSPS always interleaves in its TLS connection;
// otherwise the automatic method while the view asks for it, whatever useHttp says.
TEST(StreamReceiver, ConnectionMethodFromAddressAutomaticAndUseHttp) {
  struct Case {
    bool tls, automatic, useHttp;
    LIVE_CONNECTION_METHOD method;
  };
  for (const Case& c : {Case{false, false, false, LIVE_METHOD_UDP},
                        Case{false, false, true, LIVE_METHOD_HTTP},
                        Case{false, true, false, LIVE_METHOD_AUTO},
                        Case{false, true, true, LIVE_METHOD_AUTO},
                        Case{true, false, false, LIVE_METHOD_TCP},
                        Case{true, false, true, LIVE_METHOD_TCP},
                        Case{true, true, false, LIVE_METHOD_TCP},
                        Case{true, true, true, LIVE_METHOD_TCP}}) {
    // Every TLS row gives TCP whatever the other flags; without TLS, automatic gives AUTO, and
    // only otherwise does useHttp choose HTTP over UDP, as the false, false, true row shows.
    EXPECT_EQ(CStreamReceiver::ConnectionMethod(c.tls, c.automatic, c.useHttp), c.method)
        << "tls " << c.tls << " automatic " << c.automatic << " useHttp " << c.useHttp;
  }
}
