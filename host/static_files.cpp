/*
 * Serves files of the web folder, with a script's includes joined in. Read accepts only paths that
 * IsSafePath allows and maps "/" to the demo page. ReadInside canonicalises the path, keeps it
 * inside the root and reads a bounded regular file. ExpandIncludes then replaces a script's
 * include lines with other files read the same way, sharing one byte budget.
 */
#include "static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace corvane::host {
namespace {

std::string ContentType(std::string_view path) {
  const auto dot = path.rfind('.');
  // The last dot anywhere in the path picks the type, so "/a.b/c" yields ".b/c" and falls to
  // application/octet-stream.
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// The bytes of root + path when it resolves (symbolic links followed) to a regular file inside
// root of at most maxBytes; the size is checked before anything is read.
std::optional<std::string> ReadInside(const std::string& root, const std::string& path,
                                      std::size_t maxBytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::canonical(root + path, ec);
  if (ec) return std::nullopt;
  // Every component of the canonical root must open the resolved path; the root itself is refused
  // too.
  const auto [rest, unused] =
      std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (rest != base.end() || resolved == base) return std::nullopt;
  // Non-blocking: a FIFO put there must not hold the network thread.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  // st_size >= 0 comes first, so the cast to unsigned cannot turn a negative size into a huge one.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= maxBytes) {
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == data.size()) bytes = std::move(data);  // a file that shrank meanwhile: not served
  }
  ::close(fd);
  return bytes;
}

}  // namespace

bool StaticFiles::IsSafePath(std::string_view path) {
  // "/parts/x.js" passes; "/a//b", "/../x" and "/.env" fail, and so does any byte outside the
  // plain set.
  if (path.empty() || path.front() != '/' || path.size() > 256) return false;
  char previous = 0;
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '/';
    if (!plain) return false;
    // Only a dot right after a slash is refused, which covers "..", "." and hidden names while
    // "/a..b" still passes.
    if (c == '.' && previous == '/') return false;  // "..", hidden files
    if (c == '/' && previous == '/') return false;
    previous = c;
  }
  return true;
}

std::optional<StaticFile> StaticFiles::Read(std::string_view path) const {
  if (path == "/") path = "/demo.html";
  // A trailing slash names a folder, which is never served.
  if (!IsSafePath(path) || path.back() == '/') return std::nullopt;
  auto bytes = ReadInside(root_, std::string(path), kMaxFileBytes);
  if (!bytes) return std::nullopt;
  StaticFile file;
  file.contentType = ContentType(path);
  file.bytes = std::move(*bytes);
  // A script whose include fails is not served at all.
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
    // The trailing newline, a carriage return and spaces are cut from the included name.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
      name.remove_suffix(1);
    }
    // One level only: an included part is served as it is.
    std::string part(1, '/');  // appended, not `"/" + std::string`: GCC 12 -Wrestrict at -O3
    part.append(name);
    // The size check comes first, so the budget kMaxFileBytes - out.size() never goes below zero:
    // with 3 MiB already out, a part may have at most 1 MiB.
    if (!IsSafePath(part) || out.size() > kMaxFileBytes) return false;
    auto bytes = ReadInside(root_, part, kMaxFileBytes - out.size());
    if (!bytes) return false;
    out.append(*bytes);
    // Each part ends its own line, so the script line after it stays apart.
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  script = std::move(out);
  return true;
}

}  // namespace corvane::host
