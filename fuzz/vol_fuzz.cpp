// MPEG-4 Visual frames: the video object layer reader and the VOP type search.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/mpeg4_vol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  int resolution = -1;
  int increment = -1;
  int width = -1;
  int height = -1;
  const int result = vantrel::ParseMpeg4Vol(bytes, &resolution, &increment, &width, &height);
  if (result == 0) {
    if (resolution < 0 || resolution > 0xFFFF || increment < 0 || increment > 0xFFFF ||
        width < 0 || width > 8191 || height < 0 || height > 8191) {
      __builtin_trap();
    }
  } else if (result != -1 || resolution != -1 || width != -1) {
    __builtin_trap();
  }
  int type = -1;
  const int found = vantrel::FindVopType(bytes, &type);
  if ((found == 1) != (type >= 0 && type <= 3) || (found == 0 && type != -1)) {
    __builtin_trap();
  }
  return 0;
}
