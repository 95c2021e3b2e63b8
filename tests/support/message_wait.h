// Waits on the calling thread's message queue for a given message, with a time limit.
#pragma once

#include "platform/messages.h"

#include <chrono>

namespace testsupport {

inline bool WaitForMessage(platform::UINT message, platform::MSG* out, int timeoutMs = 20000) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (platform::PeekMessage(out, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (out->message == message) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    platform::WaitMessageFor(static_cast<platform::DWORD>(left));
  }
}

}  // namespace testsupport
