// Where the renderer's pictures go: the page's canvas (through the host) in real use, a
// recorder in tests. The surface scales each picture to the draw size at its origin; in the
// YUY2 layout it also turns the picture into RGB.
//
//   class CanvasSurface : public media::PictureSurface {
//     int Depth() const override { return 32; }
//     bool Present(const media::SurfacePicture& p) override { /* copy p.bytes, send */ }
//   };
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/decode_loop_ports.h"

namespace media {

// The decoder's own planes (8-bit 4:2:0), handed on as they are.
constexpr unsigned LAYOUT_I420 = 1;

// One picture, rows top-down. Packed layouts: each row exactly width x bytes per pixel long.
// LAYOUT_I420: `bytes` is the luma plane in rows of `stride` bytes, `chroma` the U and V
// planes ((width + 1) / 2 x (height + 1) / 2) in rows of `chromaStride` bytes; `size` is 0.
struct SurfacePicture {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;    // width x height x bytes per pixel of the layout
  int width = 0;           // the decoded picture's own size (1080 lines, not the 1088 coded)
  int height = 0;
  unsigned layout = 0;     // colour_convert.h: YUY2, BGRA, BGR, RGB 5-5-5 or 5-6-5; or I420
  int stride = 0;          // LAYOUT_I420 only
  const std::uint8_t* chroma[2] = {nullptr, nullptr};
  int chromaStride = 0;
  int drawWidth = 0;       // shown scaled to exactly this size at the origin
  int drawHeight = 0;
  std::int64_t arrivalNs = 0;  // steady clock when its unit reached the receiver; 0 unknown
};

class PictureSurface {
 public:
  virtual ~PictureSurface() = default;

  // Bits per pixel of the surface's RGB format: 32 for the page; 15 (RGB 5-5-5), 16 (5-6-5)
  // or 24 are accepted too. Any other value makes the renderer's RGB setup fail.
  virtual int Depth() const = 0;

  // Called when the draw size changes (never with a zero dimension). False when no stage of
  // that size can be made; the picture is then skipped.
  virtual bool MakeStage(int /*drawWidth*/, int /*drawHeight*/) { return true; }

  // Shows one picture. Runs on the decode worker; the bytes are valid only during the call
  // (the decoder reuses its buffer), so a surface that sends them later copies them. False
  // when nothing was shown.
  virtual bool Present(const SurfacePicture& picture) = 0;
  // True when the surface takes LAYOUT_I420 pictures (and then makes its own copy of the
  // pixels it shows, at the draw size when that is smaller).
  virtual bool TakesPlanarPictures() const { return false; }

  // True when the surface draws the motion-cell overlay itself: pictures then come without it,
  // and every change of it (shown, the cells, the picture's size and mode) reaches
  // ShowMotionCells, on whichever thread made it. `rects`: x, y, width, height, mark (1) or
  // grid (0) of each rectangle, in picture pixels.
  virtual bool DrawsMotionCells() const { return false; }
  virtual void ShowMotionCells(bool /*shown*/, int /*width*/, int /*height*/, bool /*yuv*/,
                               const int* /*rects*/, std::size_t /*count*/) {}

  // True when the surface shows the compressed units of `codec` (a LIVE_CODEC) itself.
  virtual bool TakesUnits(std::uint32_t /*codec*/) const { return false; }
  // Shows one unit at the draw size (unit.data null: the last one stays, at this draw size).
  // Runs on the decode worker; the bytes are valid only during the call. False when nothing
  // was shown.
  virtual bool PresentUnit(const UnitView& /*unit*/, int /*drawWidth*/, int /*drawHeight*/) {
    return false;
  }
};

}  // namespace media
