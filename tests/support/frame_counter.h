// A receiver that only counts the frames the session library delivers to it.
#pragma once

#include "vantrel/live_types.h"

#include <atomic>

namespace corvane::test {

class FrameCounter final : public _IStreamReceiver {
 public:
  void OnFrame(const LIVE_FRAME*) override { ++frames; }
  std::atomic<int> frames{0};
};

}  // namespace corvane::test
