// The H.265 depacketiser on its own: the description's parameter sets as "vps;sps;pps" (up to a
// zero byte), then packets, each a 16-bit big-endian length and its bytes.
#include "depacketizer_input.h"
#include "rtp/h265_depacketizer.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DepacketizerInput input(data, size);
  if (!input.ok()) return 0;
  std::string_view sets = input.description();
  std::string_view lists[3];
  for (std::string_view& list : lists) {
    const auto semicolon = sets.find(';');
    list = sets.substr(0, semicolon);
    sets.remove_prefix(semicolon == std::string_view::npos ? sets.size() : semicolon + 1);
  }
  H265Depacketizer depacketizer;
  depacketizer.SetDescriptionParameterSets(lists[0], lists[1], lists[2]);
  input.ForEachPacket([&](const CRTPPacket& packet) {
    const auto unit = UnitOf(depacketizer, depacketizer.Push(packet));
    if (!unit.empty() && (depacketizer.Width() < 0 || depacketizer.Height() < 0)) __builtin_trap();
    return unit;
  });
  return 0;
}
