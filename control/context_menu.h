// The control's context menu with the enabled and checked states of the moment it opens.
#pragma once

#include "platform/window_backend.h"

#include <cstdint>
#include <vector>

// connected and frozen: the receiver's flags; drawMode: the settings' value (0 YUV, 1 RGB,
// anything else checks neither).
std::vector<platform::MenuItem> BuildContextMenu(bool connected, bool frozen,
                                                 std::int32_t drawMode);
