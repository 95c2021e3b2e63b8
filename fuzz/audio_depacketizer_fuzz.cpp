// The audio depacketiser on its own: a description (up to a zero byte), then packets, each a
// 16-bit big-endian length and its bytes; each packet goes in with the format its payload type
// has in the description, as the receive path gives it.
#include "rtp/audio_depacketizer.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines go nowhere: the folder does not exist.
  setenv("VANTREL_LOG_ROOT", "/nonexistent/corvane-fuzz-log", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (zero == nullptr) return 0;
  CSessionDescription description;
  description.ParseSdp(
      std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(zero - data)));
  AudioDepacketizer depacketizer(0);
  std::size_t at = static_cast<std::size_t>(zero - data) + 1;
  volatile std::uint8_t sink = 0;
  while (size - at >= 2) {
    const std::size_t length = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (length > size - at) break;
    CRTPPacket packet;
    const SDP_MEDIA_INFO* media = nullptr;
    if (packet.Parse(data + at, length) && (media = description.FindMedia(packet.payloadType)) &&
        media->payloadKind) {
      const auto result = depacketizer.Push(packet, AudioFormatOf(*media, packet.payloadType));
      if (result.status == DepacketizeStatus::kUnit) {
        for (std::uint8_t byte : depacketizer.Unit()) sink = static_cast<std::uint8_t>(sink ^ byte);
      }
    }
    at += length;
  }
  return 0;
}
