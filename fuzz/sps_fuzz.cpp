// H.264 sequence parameter sets (bytes after the NAL header byte).
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/h264_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::H264_SCALING_LISTS scratch{};
  int width = -1;
  int height = -1;
  const int result = vantrel::ParseH264Sps(std::span(data, size), scratch, &width, &height);
  if (result == 1) {
    if (width < 16 || width > vantrel::kMaxH264Dimension || height < 16 ||
        height > vantrel::kMaxH264Dimension) {
      __builtin_trap();
    }
  } else if (result != 0 || width != -1 || height != -1) {
    __builtin_trap();
  }
  return 0;
}
