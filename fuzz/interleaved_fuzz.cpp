// The interleaved TCP stream ("$" frames mixed with RTSP replies) fed in reads of varying size:
// the first byte of the input sets the read size.
#include "receive_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& h = FuzzReceiveHarness::Get();
  h.Reset();
  const std::size_t chunk = 1 + data[0] % 97u;
  for (std::size_t at = 1; at < size; at += chunk) {
    h.Tcp(data + at, chunk < size - at ? chunk : size - at);
  }
  return 0;
}
