#include "live_address.h"

#include "vantrel/rtsp_address.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kRtspsScheme = "rtsps://";

}  // namespace

bool IsRtspsAddress(const std::string& address) {
  if (address.size() < kRtspsScheme.size()) return false;
  for (std::size_t i = 0; i < kRtspsScheme.size(); ++i) {
    // The unsigned char cast keeps tolower defined for bytes above 127; only the address is
    // lowered, the scheme constant is already lower case.
    if (std::tolower(static_cast<unsigned char>(address[i])) != kRtspsScheme[i]) return false;
  }
  return true;
}

bool ResolveLiveAddress(const std::string& address, std::uint16_t port, LiveTarget& out,
                        std::string& error) {
  // Reset first, so a failed resolve leaves an empty target with port 0 and tls false.
  out = LiveTarget{};
  if (!IsRtspsAddress(address)) {
    out.server = address;
    out.port = port;
    return true;
  }
  // The scheme in any case, as pages write it.
  vantrel::RtspAddress parts;
  const vantrel::RtspAddressError fault = vantrel::ParseRtspAuthority(
      std::string_view(address).substr(kRtspsScheme.size()), true, parts);
  // The checks run in this order, so an address with both user info and a bad port reports only
  // the user info.
  if (parts.hasUserInfo) {
    // Not repeated in the text: what precedes the @ may be a password.
    error = "the RTSPS address carries a user name: give the user and password with "
            "SetRTSPUserInfo or Connect";
    return false;
  }
  if (parts.host.starts_with('[')) {
    error = "the RTSPS address " + address + " names an IPv6 host: cameras are reached over IPv4";
    return false;
  }
  if (parts.host.empty()) {
    error = "the RTSPS address " + address + " names no host";
    return false;
  }
  for (char c : parts.host) {
    // Any byte up to and including the space, colons and brackets make the host unusable, e.g. a
    // host text containing "a b" or "]".
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '[' || c == ']') {
      error = "the RTSPS address " + address + " has a bad host";
      return false;
    }
  }
  // At most five digits, as this address has always been read.
  if (fault == vantrel::RtspAddressError::kPort || parts.portText.size() > 5) {
    error = "the RTSPS address " + address + " has a bad port (1-65535)";
    return false;
  }
  out.server = parts.host + parts.path;
  out.port = parts.port;
  out.tls = true;
  return true;
}

const char* LiveMethodName(int method) {
  switch (method) {
    case 1: return "UDP";
    case 2: return "TCP";
    case 3: return "HTTP";
    default: return "";
  }
}
