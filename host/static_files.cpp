#include "static_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::host {
namespace {

std::string ContentType(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

bool StaticFiles::IsSafePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > 256) return false;
  char previous = 0;
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '/';
    if (!plain) return false;
    if (c == '.' && previous == '/') return false;  // "..", hidden files
    if (c == '/' && previous == '/') return false;
    previous = c;
  }
  return true;
}

std::optional<StaticFile> StaticFiles::Read(std::string_view path) const {
  if (path == "/") path = "/demo.html";
  if (!IsSafePath(path) || path.back() == '/') return std::nullopt;
  const std::string full = root_ + std::string(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  StaticFile file;
  file.contentType = ContentType(path);
  file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || file.bytes.size() > kMaxFileBytes) return std::nullopt;
  if (path.ends_with(".js") && !ExpandIncludes(file.bytes)) return std::nullopt;
  return file;
}

bool StaticFiles::ExpandIncludes(std::string& script) const {
  static constexpr std::string_view kInclude = "//@include ";
  std::string out;
  std::size_t pos = 0;
  while (pos < script.size()) {
    std::size_t end = script.find('\n', pos);
    end = end == std::string::npos ? script.size() : end + 1;
    std::string_view line(script.data() + pos, end - pos);
    pos = end;
    if (!line.starts_with(kInclude)) {
      out.append(line);
      continue;
    }
    std::string_view name = line.substr(kInclude.size());
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
      name.remove_suffix(1);
    }
    // One level only: an included part is served as it is.
    std::string part(1, '/');  // appended, not `"/" + std::string`: GCC 12 -Wrestrict at -O3
    part.append(name);
    std::error_code ec;
    if (!IsSafePath(part) || !std::filesystem::is_regular_file(root_ + part, ec)) return false;
    std::ifstream in(root_ + part, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || out.size() > kMaxFileBytes) return false;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  script = std::move(out);
  return true;
}

}  // namespace corvane::host
