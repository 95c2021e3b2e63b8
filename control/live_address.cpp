#include "live_address.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kRtspsScheme = "rtsps://";
constexpr std::uint16_t kRtspsPort = 322;

bool ParsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool IsRtspsAddress(const std::string& address) {
  if (address.size() < kRtspsScheme.size()) return false;
  for (std::size_t i = 0; i < kRtspsScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(address[i])) != kRtspsScheme[i]) return false;
  }
  return true;
}

bool ResolveLiveAddress(const std::string& address, std::uint16_t port, LiveTarget& out,
                        std::string& error) {
  out = LiveTarget{};
  if (!IsRtspsAddress(address)) {
    out.server = address;
    out.port = port;
    return true;
  }
  const std::string_view rest = std::string_view(address).substr(kRtspsScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) {
    // Not repeated in the text: what precedes the @ may be a password.
    error = "the RTSPS address carries a user name: give the user and password with "
            "SetRTSPUserInfo or Connect";
    return false;
  }
  std::string_view host = authority;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    error = "the RTSPS address " + address + " names an IPv6 host: cameras are reached over IPv4";
    return false;
  }
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    if (portText.empty()) portText = "-";  // "cam:" names no port
  }
  if (host.empty()) {
    error = "the RTSPS address " + address + " names no host";
    return false;
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '[' || c == ']') {
      error = "the RTSPS address " + address + " has a bad host";
      return false;
    }
  }
  out.port = kRtspsPort;
  if (!portText.empty() && !ParsePort(portText, out.port)) {
    error = "the RTSPS address " + address + " has a bad port (1-65535)";
    return false;
  }
  out.server = std::string(host) + std::string(path);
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
