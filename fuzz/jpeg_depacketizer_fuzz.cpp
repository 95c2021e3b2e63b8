// The JPEG depacketiser on its own: an ignored description text (up to a zero byte, the seed
// layout of the depacketiser tables), then packets, each a 16-bit big-endian length and its
// bytes. One depacketiser lives for the process, as a slot's does for its session.
#include "rtp/jpeg_depacketizer.h"
#include "rtp/rtp_packet.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (zero == nullptr) return 0;
  static JpegDepacketizer& depacketizer = *new JpegDepacketizer;  // tables kept across inputs
  std::size_t at = static_cast<std::size_t>(zero - data) + 1;
  volatile std::uint8_t sink = 0;
  while (size - at >= 2) {
    const std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (length > size - at) break;
    CRTPPacket packet;
    if (packet.Parse(data + at, length) &&
        depacketizer.Push(packet).status == DepacketizeStatus::kUnit) {
      for (std::uint8_t byte : depacketizer.Unit()) sink = static_cast<std::uint8_t>(sink ^ byte);
    }
    at += length;
  }
  return 0;
}
