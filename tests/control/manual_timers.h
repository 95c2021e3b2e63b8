// Window timers on a clock that the test moves by hand: each due tick is delivered as WM_TIMER
// to its window, in time order, while the clock advances.
#pragma once

#include "platform/messages.h"
#include "window_timers.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace controltest {

class ManualTimers final : public WindowTimers {
 public:
  struct Timer {
    platform::HWND window;
    std::uintptr_t id;
    platform::UINT period;
    std::int64_t due;
  };

  std::uintptr_t Set(platform::HWND window, std::uintptr_t id, platform::UINT periodMs) override {
    for (Timer& t : timers_) {
      if (t.window == window && t.id == id) {
        t.period = periodMs;
        t.due = now_ + periodMs;
        return id;
      }
    }
    timers_.push_back({window, id, periodMs, now_ + periodMs});
    return id;
  }
  bool Kill(platform::HWND window, std::uintptr_t id) override {
    return std::erase_if(timers_, [&](const Timer& t) { return t.window == window && t.id == id; }) > 0;
  }

  // Moves the clock by `ms`; `tick` handles each due WM_TIMER (and may set or kill timers).
  void Advance(std::int64_t ms, const std::function<void(platform::HWND, std::uintptr_t)>& tick) {
    const std::int64_t end = now_ + ms;
    for (;;) {
      Timer* next = nullptr;
      for (Timer& t : timers_) {
        if (t.due <= end && (next == nullptr || t.due < next->due)) next = &t;
      }
      if (next == nullptr) break;
      now_ = next->due;
      next->due += next->period;
      tick(next->window, next->id);
    }
    now_ = end;
  }

  std::int64_t now() const { return now_; }
  // The period of a running timer, 0 when it does not run.
  platform::UINT PeriodOf(std::uintptr_t id) const {
    for (const Timer& t : timers_) {
      if (t.id == id) return t.period;
    }
    return 0;
  }

 private:
  std::int64_t now_ = 0;
  std::vector<Timer> timers_;
};

}  // namespace controltest
