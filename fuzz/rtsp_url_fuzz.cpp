// URLs a server writes back (Content-Base, RTP-Info, absolute controls; rtsp:// and rtsps://)
// resolved and compared, and fingerprints as users paste them. The input is split at its first
// NUL into a base and a reference.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtsp/rtsp_url.h"
#include "tls/tls_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view base = input.substr(0, split);
  const std::string_view reference =
      split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  const std::string resolved = ResolveRtspUrl(base, reference);
  const std::string normal = NormalizeRtspUrl(resolved);
  // Normalising never makes a URL longer.
  if (normal.size() > resolved.size()) __builtin_trap();
  if (const auto digest = ParseFingerprint(input)) {
    // What is printed is read back as the same fingerprint.
    const auto again = ParseFingerprint(FormatFingerprint(*digest));
    if (!again || *again != *digest) __builtin_trap();
  }
  return 0;
}
