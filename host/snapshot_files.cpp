/*
 * Reads one snapshot file by name, after the whole name has passed the control's naming rule. The
 * file is opened without following a link and without blocking, then accepted only as a regular
 * file within kMaxSnapshotBytes.
 */
#include "snapshot_files.h"

#include "platform/snapshot_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::host {

// The control names its snapshots by the same rule.
bool IsSnapshotFileName(std::string_view name) { return platform::IsSnapshotFileName(name); }

std::optional<std::string> ReadSnapshot(const std::string& folder, std::string_view name) {
  if (!IsSnapshotFileName(name)) return std::nullopt;
  const std::string path = folder + "/" + std::string(name);
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from holding the
  // caller before fstat rejects it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st;
  // The size is checked before the buffer of that size is allocated.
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
