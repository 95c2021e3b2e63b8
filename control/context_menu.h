// The control's context menu with the enabled and checked states of the moment it opens.
#pragma once

#include "platform/window_backend.h"

#include <cstdint>
#include <vector>

// Command ids of the menu's items (WM_COMMAND to the control's window).
enum : platform::UINT {
  ID_ABOUT = 0x8000,
  ID_PLAY = 0x8001,
  ID_STOP = 0x8002,
  ID_FREEZE = 0x8003,
  ID_SNAPSHOT = 0x8004,
  ID_DRAW_YUV = 0x8005,
  ID_DRAW_RGB = 0x8006,
};

// connected and frozen: the receiver's flags; drawMode: the settings' value (0 YUV, 1 RGB,
// anything else checks neither).
std::vector<platform::MenuItem> BuildContextMenu(bool connected, bool frozen,
                                                 std::int32_t drawMode);
