#include "snapshot_file.h"

#include "platform/clock.h"

#include <sys/stat.h>

namespace {
// More snapshots in one second than a person can ask for; a bound so the search always ends.
constexpr int kMaxSnapshotsPerSecond = 10000;
}  // namespace

std::string SnapshotFileName(std::time_t when, int index) {
  const std::tm local = platform::LocalTime(when);
  char stamp[128];
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) stamp[0] = '\0';
  return index == 0 ? std::string(stamp) + ".jpg"
                    : std::string(stamp) + "(" + std::to_string(index) + ").jpg";
}

std::optional<std::string> NextSnapshotPath(const std::string& folder, std::time_t when) {
  for (int i = 0; i < kMaxSnapshotsPerSecond; ++i) {
    std::string path = folder + "/" + SnapshotFileName(when, i);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path;
  }
  return std::nullopt;
}
