// The binary messages that carry a control's pictures to the page.
//
// Layout (little-endian): "CVP1", u32 ctl, u32 seq, u32 layout, i32 width, i32 height,
// i32 stride, i32 drawWidth, i32 drawHeight, u32 byte count, then the bytes. Packed layouts
// (8 YUY2, 64 BGRA, 512 BGR, 1024 RGB 5-5-5, 2048 RGB 5-6-5): rows of `stride` bytes. Layout 1
// (I420) is planar: width x height luma bytes, then U and V of (width + 1) / 2 x
// (height + 1) / 2 bytes each, rows without padding (stride = width).
//
// A picture larger than its draw size in both directions is sent at the draw size, with the
// pixels the page would pick (nearest: x = dx * width / drawWidth, likewise y).
//
// Usage (one builder per control, one thread at a time):
//   if (!PictureMessageBuilder::Valid(picture)) return false;
//   builder.Fill(picture, control, seq, message);   // message: reused from picture to picture
// or, for a picture sent as it is, the same bytes read in place:
//   if (builder.Pieces(picture, control, seq, header, pieces)) write(pieces);
#pragma once

#include "platform/window_backend.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

inline constexpr std::size_t kPictureHeaderBytes = 40;
// Layout of a picture that is a JPEG (JFIF) as the camera sent it: stride 0, the bytes the JPEG.
inline constexpr std::uint32_t kPictureJpeg = 2;
// Layout of a picture made ready for a page that draws pictures with no shader: RGBA bytes (R,
// G, B, A), rows of width x 4 bytes, as a canvas takes them.
inline constexpr std::uint32_t kPictureRgba = 16;
inline constexpr std::size_t kMaxPictureBytes = 4096 * 2160 * 4;
// The quality of the JPEG pictures made for a page that draws with no shader.
inline constexpr int kPageJpegQuality = 90;
inline constexpr int kMaxPictureSide = 8192;

// Eight picks of a row from the 32 source bytes at `first` (byte shuffles: `low` over the first
// 16 bytes, `high` over the next 16, 0x80 where the sample comes from the other half);
// first < 0: picked one by one.
struct PickRun {
  static constexpr int kSamples = 8;
  int first = -1;
  std::uint8_t low[16], high[16];
};

// A field of the binary messages to the page: v as 4 little-endian bytes at `at`.
inline void PutLittleEndian32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header of a picture message, at h (kPictureHeaderBytes).
void WritePictureHeader(char* h, std::uint32_t control, std::uint32_t seq, std::uint32_t layout,
                        int width, int height, int stride, int drawWidth, int drawHeight,
                        std::size_t payload);

class PictureMessageBuilder {
 public:
  PictureMessageBuilder() = default;
  PictureMessageBuilder(const PictureMessageBuilder&) = delete;
  PictureMessageBuilder& operator=(const PictureMessageBuilder&) = delete;
  ~PictureMessageBuilder();

  // True when the picture's bytes hold what its fields describe, within the bounds above.
  static bool Valid(const platform::PackedPicture& picture);
  // The message for a valid picture; `message` keeps its capacity, so a steady stream of
  // pictures allocates nothing.
  void Fill(const platform::PackedPicture& picture, std::uint32_t control, std::uint32_t seq,
            std::string& message);
  // The same picture as kPictureRgba (I420, YUY2 and BGRA pictures; others as Fill gives them),
  // at the draw size when it is smaller in both directions.
  void FillRgba(const platform::PackedPicture& picture, std::uint32_t control, std::uint32_t seq,
                std::string& message);
  // The same picture as a JPEG (kPictureJpeg, stride 0) for the page's image decoder: I420 and
  // BGRA pictures (others as FillRgba gives them), at the draw size when it is smaller in both
  // directions. About a twentieth of the RGBA bytes, decoded by the browser off the page's
  // thread. False (and the message as FillRgba gives it) when the encoder fails.
  bool FillJpeg(const platform::PackedPicture& picture, std::uint32_t control, std::uint32_t seq,
                std::string& message);
  // The same message as pieces to write in order: the header (written into `header`), then
  // the picture's own rows, read in place. False when the picture is sent picked at its draw
  // size, which needs Fill.
  static bool Pieces(const platform::PackedPicture& picture, std::uint32_t control,
                     std::uint32_t seq, std::array<char, kPictureHeaderBytes>& header,
                     std::vector<std::string_view>& pieces);

 private:
  void FillPlanar(const platform::PackedPicture& p, std::uint32_t control, std::uint32_t seq,
                  std::string& bytes);

  // Source rows and columns of a planar picture sent smaller than it is, for the sizes in
  // pickFor_ (picture width, height, sent width, height).
  std::array<int, 4> pickFor_{};
  std::vector<int> pickRows_, pickColumns_, pickChromaRows_, pickChromaColumns_;
  std::vector<PickRun> pickRuns_, pickChromaRuns_;  // of the columns, eight picks each
  std::string scratch_;  // FillRgba, FillJpeg: the picture at the size it is sent, before conversion
  void* jpeg_ = nullptr;  // FillJpeg's compressor (a TurboJPEG handle), made at its first use
};

}  // namespace corvane::host
