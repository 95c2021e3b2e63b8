/*
 * Converts the motion cells between the page's hexadecimal text and the 64-entry cell array.
 * FormatMotionMask packs the non-zero cells into bits. ParseMotionMask reads text the way the C
 * library's base-16 unsigned conversion does. CellsFromMask unpacks the bits back into cells of 0
 * or 1.
 */
#include "motion_mask.h"

#include "platform/hex.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string FormatMotionMask(const MotionCells& cells) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (cells[k] != 0) mask |= std::uint64_t{1} << k;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIx64, mask);
  return text;
}

std::uint64_t ParseMotionMask(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise the "0" is the number.
  if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
      platform::HexValue(text[at + 2]) >= 0) {
    at += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; at < text.size(); ++at) {
    const int digit = platform::HexValue(text[at]);
    if (digit < 0) break;
    // The check comes before the shift, because shifting a value above 2^60 - 1 left by 4 loses
    // high bits. A 17th significant digit sets the flag, and the loop still reads on to the first
    // non-digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  if (overflow) return std::numeric_limits<std::uint64_t>::max();
  // The minus is applied modulo 2^64, so "-1" gives all 64 bits set and "-0" gives 0.
  return negative ? std::uint64_t{0} - value : value;
}

MotionCells CellsFromMask(std::uint64_t mask) {
  MotionCells cells{};
  for (int k = 0; k < 64; ++k) cells[k] = (mask >> k) & 1 ? 1 : 0;
  return cells;
}
