#include "motion_mask.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

std::string FormatMotionMask(const MotionCells& cells) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (cells[k] != 0) mask |= std::uint64_t{1} << k;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIx64, mask);
  return text;
}

std::uint64_t ParseMotionMask(const std::string& text) {
  // strtoull has exactly these rules (and gives ULLONG_MAX on overflow).
  errno = 0;
  return static_cast<std::uint64_t>(std::strtoull(text.c_str(), nullptr, 16));
}

MotionCells CellsFromMask(std::uint64_t mask) {
  MotionCells cells{};
  for (int k = 0; k < 64; ++k) cells[k] = (mask >> k) & 1 ? 1 : 0;
  return cells;
}
