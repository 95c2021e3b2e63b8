// Mouse input on the picture: camera movement by click regions and the wheel, and motion-cell
// editing while it is switched on.
#include "control_fixture.h"

#include <chrono>

using namespace platform;
using controltest::ControlTest;

namespace {

struct ClickCase {
  const char* name;
  POINT at;
  std::vector<std::string> sent;
  bool captured;
};

class Mouse : public ControlTest {
 protected:
  void RunFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      WaitMessageFor(10);
      Pump();
    }
  }
  // Runs the window's messages until pred holds (timers are late on a loaded machine).
  template <class Pred>
  bool RunUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      WaitMessageFor(10);
      Pump();
    }
    return true;
  }
  void Click(POINT at) { Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y)); }
};

}  // namespace

TEST_F(Mouse, ClickRegionsOfTheDefaultPicture) {
  const ClickCase cases[] = {
      {"TopLeft", {20, 20}, {"DoPtzControl 24 0"}, true},
      {"TopCentre", {160, 20}, {"DoPtzControl 1 0"}, true},
      {"RightMiddle", {300, 120}, {"DoPtzControl 4 0"}, true},
      {"BottomRight", {310, 230}, {"DoPtzControl 27 0"}, true},
      {"Centre", {160, 120}, {}, true},
      {"LeftEdge", {0, 5}, {}, false},
      {"RightEdge", {320, 5}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLive();
    Click(c.at);
    EXPECT_EQ(ptzCalls_, c.sent);
    EXPECT_EQ(backend_.captured(), c.captured);
    TearDown();
    ptzCalls_.clear();
  }
}

TEST_F(Mouse, HeldButtonRepeatsAndReleaseEndsTheMovement) {
  MakeLive();
  Click({160, 20});
  // At once, then every 250 ms.
  ASSERT_TRUE(RunUntil([&] { return ptzCalls_.size() >= 3; }, std::chrono::seconds(3)));
  const auto held = ptzCalls_;
  for (const auto& call : held) EXPECT_EQ(call, "DoPtzControl 1 0");
  Send(WM_LBUTTONUP, 0, MAKELPARAM(160, 20));
  EXPECT_FALSE(backend_.captured());
  EXPECT_EQ(ptzCalls_.size(), held.size());  // the stop follows after a pause
  ASSERT_TRUE(RunUntil([&] { return ptzCalls_.size() > held.size(); }, std::chrono::seconds(2)));
  RunFor(std::chrono::milliseconds(300));
  ASSERT_EQ(ptzCalls_.size(), held.size() + 1);
  EXPECT_EQ(ptzCalls_.back(), "DoPtzControl 0 0");
}

TEST_F(Mouse, WheelMovesOnePeriodAndIgnoresNotchesWithinIt) {
  MakeLive();
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(5, 5));
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(5, 5));
  EXPECT_EQ(ptzCalls_, std::vector<std::string>{"DoPtzControl 8 0"});
  ASSERT_TRUE(RunUntil([&] { return ptzCalls_.size() >= 3; }, std::chrono::seconds(3)));
  RunFor(std::chrono::milliseconds(300));  // and nothing after the end of the movement
  EXPECT_EQ(ptzCalls_, (std::vector<std::string>{"DoPtzControl 8 0", "DoPtzControl 8 0", "DoPtzControl 0 0"}));
  ptzCalls_.clear();
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<unsigned>(-120)), 0);
  EXPECT_EQ(ptzCalls_, std::vector<std::string>{"DoPtzControl 7 0"});
}

TEST_F(Mouse, EditingCellsByClickAndDrag) {
  MakeLive();
  Call("DrawMotionCell", {Variant::Bool(true)});
  Click({45, 35});  // column 1, row 1: cell 9
  EXPECT_EQ(ctrl().GetMDMask(), "200");
  EXPECT_TRUE(ptzCalls_.empty());
  // The drag writes the clicked cell's new value (1) into each further cell entered.
  Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(85, 35));   // cell 10
  Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(86, 36));   // same cell again
  Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(125, 35));  // cell 11
  Send(WM_LBUTTONUP, 0, MAKELPARAM(125, 35));
  EXPECT_EQ(ctrl().GetMDMask(), "e00");
  Send(WM_MOUSEMOVE, 0, MAKELPARAM(165, 35));  // no button: nothing
  EXPECT_EQ(ctrl().GetMDMask(), "e00");
  // A click that clears a cell makes the drag clear.
  Click({85, 35});
  Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(45, 35));
  Send(WM_LBUTTONUP);
  EXPECT_EQ(ctrl().GetMDMask(), "800");
  EXPECT_EQ(receiver_.calls.back(), "SetMotionCells 800");
}

TEST_F(Mouse, TinyPictureHasNoCells) {
  MakeLive();
  Call("SetDrawSize", {Variant::I4(7), Variant::I4(7)});
  Click({3, 3});  // inside the picture, but no cell: no movement, no division by zero
  EXPECT_TRUE(ptzCalls_.empty());
  EXPECT_TRUE(backend_.captured());
}
