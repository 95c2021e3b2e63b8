// The audio depacketiser on its own: a description (up to a zero byte), then packets, each a
// 16-bit big-endian length and its bytes; each packet goes in with the format its payload type
// has in the description, as the receive path gives it.
#include "depacketizer_input.h"
#include "rtp/audio_depacketizer.h"
#include "sdp/sdp.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines go nowhere: the folder does not exist.
  setenv("VANTREL_LOG_ROOT", "/nonexistent/corvane-fuzz-log", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DepacketizerInput input(data, size);
  if (!input.ok()) return 0;
  CSessionDescription description;
  description.ParseSdp(input.description());
  AudioDepacketizer depacketizer(0);
  input.ForEachPacket([&](const CRTPPacket& packet) -> std::span<const std::uint8_t> {
    const SDP_MEDIA_INFO* media = description.FindMedia(packet.payloadType);
    if (!media || !media->payloadKind) return {};
    return UnitOf(depacketizer, depacketizer.Push(packet, AudioFormatOf(*media, packet.payloadType)));
  });
  return 0;
}
