// RTP packets through the UDP receive path and every depacketiser. The input is a sequence of
// packets, each preceded by its 16-bit length.
#include "receive_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& h = FuzzReceiveHarness::Get();
  h.Reset();
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    const std::size_t take = length < size - at ? length : size - at;
    h.Udp(data + at, take);
    at += take;
  }
  return 0;
}
