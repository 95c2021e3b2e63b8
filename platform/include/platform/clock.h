// Time helpers the session code needs.
#pragma once

#include "platform/win_types.h"

#include <ctime>

namespace platform {

// Milliseconds since an arbitrary point (boot), wrapping at 2^32: callers compare ticks by
// unsigned difference.
DWORD GetTickCount();

// Seconds since 1970.
inline std::uint32_t UnixSeconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// Broken-down local time (thread safe).
std::tm LocalTime(std::time_t t);

}  // namespace platform
