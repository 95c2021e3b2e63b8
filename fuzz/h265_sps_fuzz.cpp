// H.265 sequence parameter sets (bytes after the two-byte NAL header).
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/h265_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = -1;
  int height = -1;
  const int result = vantrel::ParseH265Sps(std::span(data, size), &width, &height);
  if (result == 1) {
    if (width < 1 || width > vantrel::kMaxH265Dimension || height < 1 ||
        height > vantrel::kMaxH265Dimension) {
      __builtin_trap();
    }
  } else if (result != 0 || width != -1 || height != -1) {
    __builtin_trap();
  }
  return 0;
}
