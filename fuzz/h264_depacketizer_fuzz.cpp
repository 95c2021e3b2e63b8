// The H.264 depacketiser on its own: the description's parameter sets (up to a zero byte), then
// packets, each a 16-bit big-endian length and its bytes.
#include "depacketizer_input.h"
#include "rtp/h264_depacketizer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DepacketizerInput input(data, size);
  if (!input.ok()) return 0;
  H264Depacketizer depacketizer;
  depacketizer.SetDescriptionParameterSets(input.description());
  input.ForEachPacket(
      [&](const CRTPPacket& packet) { return UnitOf(depacketizer, depacketizer.Push(packet)); });
  return 0;
}
