#include "cli_options.h"

#include "platform/hex.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseNumber(const std::string& text, long min, long max, long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= min && out <= max;
}

// RFC 3986 percent-decoding of a user or password; false for a "%" not followed by two hex
// digits, or one that decodes to NUL (which no C string could carry).
bool PercentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return false;
    const int high = platform::HexValue(text[i + 1]);
    const int low = platform::HexValue(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return true;
}

}  // namespace

bool ParseRtspUrl(const std::string& url, CliOptions& out, std::string& error) {
  static constexpr std::string_view kScheme = "rtsp://";
  static constexpr std::string_view kTlsScheme = "rtsps://";
  out.tls = url.compare(0, kTlsScheme.size(), kTlsScheme) == 0;
  if (!out.tls && url.compare(0, kScheme.size(), kScheme) != 0) {
    error = "the address must start with rtsp:// or rtsps://";
    return false;
  }
  out.port = out.tls ? 322 : 554;
  std::string rest = url.substr(out.tls ? kTlsScheme.size() : kScheme.size());
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // The last "@" ends the credentials: passwords may contain "@".
  const auto at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = credentials.find(':');
    if (!PercentDecode(credentials.substr(0, colon), out.user) ||
        !PercentDecode(colon == std::string::npos ? "" : credentials.substr(colon + 1),
                       out.password)) {
      error = "bad percent-encoding in the user or password of the address";
      return false;
    }
  }
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos) {
    long port = 0;
    if (!ParseNumber(authority.substr(colon + 1), 1, 65535, port)) {
      error = "bad port in the address";
      return false;
    }
    out.port = static_cast<unsigned short>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) {
    error = "no host in the address";
    return false;
  }
  out.host = authority;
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
