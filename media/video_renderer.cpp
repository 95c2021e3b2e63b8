/*
 * Draws decoded pictures and compressed units through a surface sized to the caller's draw area.
 * Setup picks the pixel format from the surface depth, records the picture size, and mirrors it
 * under overlayMutex_ into the overlay state that SendOverlay reads. Draw and ShowUnit first need
 * MakeStage to have a stage that matches the draw size. Motion cells either go to a surface that
 * draws them itself, as rectangles, or Draw paints them into packed pictures. TakesPlanarPictures,
 * TakesUnits and Prepare turn the planar and unit paths away while the grid has to be painted.
 */
#include "media/video_renderer.h"

#include "media/colour_convert.h"

namespace media {

// Any code not listed, YUY2 included, maps to the YUY2 layout.
unsigned LayoutForPixelCode(int pixelCode) {
  switch (pixelCode) {
    case PIXEL_RGB555:
      return LAYOUT_RGB555;
    case PIXEL_RGB565:
      return LAYOUT_RGB565;
    case PIXEL_BGR24:
      return LAYOUT_BGR;
    case PIXEL_BGRA32:
      return LAYOUT_BGRA;
    default:
      return LAYOUT_YUY2;
  }
}

// Returns 1 and writes the chosen depth, or returns 0. After the size check Release has already
// run, so a later failure leaves the renderer not set up.
int CVideoRenderer::Setup(int width, int height, int drawMode, int& depth) {
  if (width <= 0 || height <= 0) return 0;
  drawMode_ = drawMode;
  Release();
  if (!surface_) return 0;

  int pixelCode = PIXEL_YUY2;
  int pictureDepth = 16;
  // For example, drawMode 1 on a 24-bit surface gives PIXEL_BGR24 at depth 24, while any other
  // drawMode keeps YUY2 at 16 bits.
  if (drawMode == 1) {
    switch (surface_->Depth()) {
      case 15:
        pixelCode = PIXEL_RGB555, pictureDepth = 15;
        break;
      case 16:
        pixelCode = PIXEL_RGB565, pictureDepth = 16;
        break;
      case 24:
        pixelCode = PIXEL_BGR24, pictureDepth = 24;
        break;
      case 32:
        pixelCode = PIXEL_BGRA32, pictureDepth = 32;
        break;
      default:
        return 0;  // no packed layout for that surface
    }
  }
  pixelCode_ = pixelCode;
  depth_ = pictureDepth;
  depth = pictureDepth;
  pictureWidth_ = width;
  pictureHeight_ = height;
  setUp_ = true;
  {
    // Written under the lock that SendOverlay holds while reading, so it sees width, height, depth
    // and layout as one set.
    platform::MutexLock lock(overlayMutex_);
    overlayWidth_ = width;
    overlayHeight_ = height;
    overlayDepth_ = pictureDepth;
    overlayYuv_ = pixelCode == PIXEL_YUY2;
  }
  SendOverlay();
  return 1;
}

void CVideoRenderer::SetMotionCells(std::uint64_t cells) {
  motionMask_.store(cells, std::memory_order_relaxed);
  SendOverlay();
}

void CVideoRenderer::ShowMotionCells(bool on) {
  drawMotionCells_.store(on, std::memory_order_relaxed);
  SendOverlay();
}

void CVideoRenderer::SendOverlay() {
  if (!SurfaceDrawsCells()) return;
  platform::MutexLock lock(overlayMutex_);
  // After Release overlayWidth_ is 0, so the surface is told to hide the cells even while drawing
  // them is on.
  const bool shown = drawMotionCells_.load(std::memory_order_relaxed) && overlayWidth_ > 0;
  overlayRects_.clear();
  if (shown) {
    // Each cell appends five ints: x, y, width, height and the mark as 1 or 0. Three cells
    // therefore give 15 ints and a count of 3.
    VisitMotionGrid(overlayWidth_, overlayHeight_, overlayDepth_,
                    motionMask_.load(std::memory_order_relaxed),
                    [](void* context, const GridRect& r) {
                      auto& rects = *static_cast<std::vector<int>*>(context);
                      rects.insert(rects.end(), {r.x, r.y, r.width, r.height, r.mark ? 1 : 0});
                    },
                    &overlayRects_);
  }
  surface_->ShowMotionCells(shown, overlayWidth_, overlayHeight_, overlayYuv_,
                            overlayRects_.data(), overlayRects_.size() / 5);
}

int CVideoRenderer::MakeStage(int drawWidth, int drawHeight) {
  if ((drawWidth == 0 && drawHeight == 0) || !setUp_ || !surface_) return DRAW_NOTHING;
  if (drawWidth != stageWidth_ || drawHeight != stageHeight_) {
    // Cleared before the attempt, so a failed MakeStage records no size and the same size is tried
    // again on the next call.
    stageWidth_ = stageHeight_ = 0;
    if (drawWidth <= 0 || drawHeight <= 0 || !surface_->MakeStage(drawWidth, drawHeight))
      return DRAW_STAGE_FAILED;
    stageWidth_ = drawWidth;
    stageHeight_ = drawHeight;
  }
  return DRAW_OK;
}

int CVideoRenderer::Draw(const PictureView& picture, int drawWidth, int drawHeight) {
  if (const int stage = MakeStage(drawWidth, drawHeight); stage != DRAW_OK) return stage;
  if (!picture.data || picture.width <= 0 || picture.height <= 0) return DRAW_NOTHING;
  if (picture.planar) return DrawPlanes(picture, drawWidth, drawHeight);

  // Paints into the picture's own buffer when the surface will not draw the grid itself.
  if (drawMotionCells_.load(std::memory_order_relaxed) && !SurfaceDrawsCells())
    PaintMotionGrid(picture.data, picture.width, picture.height, depth_, pixelCode_,
                    motionMask_.load(std::memory_order_relaxed));

  platform::PackedPicture shown;
  shown.data = picture.data;
  // Rows are taken as tightly packed: the byte count and the stride are both width times the bytes
  // per pixel of depth_, and the byte count is multiplied in size_t.
  shown.bytes = std::size_t(picture.width) * std::size_t(picture.height) *
               std::size_t(BytesPerPixelForDepth(depth_));
  shown.width = picture.width;
  shown.height = picture.height;
  shown.layout = LayoutForPixelCode(pixelCode_);
  shown.stride = picture.width * BytesPerPixelForDepth(depth_);
  shown.drawWidth = drawWidth;
  shown.drawHeight = drawHeight;
  shown.arrivalNs = picture.arrivalNs;
  return surface_->Present(shown) ? DRAW_OK : DRAW_NOTHING;
}

// The decoder's planes go to the surface as they are; the motion grid is painted into YUY2
// pictures only, so a grid switched on just now shows from the next picture on.
int CVideoRenderer::DrawPlanes(const PictureView& picture, int drawWidth, int drawHeight) {
  // Chroma rows hold half the width rounded up, so a width of 641 needs a chromaStride of at least
  // 321.
  if (pixelCode_ != PIXEL_YUY2 || !planarSurface_ || !picture.chroma[0] ||
      !picture.chroma[1] || picture.stride < picture.width ||
      picture.chromaStride < (picture.width + 1) / 2) {
    return DRAW_NOTHING;
  }
  platform::PackedPicture shown;
  shown.data = picture.data;
  shown.width = picture.width;
  shown.height = picture.height;
  shown.layout = LAYOUT_I420;
  shown.stride = picture.stride;
  shown.chroma[0] = picture.chroma[0];
  shown.chroma[1] = picture.chroma[1];
  shown.chromaStride = picture.chromaStride;
  shown.drawWidth = drawWidth;
  shown.drawHeight = drawHeight;
  shown.arrivalNs = picture.arrivalNs;
  return surface_->Present(shown) ? DRAW_OK : DRAW_NOTHING;
}

// False while the grid has to be painted, since only Draw's packed path paints it.
bool CVideoRenderer::TakesPlanarPictures() const {
  return setUp_ && surface_ && pixelCode_ == PIXEL_YUY2 &&
         (!drawMotionCells_.load(std::memory_order_relaxed) || SurfaceDrawsCells()) &&
         planarSurface_;
}

// Not while motion cells are painted into the pictures.
bool CVideoRenderer::TakesUnits(std::uint32_t codec) const {
  return setUp_ && surface_ &&
         (!drawMotionCells_.load(std::memory_order_relaxed) || SurfaceDrawsCells()) &&
         surface_->TakesUnits(codec);
}

int CVideoRenderer::ShowUnit(const UnitView& unit, int drawWidth, int drawHeight) {
  if (const int stage = MakeStage(drawWidth, drawHeight); stage != DRAW_OK) return stage;
  return surface_->PresentUnit(unit, drawWidth, drawHeight) ? DRAW_OK : DRAW_NOTHING;
}

void CVideoRenderer::PrepareUnits(const UnitView& unit, int drawWidth, int drawHeight) {
  Prepare(unit, false, drawWidth, drawHeight);
}

void CVideoRenderer::PrepareKeyFrame(const UnitView& unit, int drawWidth, int drawHeight) {
  Prepare(unit, true, drawWidth, drawHeight);
}

// Ahead of what is shown, to a surface that would take the units: parameter sets, or the key
// frame shown next (the surface's PresentUnit with prepare set, and key for the key frame).
void CVideoRenderer::Prepare(const UnitView& unit, bool keyFrame, int drawWidth, int drawHeight) {
  // Returns silently in each refused case, and the surface's result is ignored as well.
  if (!surface_ || !unit.data || unit.size == 0 ||
      (drawMotionCells_.load(std::memory_order_relaxed) && !SurfaceDrawsCells()) ||
      !surface_->TakesUnits(unit.codec))
    return;
  UnitView prepared = unit;
  prepared.prepare = true;
  prepared.key = keyFrame;
  prepared.follows = false;
  surface_->PresentUnit(prepared, drawWidth, drawHeight);
}

// Resets the stage size so the next MakeStage rebuilds the stage. pixelCode_, the motion mask and
// the on/off flag are kept.
void CVideoRenderer::Release() {
  {
    platform::MutexLock lock(overlayMutex_);
    overlayWidth_ = overlayHeight_ = overlayDepth_ = 0;
  }
  setUp_ = false;
  pictureWidth_ = pictureHeight_ = 0;
  stageWidth_ = stageHeight_ = 0;
  depth_ = 0;
}

}  // namespace media
