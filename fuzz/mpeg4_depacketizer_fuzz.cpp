// The MPEG-4 depacketiser on its own: the description's config= text (up to a zero byte), then
// packets, each a 16-bit big-endian length and its bytes. A sequence number that does not follow
// the one before counts as a loss, as the receive path reports it.
#include "depacketizer_input.h"
#include "rtp/mpeg4_depacketizer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DepacketizerInput input(data, size);
  if (!input.ok()) return 0;
  Mpeg4Depacketizer depacketizer;
  depacketizer.SetDescriptionConfiguration(input.description());
  bool first = true;
  std::uint16_t expected = 0;
  input.ForEachPacket([&](const CRTPPacket& packet) {
    if (!first && packet.sequence != expected) depacketizer.OnLoss();
    first = false;
    expected = static_cast<std::uint16_t>(packet.sequence + 1);
    return UnitOf(depacketizer, depacketizer.Push(packet));
  });
  return 0;
}
