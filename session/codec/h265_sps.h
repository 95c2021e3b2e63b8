// Picture size from an H.265 sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

// Largest width or height taken from an H.265 parameter set; anything larger is a corrupt set.
inline constexpr int kMaxH265Dimension = 16384;

// Reads the picture size from an H.265 sequence parameter set; `data` begins after the two-byte
// NAL unit header and may contain emulation-prevention bytes. The conformance window is applied:
// a 1080-line stream coded as 1088 lines gives 1080, the size the decoder puts out. Returns 1
// with width and height written, or 0 when the set ends early or is malformed; then nothing is
// written. Only the first kMaxSpsBytes (h264_sps.h) of a longer set are looked at.
int ParseH265Sps(std::span<const std::uint8_t> data, int* width, int* height);

}  // namespace vantrel
