#include "snapshot_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::host {
namespace {

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// More than a second's worth of snapshots a person can take.
constexpr std::size_t kMaxIndexDigits = 5;

}  // namespace

bool IsSnapshotFileName(std::string_view name) {
  // YYYYMMDD-HHMMSS then ".jpg" or "(n).jpg"
  if (name.size() < 19 || !name.ends_with(".jpg")) return false;
  if (!Digits(name.substr(0, 8)) || name[8] != '-' || !Digits(name.substr(9, 6))) return false;
  std::string_view rest = name.substr(15, name.size() - 15 - 4);
  if (rest.empty()) return true;
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return false;
  rest = rest.substr(1, rest.size() - 2);
  return rest.size() <= kMaxIndexDigits && Digits(rest) && rest.front() != '0';
}

std::optional<std::string> ReadSnapshot(const std::string& folder, std::string_view name) {
  if (!IsSnapshotFileName(name)) return std::nullopt;
  const std::string path = folder + "/" + std::string(name);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) <= kMaxSnapshotBytes) {
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    bytes = std::move(data);
  }
  close(fd);
  return bytes;
}

}  // namespace corvane::host
