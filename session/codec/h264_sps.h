// Picture size from an H.264 sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

// Scaling lists read while walking a sequence parameter set: six 4x4 and six 8x8 lists (raster
// order) and the use-default flag of each of the twelve. A slot allocates one on its first
// parameter set and keeps it while connected; its presence tells the H.264 path that a
// parameter set has been seen.
struct H264_SCALING_LISTS {
  std::int32_t list4x4[6][16];
  std::int32_t list8x8[6][64];
  std::int32_t useDefault[12];
};

// Bytes of a parameter set looked at once emulation-prevention bytes are removed. Everything up
// to the picture size fits well inside even with twelve scaling lists and a 255-entry picture
// order cycle; a longer set is read only this far.
inline constexpr std::size_t kMaxSpsBytes = 4096;

// Largest width or height taken from a parameter set; anything larger is a corrupt set.
inline constexpr int kMaxH264Dimension = 16384;

// Reads the coded picture size from a sequence parameter set; `data` begins after the NAL header
// byte and may contain emulation-prevention bytes. Frame cropping is not applied (a 1080-line
// stream gives 1088). Returns 1 with width and height written, or 0 when the set ends early or
// is malformed; then nothing is written (the scaling lists may be partly filled).
int ParseH264Sps(std::span<const std::uint8_t> data, H264_SCALING_LISTS& scratch, int* width,
                 int* height);

}  // namespace vantrel
