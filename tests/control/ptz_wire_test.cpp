// The control with the real camera-control library: clicks and the wheel on the picture end as
// Pelco frames at a fake PTZ port on 127.0.0.1.
#include "control_fixture.h"
#include "fake_ptz_receiver.h"
#include "manual_timers.h"

using namespace platform;
using controltest::ControlTest;
using controltest::ManualTimers;

namespace {

// The control gets a default-constructed CTiltrix instead of the recording one, and ManualTimers
// holds its timers, so ticks, repetitions and stops happen only inside Advance.
class PtzWire : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // Set in SetUp, so it is already in place when a test body later creates the control.
    ptzTimers_ = &timers_;
  }
  void MakeLiveWithRealTiltrix() {
    object_ = new CNetworkCtrlObject([this] {
      NetworkCtrlParts p = Parts();
      p.makePtz = [] { return std::make_unique<CTiltrix>(); };
      return p;
    }());
    object_->SetClientSite(&site_);
    HWND w = nullptr;
    ASSERT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, &site_, &backend_, &w), S_OK);
    window_ = w;
  }
  void Advance(std::int64_t ms) {
    // Each due timer is delivered at once with Send as a WM_TIMER with its id, so a tick's frame
    // has been handed to the library before Advance returns.
    timers_.Advance(ms, [this](HWND, std::uintptr_t id) { Send(WM_TIMER, id); });
  }

  ManualTimers timers_;
};

TEST_F(PtzWire, ClickWheelAndReleaseReachTheCameraInOrder) {
  FakePtzReceiver camera(FakePtzReceiver::Protocol::kPelcoD);
  ASSERT_TRUE(camera.listening());
  MakeLiveWithRealTiltrix();
  // The port goes first: a port set after SetPTZInfo only takes effect at the next SetPTZInfo, as
  // the recording tests show.
  Call("SetPtzPort", {Variant::UI2(camera.port())});
  Call("SetPTZInfo", {Variant::String("127.0.0.1"), Variant::I4(0), Variant::I4(5),
                      Variant::I4(9600), Variant::I4(8), Variant::I4(0), Variant::I4(1)});
  Call("SetPanSpeed", {Variant::I2(10)});
  Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 120));  // right
  Advance(250);                                            // repeated
  Send(WM_LBUTTONUP);
  Advance(100);                                            // stop
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);              // zoom in
  Advance(500);                                            // repeated once, then stop
  // Six frames: the click, its repetition at 250 ms and the stop 100 ms after release; then the
  // notch, one repetition at 200 ms, and the stop 100 ms after a notch-free period (200 + 200 +
  // 100 = 500).
  const auto frames = camera.WaitForFrames(6);
  ASSERT_EQ(frames.size(), 6u);
  // command 2 of each frame: right, right, stop, tele, tele, stop
  const std::uint8_t command2[] = {0x02, 0x02, 0x00, 0x20, 0x20, 0x00};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[i].checksumOk);
    // The address is the third SetPTZInfo argument, 5 here.
    EXPECT_EQ(frames[i].address, 5);
    EXPECT_EQ(frames[i].bytes[1], command2[i]);
  }
  EXPECT_EQ(frames[0].bytes[2], 10);  // pan speed
}

TEST_F(PtzWire, CloseWhileMovingStillStopsTheCamera) {
  FakePtzReceiver camera(FakePtzReceiver::Protocol::kPelcoP);
  MakeLiveWithRealTiltrix();
  Call("SetPtzPort", {Variant::UI2(camera.port())});
  Call("SetPTZInfo", {Variant::String("127.0.0.1"), Variant::I4(1), Variant::I4(1),
                      Variant::I4(9600), Variant::I4(8), Variant::I4(0), Variant::I4(1)});
  Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 20));  // up
  // Waiting for the first frame before Close makes sure the second frame can only come from the
  // stop that Close sends.
  ASSERT_EQ(camera.WaitForFrames(1).size(), 1u);
  object_->Close(OLECLOSE_NOSAVE);
  const auto frames = camera.WaitForFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes[1], 0x08);
  EXPECT_EQ(frames[1].bytes[1], 0x00);
}

}  // namespace
