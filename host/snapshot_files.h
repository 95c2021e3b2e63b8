// Snapshot files as the page may fetch them from the host: only a name the control gives its
// snapshots ("YYYYMMDD-HHMMSS.jpg" or "YYYYMMDD-HHMMSS(n).jpg"), only from the snapshot folder,
// only a regular file of a bounded size. A name is checked whole, so no path reaches the disk.
//
//   if (auto jpeg = ReadSnapshot(platform::SnapshotFolder(), name)) send(*jpeg);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::host {

// Far above a JPEG of the largest camera picture.
inline constexpr std::size_t kMaxSnapshotBytes = 32u << 20;

bool IsSnapshotFileName(std::string_view name);

// The file's bytes; nullopt when the name is not a snapshot's, the file is missing, is not a
// regular file (a directory, a symbolic link) or is larger than kMaxSnapshotBytes.
std::optional<std::string> ReadSnapshot(const std::string& folder, std::string_view name);

}  // namespace corvane::host
