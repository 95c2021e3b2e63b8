#include "cli_options.h"

#include "vantrel/rtsp_address.h"

#include <charconv>
#include <cstdlib>

namespace {

// Accepts text only when all of it is a decimal number within [min, max]: "30" gives 30, while
// "30s", "" or "+5" fail, because from_chars stops at the s, finds no digits, or takes no plus
// sign.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= min && out <= max;
}

}  // namespace

// Every error other than kNone returns with its message; on success the user and password are
// copied only when the address carried user info.
bool ParseRtspUrl(const std::string& url, CliOptions& out, std::string& error) {
  vantrel::RtspAddress address;
  switch (vantrel::ParseRtspAddress(url, address)) {
    case vantrel::RtspAddressError::kNone: break;
    case vantrel::RtspAddressError::kScheme:
      error = "the address must start with rtsp:// or rtsps://";
      return false;
    case vantrel::RtspAddressError::kUserInfo:
      error = "bad percent-encoding in the user or password of the address";
      return false;
    case vantrel::RtspAddressError::kPort:
      error = "bad port in the address";
      return false;
    case vantrel::RtspAddressError::kNoHost:
      error = "no host in the address";
      return false;
  }
  out.tls = address.tls;
  if (address.hasUserInfo) {
    out.user = address.user;
    out.password = address.password;
  }
  out.host = address.host;
  out.port = address.port;
  out.path = address.path.empty() ? "" : address.path.substr(1);
  return true;
}

std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error) {
  CliOptions o;
  std::string url;
  std::optional<std::string> user, password;
  bool methodGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Help returns at once, before later arguments are checked and before an address is required.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return o;
    } else if (arg == "--user" && hasValue) {
      user = argv[++i];
    } else if (arg == "--password" && hasValue) {
      password = argv[++i];
    } else if (arg == "--method" && hasValue) {
      const std::string m = argv[++i];
      methodGiven = m != "tcp";
      if (m == "auto") o.method = LIVE_METHOD_AUTO;
      else if (m == "udp") o.method = LIVE_METHOD_UDP;
      else if (m == "tcp") o.method = LIVE_METHOD_TCP;
      else if (m == "http") o.method = LIVE_METHOD_HTTP;
      else {
        error = "unknown method " + m;
        return std::nullopt;
      }
    } else if (arg == "--async") {
      o.async = true;
    } else if (arg == "--seconds" && hasValue) {
      long s = 0;
      if (!ParseNumber(argv[++i], 1, 86400, s)) {
        error = "bad --seconds";
        return std::nullopt;
      }
      o.seconds = static_cast<int>(s);
    } else if (arg == "--insecure") {
      o.insecure = true;
    } else if (arg == "--ca-file" && hasValue) {
      o.caFile = argv[++i];
    } else if (arg == "--trust-fingerprint" && hasValue) {
      o.trustFingerprint = argv[++i];
    } else if (arg == "--frames") {
      o.frames = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--dump" && hasValue) {
      o.dumpDir = argv[++i];
    } else if (!arg.starts_with("--") && url.empty()) {
      url = arg;
    } else {
      error = "unknown or incomplete option " + arg;
      return std::nullopt;
    }
  }
  if (url.empty()) {
    error = "no address given";
    return std::nullopt;
  }
  if (!ParseRtspUrl(url, o, error)) return std::nullopt;
  if (o.tls && methodGiven) {
    error = "rtsps:// carries the media in its TLS connection: only --method tcp";
    return std::nullopt;
  }
  if (!o.tls && (o.insecure || !o.caFile.empty() || !o.trustFingerprint.empty())) {
    error = "--insecure, --ca-file and --trust-fingerprint are for rtsps:// addresses";
    return std::nullopt;
  }
  if (o.tls) o.method = LIVE_METHOD_TCP;
  if (user) o.user = *user;
  if (password) {
    o.password = *password;
  } else if (o.password.empty()) {
    if (const char* fromEnvironment = std::getenv(kPasswordVariable)) o.password = fromEnvironment;
  }
  return o;
}
