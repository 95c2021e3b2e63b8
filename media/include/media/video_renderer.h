// Shows decoded pictures on a picture surface: set up for a picture size and draw mode, then
// every picture is handed over packed (YUY2 in draw mode YUV, the surface's RGB format in
// draw mode RGB) with the size to show it at. Paints the motion-cell overlay first when it is
// switched on.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/decode_loop_ports.h"
#include "media/motion_grid.h"
#include "media/picture_surface.h"
#include "platform/mutex.h"

namespace media {

// Results of Draw.
enum : int {
  DRAW_OK = 0,
  DRAW_NOTHING = -1,     // draw size (0, 0), not set up, no picture, or the surface refused
  DRAW_STAGE_FAILED = -2,  // no stage of the draw size (one zero dimension, or the surface's)
};

class CVideoRenderer final : public VideoRendererPort {
 public:
  CVideoRenderer() = default;
  CVideoRenderer(const CVideoRenderer&) = delete;
  CVideoRenderer& operator=(const CVideoRenderer&) = delete;

  // The surface to draw on (not owned); set while no worker draws (before StartLive, or
  // after StopLive).
  // What the surface takes (planes, its own overlay) is asked once, here.
  void AttachSurface(PictureSurface* surface) {
    surface_ = surface;
    planarSurface_ = surface && surface->TakesPlanarPictures();
    surfaceDrawsCells_ = surface && surface->DrawsMotionCells();
  }

  // 1 on success, 0 when width or height is 0, no surface is attached, or draw mode RGB meets
  // a surface depth other than 15, 16, 24 or 32. Draw modes other than 1 are YUV (depth 16).
  int Setup(int width, int height, int drawMode, int& depth) override;
  // DRAW_OK, DRAW_NOTHING or DRAW_STAGE_FAILED. The stage is made again only when the draw
  // size changes.
  int Draw(const PictureView& picture, int drawWidth, int drawHeight) override;
  int Depth() const override { return depth_; }
  // Draw mode YUV on a surface that takes planes, unless motion cells are painted into pictures.
  bool TakesPlanarPictures() const override;
  bool TakesUnits(std::uint32_t codec) const override;
  int ShowUnit(const UnitView& unit, int drawWidth, int drawHeight) override;
  // Not set up yet: passed on where the surface would take the units.
  void PrepareUnits(const UnitView& unit, int drawWidth, int drawHeight) override;
  void PrepareKeyFrame(const UnitView& unit, int drawWidth, int drawHeight) override;
  void Release();

  // Control thread; read at the next Draw.
  void SetMotionCells(std::uint64_t cells);
  std::uint64_t MotionCells() const { return motionMask_.load(std::memory_order_relaxed); }
  void ShowMotionCells(bool on);
  bool MotionCellsShown() const { return drawMotionCells_.load(std::memory_order_relaxed); }

  // State, for tests.
  bool IsSetUp() const { return setUp_; }
  int PictureWidth() const { return pictureWidth_; }
  int PictureHeight() const { return pictureHeight_; }
  int StageWidth() const { return stageWidth_; }
  int StageHeight() const { return stageHeight_; }
  int DrawMode() const { return drawMode_; }
  int PixelCodeInUse() const { return pixelCode_; }

 private:
  void Prepare(const UnitView& unit, bool keyFrame, int drawWidth, int drawHeight);
  int DrawPlanes(const PictureView& picture, int drawWidth, int drawHeight);
  // DRAW_OK when the stage has the draw size (made again when it changed).
  int MakeStage(int drawWidth, int drawHeight);
  // The surface draws the motion-cell overlay itself (none is painted into pictures).
  bool SurfaceDrawsCells() const { return surfaceDrawsCells_; }
  // Gives such a surface the overlay as it is now.
  void SendOverlay();
  std::atomic<std::uint64_t> motionMask_{0};
  std::atomic<bool> drawMotionCells_{false};
  PictureSurface* surface_ = nullptr;
  bool planarSurface_ = false;      // the surface takes LAYOUT_I420 pictures
  bool surfaceDrawsCells_ = false;  // the surface draws the motion-cell overlay itself

  // Decode worker only (Release also on the control's thread after the worker ended).
  bool setUp_ = false;
  int pictureWidth_ = 0;   // size given to Setup
  int pictureHeight_ = 0;
  int stageWidth_ = 0;
  int stageHeight_ = 0;
  int drawMode_ = 0;
  int pixelCode_ = PIXEL_YUY2;
  int depth_ = 0;

  // The overlay a surface draws itself: the set-up picture's geometry, copied by Setup and
  // Release (worker) for the control's thread, and the rectangles last sent.
  platform::Mutex overlayMutex_;
  int overlayWidth_ GUARDED_BY(overlayMutex_) = 0;
  int overlayHeight_ GUARDED_BY(overlayMutex_) = 0;
  int overlayDepth_ GUARDED_BY(overlayMutex_) = 0;
  bool overlayYuv_ GUARDED_BY(overlayMutex_) = false;
  std::vector<int> overlayRects_ GUARDED_BY(overlayMutex_);
};

// The layout flag that carries pictures of a pixel code (colour_convert.h).
unsigned LayoutForPixelCode(int pixelCode);

}  // namespace media
