// Fixed-point tables of the plain conversion routines: 13 fractional bits, each multiplier
// floor(c * 8192 + 0.5) for the BT.601 studio-range coefficients. Computed at compile time, so
// that no thread ever sees them half-built.
#pragma once

#include <array>
#include <cstdint>

namespace media::tables {

constexpr int kFractionBits = 13;

constexpr std::array<std::int32_t, 256> MakeTable(std::int32_t multiplier, int offset) {
  std::array<std::int32_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = multiplier * (i - offset);
  return t;
}

inline constexpr std::array<std::int32_t, 256> kY = MakeTable(9535, 16);       // 1.164
inline constexpr std::array<std::int32_t, 256> kUBlue = MakeTable(16531, 128);  // 2.018
inline constexpr std::array<std::int32_t, 256> kUGreen = MakeTable(3203, 128);  // 0.391
inline constexpr std::array<std::int32_t, 256> kVGreen = MakeTable(6660, 128);  // 0.813
inline constexpr std::array<std::int32_t, 256> kVRed = MakeTable(13074, 128);   // 1.596

}  // namespace media::tables
