// Where the renderer's pictures go: the page's canvas (through the host) in real use, a
// recorder in tests. The surface scales each picture to the draw size at its origin; in the
// YUY2 layout it also turns the picture into RGB.
//
//   class CanvasSurface : public media::PictureSurface {
//     int Depth() const override { return 32; }
//     bool Present(const platform::PackedPicture& p) override { /* copy p.data, send */ }
//   };
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/decode_loop_ports.h"
#include "platform/window_backend.h"

namespace media {

// The decoder's own planes (8-bit 4:2:0), handed on as they are.
constexpr unsigned LAYOUT_I420 = platform::PICTURE_I420;

// A picture goes to the surface as the window backend takes it (platform::PackedPicture): one
// description from the renderer to the page. Packed layouts: rows of width x bytes per pixel,
// `bytes` their total; LAYOUT_I420: `data` is the luma plane in rows of `stride` bytes, `chroma`
// the U and V planes in rows of `chromaStride` bytes, `bytes` 0. width and height are the decoded
// picture's own size (1080 lines, not the 1088 coded); it is shown scaled to exactly
// drawWidth x drawHeight at the origin.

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
  virtual bool Present(const platform::PackedPicture& picture) = 0;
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
