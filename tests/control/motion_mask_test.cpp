// The motion mask: its text both ways, and cells toggled by a click and painted by a drag.
#include "control_fixture.h"
#include "motion_mask.h"

using namespace platform;
using controltest::ControlTest;

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::uint64_t value;
};

TEST(MotionMaskText, Reading) {
  const std::uint64_t all = ~std::uint64_t{0};
  const ParseCase cases[] = {
      {"Cells0And9And63", "8000000000000201", 0x8000000000000201},
      {"TopRow", "ff", 0xff},
      {"PrefixUpperCase", "0xFF", 0xff},
      {"PrefixLowerCase", "0xff", 0xff},
      {"Empty", "", 0},
      {"Garbage", "zz", 0},
      {"DigitsBeforeGarbage", "12zz", 0x12},
      {"SeventeenDigitsOverflow", "10000000000000000", all},
      {"ManyDigitsOverflow", std::string(40, 'f'), all},
      {"SixteenDigitsFit", "ffffffffffffffff", all},
      {"LeadingZerosDoNotOverflow", "000000000000000000000000000001", 1},
      {"MinusOne", "-1", all},
      {"MinusWraps", "-ffffffffffffffff", 1},
      {"MinusOverflowStaysAllSet", "-10000000000000000", all},
      {"PlusSign", "+a", 0xa},
      {"Blanks", " \t\n\v\f\r7", 7},
      {"BlankAfterSignEnds", "- 5", 0},
      {"PrefixWithoutDigitsIsZero", "0x", 0},
      {"PrefixBeforeGarbageIsZero", "0xg1", 0},
      {"SignedPrefix", "-0x1", all},
      {"NulEndsTheText", std::string("f\0f", 3), 0xf},
      {"MixedCase", "AbCdEf", 0xabcdef},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMotionMask(c.text), c.value) << c.name;
}

TEST(MotionMaskText, Writing) {
  MotionCells cells{};
  EXPECT_EQ(FormatMotionMask(cells), "0");
  cells[0] = cells[9] = cells[63] = 1;
  EXPECT_EQ(FormatMotionMask(cells), "8000000000000201");
  cells[5] = 7;  // any non-zero byte counts as set
  EXPECT_EQ(FormatMotionMask(cells), "8000000000000221");
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x8000000000000201},
                          ~std::uint64_t{0}, std::uint64_t{0x0123456789abcdef}}) {
    EXPECT_EQ(ParseMotionMask(FormatMotionMask(CellsFromMask(v))), v);
  }
}

TEST(MotionMaskText, ReceiverPacksCellsEqualToOne) {
  CStreamReceiver receiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  MotionCells cells{};
  cells[1] = 1;
  cells[40] = 1;
  cells[2] = 2;  // not a cell value the control writes; not counted
  receiver.SetMotionCells(cells.data());
  EXPECT_EQ(receiver.motionMask(), (std::uint64_t{1} << 1) | (std::uint64_t{1} << 40));
}

class MaskEditing : public ControlTest {
 protected:
  void Down(int x, int y) { Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)); }
  void Move(int x, int y) { Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y)); }
  void Up() { Send(WM_LBUTTONUP, 0, 0); }
  void StartEditing() {
    MakeLive();
    Call("DrawMotionCell", {Variant::Bool(true)});
  }
  // The last painted cell is one per process: make it a known one, away from the cells a test
  // uses (column 7, row 7 and column 6, row 7 are painted, then everything is cleared).
  void ParkLastPaintedCell() {
    Down(310, 230);
    Move(270, 230);
    Up();
    ctrl().SetMDMask("0");
  }
  std::string Mask() { return ctrl().GetMDMask(); }
};

TEST_F(MaskEditing, ClickTogglesTheCellUnderThePointer) {
  StartEditing();
  Down(45, 35);  // column 1, row 1: cell 9
  Up();
  EXPECT_EQ(Mask(), "200");
  EXPECT_EQ(receiver_.calls.back(), "SetMotionCells 200");
  Down(45, 35);
  Up();
  EXPECT_EQ(Mask(), "0");
  EXPECT_TRUE(ptzCalls_.empty());  // no camera movement while editing
}

TEST_F(MaskEditing, PointsOutsideTheGridTouchNoCell) {
  StartEditing();
  const std::size_t calls = receiver_.calls.size();
  Down(0, 35);
  Up();
  Down(320, 35);
  Up();
  EXPECT_FALSE(backend_.captured());
  Call("SetDrawSize", {Variant::I4(321), Variant::I4(240)});
  Down(320, 35);  // inside the picture, column 8
  EXPECT_TRUE(backend_.captured());
  Up();
  EXPECT_EQ(Mask(), "0");
  EXPECT_EQ(receiver_.calls.size(), calls + 1);  // only SetDrawSize
}

TEST_F(MaskEditing, ClearingClickMakesTheDragClear) {
  StartEditing();
  ParkLastPaintedCell();
  ctrl().SetMDMask("ffffffffffffffff");
  Down(20, 20);  // cell 0 cleared: the drag clears too
  Move(60, 20);
  Move(61, 21);  // same cell: nothing more
  Move(100, 20);
  Move(140, 20);
  Up();
  EXPECT_EQ(Mask(), "fffffffffffffff0");
  EXPECT_EQ(receiver_.calls.back(), "SetMotionCells fffffffffffffff0");
  Move(180, 20);  // the button is up
  EXPECT_EQ(Mask(), "fffffffffffffff0");
}

TEST_F(MaskEditing, ADragEnteringTheCellPaintedLastLeavesIt) {
  StartEditing();
  Down(45, 35);  // cell 9 set
  Move(85, 35);  // cell 10 painted, now the last painted cell
  Up();
  ctrl().SetMDMask("0");
  Down(125, 35);  // cell 11 set: the drag sets
  Move(85, 35);   // cell 10 again: left as it is (clear)
  Move(45, 35);   // cell 9 painted
  Up();
  EXPECT_EQ(Mask(), "a00");
}

TEST_F(MaskEditing, WheelStillMovesTheCameraWhileEditing) {
  StartEditing();
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(ptzCalls_, std::vector<std::string>{"DoPtzControl 8 0"});
}

TEST_F(MaskEditing, CellsSetBeforeTheWindowReachTheRendererWhenTheOverlayStarts) {
  Make();
  Call("SetMDMask", {Variant::String("8000000000000201")});
  Call("DrawMotionCell", {Variant::Bool(true)});  // no receiver yet: no effect
  EXPECT_FALSE(ctrl().drawCells());
  HWND w = nullptr;
  ASSERT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, &site_, &backend_, &w), S_OK);
  window_ = w;
  EXPECT_TRUE(receiver_.calls.empty());
  Call("DrawMotionCell", {Variant::Bool(true)});
  EXPECT_EQ(receiver_.calls, (std::vector<std::string>{"ShowMotionCells 1",
                                                       "SetMotionCells 8000000000000201"}));
  Call("DrawMotionCell", {Variant::Bool(false)});
  EXPECT_EQ(receiver_.calls.back(), "ShowMotionCells 0");
  Call("SetMDMask", {Variant::String("1")});  // refreshed whether or not the overlay is on
  EXPECT_EQ(receiver_.calls.back(), "SetMotionCells 1");
  Down(45, 35);  // editing is off: a click is a camera click (centre-left region: none here)
  EXPECT_EQ(Mask(), "1");
}

}  // namespace
