// Camera movement from the mouse with time moved by hand: click regions, the 250 ms repetition,
// the wheel's 200 ms periods, and the stop 100 ms after the end, scheduled instead of slept.
#include "control_fixture.h"
#include "manual_timers.h"

using namespace platform;
using controltest::ControlTest;
using controltest::ManualTimers;
using Calls = std::vector<std::string>;

namespace {

class Ptz : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ptzTimers_ = &timers_;
  }
  // What reached the camera-control object since the last look.
  Calls Sent() {
    Calls c;
    c.swap(ptzCalls_);
    return c;
  }
  void Advance(std::int64_t ms) {
    timers_.Advance(ms, [](HWND window, std::uintptr_t id) {
      ASSERT_TRUE(PostMessage(window, WM_TIMER, id, 0));
      Pump();
    });
  }
  void Down(int x, int y) { Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)); }
  void Up() { Send(WM_LBUTTONUP, 0, 0); }
  void Wheel(int delta) { Send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<unsigned>(delta)), 0); }

  ManualTimers timers_;
};

struct RegionCase {
  const char* name;
  int width, height;
  int x, y;
  Calls sent;
  bool captured;  // handled as a click inside the picture
};

TEST_F(Ptz, ClickRegions) {
  const Calls none;
  const RegionCase cases[] = {
      {"TopLeft", 320, 240, 20, 20, {"DoPtzControl 24 0"}, true},
      {"TopCentre", 320, 240, 160, 20, {"DoPtzControl 1 0"}, true},
      {"TopRight", 320, 240, 300, 20, {"DoPtzControl 26 0"}, true},
      {"LeftMiddle", 320, 240, 20, 120, {"DoPtzControl 3 0"}, true},
      {"Centre", 320, 240, 160, 120, none, true},
      {"RightMiddle", 320, 240, 300, 120, {"DoPtzControl 4 0"}, true},
      {"BottomLeft", 320, 240, 20, 230, {"DoPtzControl 25 0"}, true},
      {"BottomCentre", 320, 240, 160, 230, {"DoPtzControl 2 0"}, true},
      {"BottomRight", 320, 240, 300, 230, {"DoPtzControl 27 0"}, true},
      {"Column1Row1IsTopLeft", 320, 240, 79, 59, {"DoPtzControl 24 0"}, true},
      {"Column2Row2IsCentre", 320, 240, 80, 60, none, true},
      {"LeftEdgeOutside", 320, 240, 0, 5, none, false},
      {"RightEdgeOutside", 320, 240, 320, 5, none, false},
      {"BottomEdgeOutside", 320, 240, 160, 240, none, false},
      // 321 / 8 = 40: x = 320 is inside the picture but in column 8, which has no region.
      {"Column8", 321, 240, 320, 20, none, true},
      {"Row8", 320, 247, 300, 246, none, true},
      {"TooSmallForCells", 7, 240, 3, 20, none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLive();
    Call("SetDrawSize", {Variant::I4(c.width), Variant::I4(c.height)});
    Down(c.x, c.y);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(backend_.captured(), c.captured);
    EXPECT_EQ(timers_.PeriodOf(PTZ_TIMER_ID), c.sent.empty() ? 0u : 250u);
    TearDown();  // Close stops a running movement
    EXPECT_EQ(Sent(), c.sent.empty() ? Calls{} : Calls{"DoPtzControl 0 0"});
  }
}

TEST_F(Ptz, HeldClickRepeatsEvery250msAndReleaseStopsAfter100ms) {
  MakeLive();
  Down(160, 20);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 1 0"});
  Advance(249);
  EXPECT_TRUE(Sent().empty());
  Advance(1);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 1 0"});
  Advance(250);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 1 0"});
  Advance(30);
  Up();
  EXPECT_TRUE(Sent().empty());  // the stop is owed, not sent yet and not slept for
  EXPECT_EQ(timers_.PeriodOf(PTZ_TIMER_ID), 0u);
  Advance(99);
  EXPECT_TRUE(Sent().empty());
  Advance(1);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 0 0"});
  Advance(1000);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Ptz, OneWheelNotch) {
  MakeLive();
  Wheel(120);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 8 0"});
  EXPECT_EQ(timers_.PeriodOf(PTZ_TIMER_ID), 200u);
  Advance(200);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 8 0"});
  Advance(200);  // a whole period without a notch: the movement ends...
  EXPECT_TRUE(Sent().empty());
  Advance(100);  // ...with the stop after the pause
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 0 0"});
  Wheel(-120);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 7 0"});
  Wheel(0);  // inside the period: ignored (and a delta of 0 would be 7 too)
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Ptz, SecondNotchInsideThePeriodIsIgnored) {
  MakeLive();
  Wheel(120);
  Advance(100);
  Wheel(120);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 8 0"});
  Advance(500);
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 8 0", "DoPtzControl 0 0"}));
}

TEST_F(Ptz, SecondNotchAfterTheFirstTickKeepsTheMovementGoing) {
  MakeLive();
  Wheel(120);
  Advance(250);  // the tick at 200 ms re-sent 8
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 8 0", "DoPtzControl 8 0"}));
  Wheel(120);  // sent at once, the 200 ms period starts again
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 8 0"});
  Advance(199);
  EXPECT_TRUE(Sent().empty());
  Advance(1);  // 450 ms
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 8 0"});
  Advance(200);  // 650 ms: no notch in the period
  EXPECT_TRUE(Sent().empty());
  Advance(100);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 0 0"});
}

TEST_F(Ptz, ButtonUpEndsAWheelMovementAndTheWheelStaysUsable) {
  MakeLive();
  Wheel(-120);
  Advance(50);
  Up();  // no button was down: the release still ends the movement
  Advance(100);
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 7 0", "DoPtzControl 0 0"}));
  // The notch that started it was never confirmed by a tick; the wheel works again all the same.
  Wheel(120);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 8 0"});
}

TEST_F(Ptz, AClickDuringAWheelMovementTakesOverWithItsOwnPeriod) {
  MakeLive();
  Wheel(120);
  Advance(50);
  Down(300, 120);
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 8 0", "DoPtzControl 4 0"}));
  EXPECT_EQ(timers_.PeriodOf(PTZ_TIMER_ID), 250u);
  Advance(250);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 4 0"});
  Up();
  Advance(100);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 0 0"});
}

TEST_F(Ptz, TheOwedStopGoesOutBeforeAnyLaterCameraCall) {
  MakeLive();
  Down(20, 20);
  Up();
  Advance(40);
  Call("SetPanSpeed", {Variant::I2(9)});
  Down(160, 230);
  Advance(100);  // the stop timer was taken back: no second stop
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 24 0", "DoPtzControl 0 0", "SetPanSpeed 9",
                           "DoPtzControl 2 0"}));
}

