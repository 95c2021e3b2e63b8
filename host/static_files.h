// The files of web/ as the host serves them.
//
// Usage:
//   StaticFiles files("/path/to/web");
//   if (auto file = files.Read("/corvane.js")) respond(file->contentType, file->bytes);
//
// Only plain relative names under the folder are served (letters, digits, '-', '_', '.', '/',
// no "..", no hidden files), and only regular files that resolve to a place inside the folder
// (a symbolic link out of it is not followed) of at most kMaxFileBytes, checked before reading;
// "/" is the demo page. A script's lines "//@include part.js" are
// replaced by that file of the folder, so that corvane.js and its parts load as one script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::host {

struct StaticFile {
  std::string contentType;
  std::string bytes;
};

class StaticFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 4 << 20;

  explicit StaticFiles(std::string root) : root_(std::move(root)) {}
  std::optional<StaticFile> Read(std::string_view path) const;
  static bool IsSafePath(std::string_view path);
  const std::string& root() const { return root_; }

 private:
  bool ExpandIncludes(std::string& script) const;

  std::string root_;
};

}  // namespace corvane::host
