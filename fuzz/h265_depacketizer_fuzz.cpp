// The H.265 depacketiser on its own: the description's parameter sets as "vps;sps;pps" (up to a
// zero byte), then packets, each a 16-bit big-endian length and its bytes.
#include "rtp/h265_depacketizer.h"
#include "rtp/rtp_packet.h"

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (zero == nullptr) return 0;
  std::string_view sets(reinterpret_cast<const char*>(data), static_cast<std::size_t>(zero - data));
  std::string_view lists[3];
  for (std::string_view& list : lists) {
    const auto semicolon = sets.find(';');
    list = sets.substr(0, semicolon);
    sets.remove_prefix(semicolon == std::string_view::npos ? sets.size() : semicolon + 1);
  }
  H265Depacketizer depacketizer;
  depacketizer.SetDescriptionParameterSets(lists[0], lists[1], lists[2]);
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
      if (depacketizer.Width() < 0 || depacketizer.Height() < 0) __builtin_trap();
    }
    at += length;
  }
  return 0;
}
