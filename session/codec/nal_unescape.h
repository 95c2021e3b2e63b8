// The bytes of an H.264 or H.265 NAL unit's payload as its syntax is read: the stream escapes
// every 00 00 0x sequence (x <= 3) as 00 00 03 0x, and the readers see the unescaped bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

// Writes the unescaped bytes of `in` into `out`, as many as fit; returns how many were written.
inline std::size_t RemoveEmulationPrevention(std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out) {
  std::size_t n = 0;
  int zeros = 0;
  for (const std::uint8_t byte : in) {
    if (n == out.size()) {
      break;
    }
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    out[n++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return n;
}

}  // namespace vantrel
