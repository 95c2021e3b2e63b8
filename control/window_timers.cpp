#include "window_timers.h"

#include "platform/messages.h"

namespace {

class PlatformTimers final : public WindowTimers {
 public:
  std::uintptr_t Set(platform::HWND window, std::uintptr_t id, platform::UINT periodMs) override {
    return platform::SetTimer(window, id, periodMs);
  }
  bool Kill(platform::HWND window, std::uintptr_t id) override {
    return platform::KillTimer(window, id) != 0;
  }
};

}  // namespace

WindowTimers& PlatformWindowTimers() {
  static PlatformTimers timers;
  return timers;
}
