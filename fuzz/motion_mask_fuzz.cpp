// The motion-mask text that a page passes to SetMDMask: any bytes give a value, the same one
// the C library's unsigned base-16 conversion gives for the text up to its first NUL.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "motion_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint64_t value = ParseMotionMask(text);
  const std::string upToNul(text.substr(0, text.find('\0')));
  errno = 0;
  const unsigned long long expected = std::strtoull(upToNul.c_str(), nullptr, 16);
  if (value != expected) __builtin_trap();
  // Cells and text round-trip.
  if (ParseMotionMask(FormatMotionMask(CellsFromMask(value))) != value) __builtin_trap();
  return 0;
}
