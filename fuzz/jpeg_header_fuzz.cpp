// RTP/JPEG first fragments, several per input so that the cached header and the tables
// remembered per Q are exercised: each payload is a 16-bit big-endian length and its bytes (the
// last one takes whatever remains).
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/jpeg_header.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CJpegHeaderBuilder builder;
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 2) {
    std::size_t length = (std::size_t{rest[0]} << 8) | rest[1];
    rest = rest.subspan(2);
    if (length > rest.size()) {
      length = rest.size();
    }
    const auto payload = rest.first(length);
    rest = rest.subspan(length);
    const std::uint8_t* header = builder.BuildHeader(payload);
    if (header == nullptr) {
      continue;
    }
    Check(builder.HeaderLength() == CJpegHeaderBuilder::kHeaderLength ||
          builder.HeaderLength() == CJpegHeaderBuilder::kHeaderLengthWithRestart);
    Check(builder.DataOffset() <= payload.size());
    Check(header[0] == 0xFF && header[1] == 0xD8);
    Check(header[builder.HeaderLength() - 14] == 0xFF &&
          header[builder.HeaderLength() - 13] == 0xDA);
  }
  return 0;
}
