// The JPEG depacketiser on its own: an ignored description text (up to a zero byte, the seed
// layout of the depacketiser tables), then packets, each a 16-bit big-endian length and its
// bytes. One depacketiser lives for the process, as a slot's does for its session.
#include "depacketizer_input.h"
#include "rtp/jpeg_depacketizer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DepacketizerInput input(data, size);
  if (!input.ok()) return 0;
  static JpegDepacketizer& depacketizer = *new JpegDepacketizer;  // tables kept across inputs
  input.ForEachPacket(
      [&](const CRTPPacket& packet) { return UnitOf(depacketizer, depacketizer.Push(packet)); });
  return 0;
}
