/*
 * Saves snapshot JPEGs under names from SnapshotFileName. NextSnapshotPath uses stat to find the
 * first index whose path does not exist yet. WriteSnapshotFile then creates that path exclusively.
 * If another process took the name in between, it probes again, up to kSnapshotNameAttempts times.
 */
#include "snapshot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

enum class CreateResult { Written, Exists, Failed };

CreateResult CreateWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // With O_EXCL, open fails with EEXIST when any entry already has the name. That is reported as
  // Exists, so the caller moves on to the next name. Every other error is Failed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried. A write that returns 0 counts as a failure, so
    // the loop cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed close also counts as a failed write. The partial file is then unlinked.
  if (close(fd) != 0) ok = false;
  if (!ok) (void)unlink(path.c_str());
  return ok ? CreateResult::Written : CreateResult::Failed;
}

// Names taken between the look and the creation before the snapshot is given up.
constexpr int kSnapshotNameAttempts = 8;

}  // namespace

std::optional<std::string> NextSnapshotPath(const std::string& folder, std::time_t when) {
  for (int i = 0; i < platform::kMaxSnapshotsPerSecond; ++i) {
    std::string path = folder + "/" + SnapshotFileName(when, i);
    struct stat st;
    // Any stat failure, not only a missing file, marks the name as free. The exclusive create
    // decides in the end.
    if (stat(path.c_str(), &st) != 0) return path;
  }
  return std::nullopt;
}

std::optional<std::string> WriteSnapshotFile(const std::string& folder, std::time_t when,
                                             const std::vector<std::uint8_t>& jpeg) {
  for (int attempt = 0; attempt < kSnapshotNameAttempts; ++attempt) {
    const auto path = NextSnapshotPath(folder, when);
    if (!path) return std::nullopt;
    switch (CreateWholeFile(*path, jpeg)) {
      case CreateResult::Exists: continue;
      case CreateResult::Failed: return std::nullopt;
      case CreateResult::Written: return path->substr(path->rfind('/') + 1);
    }
  }
  return std::nullopt;
}
