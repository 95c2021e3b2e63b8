#include "rtsp/rtsp_url.h"

namespace {

constexpr std::string_view kScheme = "rtsp://";
constexpr std::string_view kDefaultPort = ":554";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasScheme(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (Lower(url[i]) != kScheme[i]) return false;
  }
  return true;
}

// Where the path of an absolute URL starts (its size when there is none).
std::size_t PathStart(std::string_view url) {
  const std::size_t slash = url.find('/', kScheme.size());
  return slash == std::string_view::npos ? url.size() : slash;
}

}  // namespace

std::string ResolveRtspUrl(std::string_view base, std::string_view reference) {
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
  const std::size_t pathStart = PathStart(url);
  std::string_view authority = url.substr(kScheme.size(), pathStart - kScheme.size());
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.ends_with(kDefaultPort)) authority.remove_suffix(kDefaultPort.size());
  std::string out(kScheme);
  for (char c : authority) out.push_back(Lower(c));
  std::string_view path = url.substr(pathStart);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return out.append(path);
}
