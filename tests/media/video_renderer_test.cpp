/*
 * Tests CVideoRenderer against a RecordingSurface, which records each stage it is asked to make,
 * each picture presented and each unit handed over. It can also be set to refuse stages or
 * pictures. The calls go in order: AttachSurface, then Setup(width, height, drawMode, depth) for
 * the picture size and form, then Draw(view, drawWidth, drawHeight) for each picture. Table cases
 * cover Setup's reported depth and Draw's result codes. Further cases cover stage reuse, planar
 * pictures, units handed to the surface before any setup, and the motion grid.
 */
#include "media/video_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "decode_loop_stand_ins.h"
#include "media/colour_convert.h"

namespace media {
namespace {

using testing::RecordingSurface;

// result is Setup's expected return and depth the depth it should report; attach says whether a
// surface is attached first.
struct SetupCase {
  const char* name;
  int width, height, drawMode, surfaceDepth;
  bool attach;
  int result, depth;
};

class RendererSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(RendererSetup, ReportsTheDepthOfThePictures) {
  const SetupCase& c = GetParam();
  RecordingSurface surface(c.surfaceDepth);
  CVideoRenderer renderer;
  if (c.attach) renderer.AttachSurface(&surface);
  int depth = -1;
  EXPECT_EQ(renderer.Setup(c.width, c.height, c.drawMode, depth), c.result);
  // The out value starts at -1 so a failed Setup can be seen to leave it untouched.
  EXPECT_EQ(depth, c.result ? c.depth : -1);
  EXPECT_EQ(renderer.IsSetUp(), c.result == 1);
  // After a failed Setup the renderer reports depth 0.
  EXPECT_EQ(renderer.Depth(), c.result ? c.depth : 0);
}

// Draw mode 1 takes the surface's depth when it is 15, 16, 24 or 32 bits; any other mode draws
// 16-bit YUV. An 8-bit surface, a zero size or no surface makes Setup fail.
INSTANTIATE_TEST_SUITE_P(
    Table, RendererSetup,
    ::testing::Values(SetupCase{"YuvIsSixteenBits", 704, 480, 0, 32, true, 1, 16},
                      SetupCase{"OtherModesAreYuv", 704, 480, 7, 32, true, 1, 16},
                      SetupCase{"Rgb32", 704, 480, 1, 32, true, 1, 32},
                      SetupCase{"Rgb24", 704, 480, 1, 24, true, 1, 24},
                      SetupCase{"Rgb565", 704, 480, 1, 16, true, 1, 16},
                      SetupCase{"Rgb555", 704, 480, 1, 15, true, 1, 15},
                      SetupCase{"RgbOnAnEightBitSurfaceFails", 704, 480, 1, 8, true, 0, 0},
                      SetupCase{"ZeroWidth", 0, 480, 0, 32, true, 0, 0},
                      SetupCase{"ZeroHeight", 704, 0, 0, 32, true, 0, 0},
                      SetupCase{"NoSurface", 704, 480, 0, 32, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture sets up RGB (draw mode 1) on a 32-bit surface, so pictures go out as BGRA.
class RendererDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer.AttachSurface(&surface);
    int depth = 0;
    ASSERT_EQ(renderer.Setup(kWidth, kHeight, 1, depth), 1);
    // 176 * 144 * 4 = 101376 bytes of 0x11, a packed BGRA picture the renderer must pass through
    // unchanged.
    pixels.assign(std::size_t(kWidth) * kHeight * 4, 0x11);
  }
  // Braced init fills only data, width and height; the view's other members stay default.
  PictureView Picture() { return {pixels.data(), kWidth, kHeight}; }

  static constexpr int kWidth = 176, kHeight = 144;
  RecordingSurface surface{32};
  CVideoRenderer renderer;
  std::vector<std::uint8_t> pixels;
};

struct DrawCase {
  const char* name;
  int drawWidth, drawHeight;
  bool stageResult, presentResult;
  int result;
  std::size_t stagesMade, presented;
};

// Runs the fixture's SetUp first, then each table row.
class RendererDrawResults : public RendererDraw, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(RendererDrawResults, Table) {
  const DrawCase& c = GetParam();
  // Tell the recording surface whether to accept the stage request and the presented picture.
  surface.stageResult = c.stageResult;
  surface.presentResult = c.presentResult;
  EXPECT_EQ(renderer.Draw(Picture(), c.drawWidth, c.drawHeight), c.result);
  EXPECT_EQ(surface.stages.size(), c.stagesMade);
  EXPECT_EQ(surface.presented.size(), c.presented);
}

// A 0x0 draw size draws nothing without a stage, while a single zero or a negative side is a stage
// failure. A refused stage presents nothing. A refused picture is recorded yet reported as
// DRAW_NOTHING.
INSTANTIATE_TEST_SUITE_P(
    Table, RendererDrawResults,
    ::testing::Values(DrawCase{"Drawn", 640, 480, true, true, DRAW_OK, 1, 1},
                      DrawCase{"DrawSizeZeroDrawsNothing", 0, 0, true, true, DRAW_NOTHING, 0, 0},
                      DrawCase{"ZeroWidthHasNoStage", 0, 480, true, true, DRAW_STAGE_FAILED, 0, 0},
                      DrawCase{"ZeroHeightHasNoStage", 640, 0, true, true, DRAW_STAGE_FAILED, 0, 0},
                      DrawCase{"NegativeSizeHasNoStage", -5, 480, true, true, DRAW_STAGE_FAILED, 0, 0},
                      DrawCase{"SurfaceRefusesTheStage", 640, 480, false, true, DRAW_STAGE_FAILED, 1, 0},
                      DrawCase{"SurfaceRefusesThePicture", 640, 480, true, false, DRAW_NOTHING, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererDraw, HandsOverThePackedPictureWithItsSizes) {
  ASSERT_EQ(renderer.Draw(Picture(), 640, 360), DRAW_OK);
  ASSERT_EQ(surface.presented.size(), 1u);
  const platform::PackedPicture& p = surface.presented[0];
  // The surface gets the caller's own buffer, not a copy, with all 101376 bytes and the picture
  // and draw sizes.
  EXPECT_EQ(p.data, pixels.data());
  EXPECT_EQ(p.bytes, std::size_t(kWidth) * kHeight * 4);
  EXPECT_EQ(p.width, kWidth);
  EXPECT_EQ(p.height, kHeight);
  EXPECT_EQ(p.layout, LAYOUT_BGRA);
  EXPECT_EQ(p.drawWidth, 640);
  EXPECT_EQ(p.drawHeight, 360);
}

// Sizes 640x480, 640x480, 320x240, 320x240, 640x480 make three stages: a repeat of the current
// size reuses it, a change builds a new one.
TEST_F(RendererDraw, MakesTheStageAgainOnlyWhenTheDrawSizeChanges) {
  for (auto [w, h] : {std::pair{640, 480}, {640, 480}, {320, 240}, {320, 240}, {640, 480}})
    EXPECT_EQ(renderer.Draw(Picture(), w, h), DRAW_OK);
  ASSERT_EQ(surface.stages.size(), 3u);
  EXPECT_EQ(surface.stages[1].width, 320);
  EXPECT_EQ(renderer.StageWidth(), 640);
}

// After Release, even a full picture draws nothing and the picture width reads 0.
TEST_F(RendererDraw, NothingBeforeSetupOrAfterRelease) {
  renderer.Release();
  EXPECT_EQ(renderer.Draw(Picture(), 640, 480), DRAW_NOTHING);
  EXPECT_EQ(renderer.Draw({}, 640, 480), DRAW_NOTHING);
  EXPECT_TRUE(surface.presented.empty());
  EXPECT_EQ(renderer.PictureWidth(), 0);
}

// Setup again, now in YUV mode, drops the stage, so the same 640x480 draw makes a second one. It
// then sends YUY2 at 176 * 144 * 2 = 50688 bytes.
TEST_F(RendererDraw, ANewSetupForgetsTheStage) {
  ASSERT_EQ(renderer.Draw(Picture(), 640, 480), DRAW_OK);
  int depth = 0;
  ASSERT_EQ(renderer.Setup(kWidth, kHeight, 0, depth), 1);
  ASSERT_EQ(renderer.Draw(Picture(), 640, 480), DRAW_OK);
  EXPECT_EQ(surface.stages.size(), 2u);
  EXPECT_EQ(surface.presented.back().layout, LAYOUT_YUY2);
  EXPECT_EQ(surface.presented.back().bytes, std::size_t(kWidth) * kHeight * 2);
}

// Planes are taken only where the surface takes them, in draw mode YUV, and while no motion
// grid is painted over the picture.
TEST(RendererPlanes, OnlyYuvOnAPlanarSurfaceWithoutTheGrid) {
  // A default RecordingSurface reports that it takes packed pictures only.
  RecordingSurface surface;
  CVideoRenderer renderer;
  EXPECT_FALSE(renderer.TakesPlanarPictures());  // no surface
  renderer.AttachSurface(&surface);
  int depth = 0;
  ASSERT_EQ(renderer.Setup(1920, 1080, 0, depth), 1);
  EXPECT_FALSE(renderer.TakesPlanarPictures());  // the surface takes packed pictures only
  surface.planar = true;
  EXPECT_FALSE(renderer.TakesPlanarPictures());  // asked once, when the surface is attached
  renderer.AttachSurface(&surface);
  EXPECT_TRUE(renderer.TakesPlanarPictures());
  // Showing the motion grid turns planar pictures off until the grid is hidden again.
  renderer.ShowMotionCells(true);
  EXPECT_FALSE(renderer.TakesPlanarPictures());
  renderer.ShowMotionCells(false);
  ASSERT_EQ(renderer.Setup(1920, 1080, 1, depth), 1);  // RGB
  EXPECT_FALSE(renderer.TakesPlanarPictures());
  ASSERT_EQ(renderer.Setup(1920, 1080, 0, depth), 1);
  // Release turns planar pictures off as well.
  renderer.Release();
  EXPECT_FALSE(renderer.TakesPlanarPictures());
}

// Units ahead of the stream's first key frame go to a surface that takes the stream's units,
// marked as nothing to show, before any setup (also the key frame shown next); not to one that takes pictures, nor while the
// motion grid is painted into pictures.
TEST(RendererUnits, PreparesOnlyASurfaceThatTakesTheUnits) {
  // PrepareUnits hands the unit over only once a surface that takes units is attached and the grid
  // is hidden; each refused case records nothing.
  RecordingSurface surface;
  CVideoRenderer renderer;
  const std::uint8_t bytes[] = {0, 0, 0, 1, 0x67};
  UnitView unit;
  unit.data = bytes;
  unit.size = sizeof bytes;
  unit.codec = LIVE_CODEC_H264;
  unit.width = 704;
  unit.height = 480;
  renderer.PrepareUnits(unit, 640, 480);  // no surface
  renderer.AttachSurface(&surface);
  renderer.PrepareUnits(unit, 640, 480);  // the surface takes pictures
  EXPECT_TRUE(surface.unitsPresented.empty());
  surface.takesUnits = true;
  renderer.ShowMotionCells(true);
  renderer.PrepareUnits(unit, 640, 480);
  EXPECT_TRUE(surface.unitsPresented.empty());
  renderer.ShowMotionCells(false);
  renderer.PrepareUnits(unit, 640, 480);
  ASSERT_EQ(surface.unitsPresented.size(), 1u);
  EXPECT_TRUE(surface.unitsPresented[0].prepare);
  EXPECT_FALSE(surface.unitsPresented[0].key);
  EXPECT_EQ(surface.unitsPresented[0].drawWidth, 640);
  // The key frame shown next goes the same way, marked as a key frame.
  unit.key = true;
  renderer.PrepareKeyFrame(unit, 640, 480);
  ASSERT_EQ(surface.unitsPresented.size(), 2u);
  EXPECT_TRUE(surface.unitsPresented[1].prepare);
  EXPECT_TRUE(surface.unitsPresented[1].key);
  EXPECT_TRUE(surface.stages.empty());  // nothing set up or staged
}

// Planes reach the surface as they are (no grid painted into the decoder's picture, even when
// the grid was switched on after the loop took them); planes a surface cannot take, or that
// do not hold the picture, are not drawn.
TEST(RendererPlanes, DrawHandsThePlanesOn) {
  RecordingSurface surface;
  surface.planar = true;
  CVideoRenderer renderer;
  renderer.AttachSurface(&surface);
  int depth = 0;
  // A 6x4 picture whose luma rows are 8 bytes apart and whose 3-sample chroma rows are 4 bytes
  // apart: 32 luma bytes, 8 bytes per chroma plane.
  ASSERT_EQ(renderer.Setup(6, 4, 0, depth), 1);
  std::vector<std::uint8_t> luma(8 * 4, 0x50), u(4 * 2, 0x60), v(4 * 2, 0x70);
  PictureView view;
  view.planar = true;
  view.data = luma.data();
  view.width = 6;
  view.height = 4;
  view.stride = 8;
  view.chroma[0] = u.data();
  view.chroma[1] = v.data();
  view.chromaStride = 4;
  view.arrivalNs = 77;
  // The grid is on with every cell set, yet the planes must go out untouched and point at the
  // caller's buffers.
  renderer.ShowMotionCells(true);
  renderer.SetMotionCells(~0ull);
  ASSERT_EQ(renderer.Draw(view, 3, 2), DRAW_OK);
  ASSERT_EQ(surface.presented.size(), 1u);
  const platform::PackedPicture& p = surface.presented[0];
  EXPECT_EQ(p.layout, LAYOUT_I420);
  EXPECT_EQ(p.data, luma.data());
  EXPECT_EQ(p.stride, 8);
  EXPECT_EQ(p.chroma[0], u.data());
  EXPECT_EQ(p.chroma[1], v.data());
  EXPECT_EQ(p.chromaStride, 4);
  EXPECT_EQ(p.width, 6);
  EXPECT_EQ(p.height, 4);
  EXPECT_EQ(p.drawWidth, 3);
  EXPECT_EQ(p.drawHeight, 2);
  EXPECT_EQ(p.arrivalNs, 77);
  EXPECT_EQ(luma, std::vector<std::uint8_t>(8 * 4, 0x50));  // nothing painted

  // Three broken views: luma stride 5 below the width of 6, no V plane, and chroma stride 2 below
  // the chroma width of 3.
  PictureView shortRows = view;
  shortRows.stride = 5;
  PictureView noChroma = view;
  noChroma.chroma[1] = nullptr;
  PictureView narrowChroma = view;
  narrowChroma.chromaStride = 2;
  for (const PictureView& bad : {shortRows, noChroma, narrowChroma})
    EXPECT_EQ(renderer.Draw(bad, 3, 2), DRAW_NOTHING);
  // The planar capability is read at AttachSurface, so the surface is attached again after each
  // change.
  surface.planar = false;
  renderer.AttachSurface(&surface);
  EXPECT_EQ(renderer.Draw(view, 3, 2), DRAW_NOTHING);
  ASSERT_EQ(renderer.Setup(6, 4, 1, depth), 1);  // RGB: planes are not this renderer's form
  surface.planar = true;
  renderer.AttachSurface(&surface);
  EXPECT_EQ(renderer.Draw(view, 3, 2), DRAW_NOTHING);
  // None of the refused draws reached the surface; only the first picture was presented.
  EXPECT_EQ(surface.presented.size(), 1u);
}

// Cells set while the grid is hidden leave the bytes as 0x11; once shown, the grid changes the
// bytes the surface receives.
TEST_F(RendererDraw, PaintsTheMotionGridOnlyWhenShown) {
  renderer.SetMotionCells(1);
  ASSERT_EQ(renderer.Draw(Picture(), 640, 480), DRAW_OK);
  EXPECT_EQ(surface.lastBytes, std::vector<std::uint8_t>(pixels.size(), 0x11));
  renderer.ShowMotionCells(true);
  ASSERT_EQ(renderer.Draw(Picture(), 640, 480), DRAW_OK);
  EXPECT_NE(surface.lastBytes, std::vector<std::uint8_t>(pixels.size(), 0x11));
}

}  // namespace
}  // namespace media
