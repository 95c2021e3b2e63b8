// The MPEG-4 depacketiser on its own: the description's config= text (up to a zero byte), then
// packets, each a 16-bit big-endian length and its bytes. A sequence number that does not follow
// the one before counts as a loss, as the receive path reports it.
#include "rtp/mpeg4_depacketizer.h"
#include "rtp/rtp_packet.h"

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (zero == nullptr) return 0;
  Mpeg4Depacketizer depacketizer;
  depacketizer.SetDescriptionConfiguration(
      std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(zero - data)));
  std::size_t at = static_cast<std::size_t>(zero - data) + 1;
  volatile std::uint8_t sink = 0;
  bool first = true;
  std::uint16_t expected = 0;
  while (size - at >= 2) {
    const std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (length > size - at) break;
    CRTPPacket packet;
    if (packet.Parse(data + at, length)) {
      if (!first && packet.sequence != expected) depacketizer.OnLoss();
      first = false;
      expected = static_cast<std::uint16_t>(packet.sequence + 1);
      if (depacketizer.Push(packet).status == DepacketizeStatus::kUnit) {
        for (std::uint8_t byte : depacketizer.Unit()) sink = static_cast<std::uint8_t>(sink ^ byte);
      }
    }
    at += length;
  }
  return 0;
}
