// Names of snapshot files: the local time as YYYYMMDD-HHMMSS, then ".jpg", or "(n).jpg" for the
// n-th further snapshot of the same second.
#pragma once

#include <ctime>
#include <optional>
#include <string>

std::string SnapshotFileName(std::time_t when, int index);
// The first name in folder for which nothing (file or directory) exists; nullopt when every
// candidate up to a bound is taken.
std::optional<std::string> NextSnapshotPath(const std::string& folder, std::time_t when);
