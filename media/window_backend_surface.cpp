/*
 * Passes the renderer's surface calls on to the platform window backend. Each method returns
 * false, or does nothing, when there is no backend, and Depth falls back to 32. Pictures go
 * through with their layout unchanged, and compressed units are copied field by field into the
 * backend's unit type after their codec is mapped.
 */
#include "media/window_backend_surface.h"

#include "media/colour_convert.h"
#include "platform/window_backend.h"
#include "vantrel/live_types.h"

namespace media {

// These equalities let a PackedPicture layout reach the backend with no mapping; if one fails, the
// build stops.
static_assert(platform::PICTURE_YUY2 == LAYOUT_YUY2 && platform::PICTURE_BGRA32 == LAYOUT_BGRA &&
              platform::PICTURE_BGR24 == LAYOUT_BGR && platform::PICTURE_RGB555 == LAYOUT_RGB555 &&
              platform::PICTURE_RGB565 == LAYOUT_RGB565 && platform::PICTURE_I420 == LAYOUT_I420);

int WindowBackendSurface::Depth() const { return backend_ ? backend_->DisplayDepth() : 32; }

bool WindowBackendSurface::TakesPlanarPictures() const {
  return backend_ && backend_->TakesPlanarPictures();
}

namespace {
// The unit formats a page may decode, by the session library's codec of the unit.
std::uint32_t UnitCodec(std::uint32_t liveCodec) {
  // A result of 0 means the backend is never asked, so TakesUnits and PresentUnit both refuse the
  // unit.
  switch (liveCodec) {
    case LIVE_CODEC_H264:
      return platform::UNIT_H264;
    case LIVE_CODEC_JPEG:
      return platform::UNIT_JPEG;
    default:
      return 0;
  }
}
}  // namespace

bool WindowBackendSurface::TakesUnits(std::uint32_t codec) const {
  const std::uint32_t unitCodec = UnitCodec(codec);
  return backend_ && unitCodec != 0 && backend_->TakesUnits(unitCodec);
}

bool WindowBackendSurface::PresentUnit(const UnitView& unit, int drawWidth, int drawHeight) {
  const std::uint32_t unitCodec = UnitCodec(unit.codec);
  if (!backend_ || unitCodec == 0) return false;
  platform::CompressedUnit shown;
  shown.data = unit.data;
  shown.bytes = unit.size;
  shown.codec = unitCodec;
  shown.key = unit.key;
  shown.follows = unit.follows;
  shown.prepare = unit.prepare;
  shown.rtpTimestamp = unit.rtpTimestamp;
  shown.width = unit.width;
  shown.height = unit.height;
  shown.drawWidth = drawWidth;
  shown.drawHeight = drawHeight;
  shown.arrivalNs = unit.arrivalNs;
  return backend_->PresentUnit(shown);
}

bool WindowBackendSurface::DrawsMotionCells() const {
  return backend_ && backend_->DrawsMotionCells();
}

// The rects pointer and the count are handed on as given, with five ints per cell.
void WindowBackendSurface::ShowMotionCells(bool shown, int width, int height, bool yuv,
                                           const int* rects, std::size_t count) {
  if (!backend_) return;
  platform::MotionOverlay overlay;
  overlay.shown = shown;
  overlay.width = width;
  overlay.height = height;
  overlay.yuv = yuv;
  overlay.rects = rects;
  overlay.count = count;
  backend_->ShowMotionCells(overlay);
}

bool WindowBackendSurface::Present(const platform::PackedPicture& picture) {
  return backend_ && backend_->PresentPicture(picture);
}

}  // namespace media
