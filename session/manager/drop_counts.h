// Units a slot's depacketisers dropped in the current session, counted by media kind and reason
// (the depacketisers' static texts), so that a stream that never plays leaves its cause in the
// log and in the figures. Fixed storage: counting allocates nothing.
#pragma once

#include "vantrel/live_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class DropCounts {
 public:
  // Distinct (kind, reason) pairs kept, more than the depacketisers have; a pair past them is
  // not counted.
  static constexpr std::size_t kMaxReasons = 32;

  struct Entry {
    LIVE_CODEC kind = LIVE_CODEC_PCM;
    const char* reason = nullptr;
    std::uint64_t count = 0;
  };

  // Counts one drop. True the first time the pair is seen: the caller logs it once.
  bool Count(LIVE_CODEC kind, const char* reason);

  std::span<const Entry> Entries() const { return {entries_.data(), used_}; }

 private:
  std::array<Entry, kMaxReasons> entries_{};
  std::size_t used_ = 0;
};