TEST_F(Ptz, CloseEndsAMovementAndSendsAnOwedStop) {
  MakeLive();
  Down(20, 120);
  object_->Close(OLECLOSE_NOSAVE);
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 3 0", "DoPtzControl 0 0"}));
  TearDown();
  MakeLive();
  Wheel(120);
  Up();
  object_->Close(OLECLOSE_NOSAVE);
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 8 0", "DoPtzControl 0 0"}));
}

TEST_F(Ptz, WithoutACameraControlObjectNothingIsSent) {
  object_ = new CNetworkCtrlObject([this] {
    NetworkCtrlParts p = Parts();
    p.makePtz = [] { return std::unique_ptr<CTiltrix>(); };
    return p;
  }());
  object_->SetClientSite(&site_);
  HWND w = nullptr;
  ASSERT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, &site_, &backend_, &w), S_OK);
  window_ = w;
  Variant r;
  EXPECT_EQ(Call("DoPtzControl", {Variant::I2(1), Variant::I2(0)}, &r), S_OK);
  EXPECT_EQ(r, Variant::Bool(false));
  Down(160, 20);
  EXPECT_TRUE(backend_.captured());
  Advance(300);
  Up();
  Wheel(120);
  Advance(1000);
  EXPECT_TRUE(ptzCalls_.empty());
}

// Two controls on one page: each one's movement, its repetition and its end are its own, so a
// release (or a wheel movement) of one never stops, takes over or leaves running the other's.
TEST_F(Ptz, RepeatingActionIsPerControl) {
  MakeLive();
  // A second control in the same process, with a camera-control object of its own.
  Calls other;
  RecordingWindowBackend otherBackend{SIZE{320, 240}};
  controltest::PageSite otherSite;
  NetworkCtrlParts parts = Parts();
  parts.makePtz = [&other] {
    return std::unique_ptr<CTiltrix>(new controltest::RecordingTiltrix(&other));
  };
  auto* second = new CNetworkCtrlObject(parts);
  second->SetClientSite(&otherSite);
  HWND otherWindow = nullptr;
  ASSERT_EQ(second->DoVerb(OLEIVERB_INPLACEACTIVATE, &otherSite, &otherBackend, &otherWindow), S_OK);

  Down(160, 20);  // this control: up, its timer every 250 ms
  ASSERT_TRUE(PostMessage(otherWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0));
  Pump();  // the other: zoom in, every 200 ms while the wheel turns
  Advance(250);
  EXPECT_EQ(Sent(), (Calls{"DoPtzControl 1 0", "DoPtzControl 1 0"}));
  EXPECT_EQ(other, (Calls{"DoPtzControl 8 0", "DoPtzControl 8 0"}));
  other.clear();
  // A release over the other control ends the other's movement only.
  ASSERT_TRUE(PostMessage(otherWindow, WM_LBUTTONUP, 0, 0));
  Pump();
  Advance(250);
  EXPECT_EQ(other, Calls{"DoPtzControl 0 0"});
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 1 0"});  // still held here
  Up();
  Advance(100);
  EXPECT_EQ(Sent(), Calls{"DoPtzControl 0 0"});
  Advance(500);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(other, Calls{"DoPtzControl 0 0"});

  second->Close(OLECLOSE_NOSAVE);
  second->SetClientSite(nullptr);
  second->Release();
}

TEST_F(Ptz, PortTakesEffectAtTheNextSetPTZInfo) {
  MakeLive();
  const std::vector<Variant> info = {Variant::String("10.1.2.3"), Variant::I4(0), Variant::I4(4),
                                     Variant::I4(2400), Variant::I4(8), Variant::I4(0),
                                     Variant::I4(1)};
  Variant r;
  EXPECT_EQ(Call("SetPTZInfo", info, &r), S_OK);
  EXPECT_EQ(r, Variant::I2(0));
  Call("SetPtzPort", {Variant::UI2(4001)});
  EXPECT_EQ(Sent(), Calls{"InitializePtz 10.1.2.3 7000 1 4 2400 8 0 1"});  // Pelco-D
  Call("SetPTZInfo", info);
  EXPECT_EQ(Sent(), Calls{"InitializePtz 10.1.2.3 4001 1 4 2400 8 0 1"});
}

TEST_F(Ptz, SetPtzModeIgnoresItsArguments) {
  MakeLive();
  Call("SetPtzMode", {Variant::I2(5), Variant::I2(9)});
  Call("SetPtzMode", {Variant::I2(0), Variant::I2(0)});
  EXPECT_EQ(Sent(), (Calls{"SetPtzMode", "SetPtzMode"}));
}

}  // namespace
