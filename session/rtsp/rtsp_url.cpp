#include "rtsp/rtsp_url.h"

namespace {

constexpr std::string_view kScheme = "rtsp://";
constexpr std::string_view kTlsScheme = "rtsps://";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (Lower(url[i]) != scheme[i]) return false;
  }
  return true;
}

// The length of the URL's scheme with its "://" (rtsp or rtsps), 0 when it has neither.
std::size_t SchemeLength(std::string_view url) {
  if (StartsWithNoCase(url, kScheme)) return kScheme.size();
  if (StartsWithNoCase(url, kTlsScheme)) return kTlsScheme.size();
  return 0;
}

bool HasScheme(std::string_view url) { return SchemeLength(url) != 0; }

// Where the path of an absolute URL starts (its size when there is none).
std::size_t PathStart(std::string_view url) {
  const std::size_t slash = url.find('/', SchemeLength(url));
  return slash == std::string_view::npos ? url.size() : slash;
}

}  // namespace

std::string ResolveRtspUrl(std::string_view base, std::string_view reference) {
  // An empty base leaves nothing to resolve against, so the reference is returned as it is.
  if (HasScheme(reference) || base.empty()) return std::string(reference);
  if (!reference.empty() && reference.front() == '/') {
    std::string out(base.substr(0, HasScheme(base) ? PathStart(base) : base.size()));
    return out.append(reference);
  }
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out.append("/").append(reference);
}

std::string NormalizeRtspUrl(std::string_view url) {
  if (!HasScheme(url)) return std::string(url);
  const std::size_t schemeLength = SchemeLength(url);
  const bool tls = schemeLength == kTlsScheme.size();
  const std::size_t pathStart = PathStart(url);
  std::string_view authority = url.substr(schemeLength, pathStart - schemeLength);
  const std::size_t at = authority.rfind('@');
  // rfind takes the last '@', so user information that itself contains '@' is removed whole.
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view defaultPort = tls ? ":322" : ":554";
  if (authority.ends_with(defaultPort)) authority.remove_suffix(defaultPort.size());
  std::string out(tls ? kTlsScheme : kScheme);
  for (char c : authority) out.push_back(Lower(c));
  std::string_view path = url.substr(pathStart);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The path keeps its case and loses only its trailing slashes, so "/x/" and "/x" compare equal.
  return out.append(path);
}
