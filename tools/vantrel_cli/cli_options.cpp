#include "cli_options.h"

#include <charconv>
#include <cstring>

namespace {

bool ParseNumber(const std::string& text, long min, long max, long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= min && out <= max;
}

}  // namespace

bool ParseRtspUrl(const std::string& url, CliOptions& out, std::string& error) {
  static constexpr std::string_view kScheme = "rtsp://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) {
    error = "the address must start with rtsp://";
    return false;
  }
  std::string rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // The last "@" ends the credentials: passwords may contain "@".
  const auto at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = credentials.find(':');
    out.user = credentials.substr(0, colon);
    out.password = colon == std::string::npos ? "" : credentials.substr(colon + 1);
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--method" && hasValue) {
      const std::string m = argv[++i];
      if (m == "udp") o.method = LIVE_METHOD_UDP;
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
  return o;
}
