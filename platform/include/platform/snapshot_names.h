// Names of snapshot files, one rule for the control that writes them and the host that serves
// them: the local time of the snapshot as YYYYMMDD-HHMMSS, then ".jpg" for the first of a second
// and "(n).jpg" (n = 1, 2, ...) for the further ones.
//
//   SnapshotFileName(t, 0)   -> "20090305-140309.jpg"
//   SnapshotFileName(t, 2)   -> "20090305-140309(2).jpg"
//   IsSnapshotFileName(name) -> whether name is one of those (nothing else: no path, no other file)
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// Snapshots of one second beyond which no further name is given (a bound, so that a search for
// a free name always ends; far more than a person can ask for).
inline constexpr int kMaxSnapshotsPerSecond = 10000;

std::string SnapshotFileName(std::time_t when, int index);
bool IsSnapshotFileName(std::string_view name);

}  // namespace platform
