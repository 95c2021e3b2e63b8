// RTCP packets from the server: the sender report search, and the statistics it feeds.
#include "rtp/rtcp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto report = FindSenderReport(std::span(data, size));
  RtcpReceiver rtcp(1, "fuzz");
  // The bytes as a run of (sequence, time stamp) pairs too.
  for (std::size_t i = 0; i + 6 <= size; i += 6) {
    rtcp.OnPacket(7, static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]),
                  static_cast<std::uint32_t>(data[i + 2] << 24 | data[i + 3] << 16 |
                                             data[i + 4] << 8 | data[i + 5]),
                  static_cast<std::uint32_t>(i * 3600));
  }
  if (report) rtcp.OnSenderReport(*report, 65536);
  std::string out;
  rtcp.BuildReport(65536 * 2, out);
  if (out.size() % 4 != 0) __builtin_trap();
  return 0;
}
