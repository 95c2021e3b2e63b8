// An RTSP or RTSPS address split into what a connect takes:
// rtsp[s]://[user[:password]@]host[:port][/path].
//
// The splitting is the same for every caller; what a caller accepts beyond it (user information
// in the address, the characters of a host name) is its own decision, made from the parts.
//
//   vantrel::RtspAddress a;
//   if (vantrel::ParseRtspAddress("rtsps://admin:pw@cam:8322/live", a) ==
//       vantrel::RtspAddressError::kNone) ...  // tls, "admin", "pw", "cam", 8322, "/live"
#pragma once

#include "platform/hex.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::uint16_t kRtspPort = 554;
inline constexpr std::uint16_t kRtspsPort = 322;

struct RtspAddress {
  bool tls = false;  // rtsps://: RTSP over TLS
  // An "@" in the authority: user and password come before its last one (passwords may hold
  // "@"), percent-decoded (RFC 3986: "%40", "%3A", "%2F" give "@", ":", "/").
  bool hasUserInfo = false;
  std::string user;
  std::string password;
  // Between the user information and the last ":", as written (empty when nothing is there).
  std::string host;
  std::string portText;  // after that ":", as written; "" when the authority has none
  std::uint16_t port = 0;  // the port written, else kRtspPort or kRtspsPort
  std::string path;      // from the "/" that ends the authority, with it; "" when none
};

// The first fault of an address, in the order they are looked for.
enum class RtspAddressError {
  kNone,
  kScheme,       // neither rtsp:// nor rtsps:// (lower case)
  kUserInfo,     // a "%" not followed by two hex digits, or one that decodes to NUL
  kPort,         // a ":" not followed by a decimal number 1-65535
  kNoHost,
};

namespace rtsp_address_detail {

inline bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return false;
    const int high = platform::HexValue(text[i + 1]);
    const int low = platform::HexValue(text[i + 2]);
    // NUL: no C string could carry it.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return true;
}

// Decimal digits only (leading zeros allowed), 1-65535.
inline bool ParsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace rtsp_address_detail

// What follows the scheme ("cam:8322/live" of "rtsps://cam:8322/live"), for a caller that has
// matched the scheme itself. Every part that is there is filled in, even when the result is a
// fault.
inline RtspAddressError ParseRtspAuthority(std::string_view rest, bool tls, RtspAddress& out) {
  out = RtspAddress{};
  out.tls = tls;
  out.port = tls ? kRtspsPort : kRtspPort;
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.path = rest.substr(slash);
  bool userInfoRead = true;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.hasUserInfo = true;
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t colon = userInfo.find(':');
    userInfoRead =
        rtsp_address_detail::PercentDecode(userInfo.substr(0, colon), out.user) &&
        rtsp_address_detail::PercentDecode(
            colon == std::string_view::npos ? "" : userInfo.substr(colon + 1), out.password);
  }
  bool portRead = true;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.portText = authority.substr(colon + 1);
    portRead = rtsp_address_detail::ParsePort(out.portText, out.port);
    authority = authority.substr(0, colon);
  }
  out.host = authority;
  if (!userInfoRead) return RtspAddressError::kUserInfo;
  if (!portRead) return RtspAddressError::kPort;
  if (out.host.empty()) return RtspAddressError::kNoHost;
  return RtspAddressError::kNone;
}

// A whole address, its scheme in lower case.
inline RtspAddressError ParseRtspAddress(std::string_view url, RtspAddress& out) {
  constexpr std::string_view kScheme = "rtsp://";
  constexpr std::string_view kTlsScheme = "rtsps://";
  if (url.starts_with(kTlsScheme)) return ParseRtspAuthority(url.substr(kTlsScheme.size()), true, out);
  if (url.starts_with(kScheme)) return ParseRtspAuthority(url.substr(kScheme.size()), false, out);
  out = RtspAddress{};
  return RtspAddressError::kScheme;
}

}  // namespace vantrel
