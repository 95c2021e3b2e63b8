// The window timers of the camera movement (repetition and the delayed stop), behind a face
// that tests replace to drive time by hand.
#pragma once

#include "platform/win_types.h"

#include <cstdint>

class WindowTimers {
 public:
  virtual ~WindowTimers() = default;
  // Starts or restarts timer `id` of `window` (WM_TIMER every `periodMs`); the timer's id, or 0.
  virtual std::uintptr_t Set(platform::HWND window, std::uintptr_t id, platform::UINT periodMs) = 0;
  virtual bool Kill(platform::HWND window, std::uintptr_t id) = 0;
};

// The platform's timers, produced when the window's queue is read.
WindowTimers& PlatformWindowTimers();
