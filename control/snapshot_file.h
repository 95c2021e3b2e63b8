// Snapshot files: their names (the rule in platform/snapshot_names.h, shared with the host that
// serves them) and their writing into the snapshot folder.
//
//   if (auto name = WriteSnapshotFile(folder, std::time(nullptr), jpeg)) tellPage(*name);
#pragma once

#include "platform/snapshot_names.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using platform::SnapshotFileName;

// The first name in folder for which nothing (file or directory) exists; nullopt when every
// candidate up to a bound is taken.
std::optional<std::string> NextSnapshotPath(const std::string& folder, std::time_t when);

// Writes jpeg as a new file under the first free name of `when` in folder and returns that name
// (without the folder). The file is created exclusively, so one made meanwhile by another
// process under the same name is never replaced (the next name is taken); a write cut short (a
// full disk) removes the file, so no damaged picture is left. nullopt when nothing was written.
std::optional<std::string> WriteSnapshotFile(const std::string& folder, std::time_t when,
                                             const std::vector<std::uint8_t>& jpeg);
