// The address a page passes to Play or Connect: any bytes resolve or are refused with a reason;
// a plain address goes on unchanged, an RTSPS one to a host without ':' and a port that is not 0.
// The same bytes as a whole RTSP address (vantrel-cli's): accepted only with a host and a port.
#include <cstddef>
#include <cstdint>
#include <string>

#include "live_address.h"
#include "vantrel/rtsp_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  LiveTarget target;
  std::string error;
  vantrel::RtspAddress parts;
  if (vantrel::ParseRtspAddress(address, parts) == vantrel::RtspAddressError::kNone &&
      (parts.host.empty() || parts.port == 0 || (!parts.path.empty() && parts.path[0] != '/'))) {
    __builtin_trap();
  }
  const bool ok = ResolveLiveAddress(address, 554, target, error);
  if (ok != error.empty()) __builtin_trap();
  if (!IsRtspsAddress(address)) {
    if (!ok || target.tls || target.server != address || target.port != 554) __builtin_trap();
    return 0;
  }
  if (ok) {
    if (!target.tls || target.port == 0 || target.server.empty()) __builtin_trap();
    const std::string host = target.server.substr(0, target.server.find('/'));
    if (host.empty() || host.find(':') != std::string::npos) __builtin_trap();
  }
  return 0;
}
