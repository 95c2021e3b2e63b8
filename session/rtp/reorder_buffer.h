// The reorder buffer of a UDP session's video: a packet that comes before the one expected (a
// gap in the sequence numbers) waits until the gap fills, at most kReorderPackets packets or
// kReorderWait, whichever comes first; then the gap is given up and the held packets go on in
// order. A packet behind the released sequence comes too late and is refused (counted by the
// caller), as is a duplicate. Packets are copied into fixed slots whose storage is reused: no
// allocation per packet: the slots are reserved up front for packets of slotBytes, and a slot
// that meets a larger packet grows once and keeps its size.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr std::size_t kReorderPackets = 8;
constexpr std::chrono::milliseconds kReorderWait{50};

class ReorderBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReorderBuffer(std::size_t slotBytes = 0);

  // Calls deliver(bytes) for every packet that is now in order: this one and any held ones it
  // completes, or held ones whose wait ended. False when the packet was refused (late or a
  // duplicate); deliver is not called for it.
  template <typename Deliver>
  bool Push(std::uint16_t sequence, std::span<const std::uint8_t> bytes, Clock::time_point now,
            Deliver&& deliver);

  // Held packets whose wait ended by `now` go on (with the ones they complete); for the timer
  // that runs when no further packet comes.
  template <typename Deliver>
  void Flush(Clock::time_point now, Deliver&& deliver);
  // When the oldest held packet's wait ends; the epoch when nothing is held.
  Clock::time_point Deadline() const;

  // Packets refused so far: behind the released sequence, and copies of one held or released.
  std::uint64_t Late() const { return late_; }
  std::uint64_t Duplicates() const { return duplicates_; }

  // Held packets are dropped and the next packet starts the sequence (a new session).
  void Reset();
  std::size_t Held() const;

 private:
  struct Slot {
    bool used = false;
    std::uint16_t sequence = 0;
    Clock::time_point arrival{};
    std::vector<std::uint8_t> bytes;
  };

  Slot* Find(std::uint16_t sequence);
  Slot* Lowest();
  template <typename Deliver>
  void DrainInOrder(Deliver& deliver);
  template <typename Deliver>
  void ReleaseLowest(Deliver& deliver);

  std::array<Slot, kReorderPackets> slots_;
  bool started_ = false;
  std::uint16_t expected_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t duplicates_ = 0;
};

// A jump of more than this many sequence numbers, either way, is a new start of the source
// rather than reordering: what is held goes on, and counting starts again.
constexpr int kReorderRestartDistance = 3000;

template <typename Deliver>
void ReorderBuffer::DrainInOrder(Deliver& deliver) {
  while (Slot* next = Find(expected_)) {
    next->used = false;
    ++expected_;
    deliver(std::span<const std::uint8_t>(next->bytes));
  }
}

template <typename Deliver>
void ReorderBuffer::ReleaseLowest(Deliver& deliver) {
  Slot* lowest = Lowest();
  if (!lowest) return;
  expected_ = lowest->sequence;  // the gap before it is given up
  DrainInOrder(deliver);
}

template <typename Deliver>
bool ReorderBuffer::Push(std::uint16_t sequence, std::span<const std::uint8_t> bytes,
                         Clock::time_point now, Deliver&& deliver) {
  if (!started_) {
    started_ = true;
    expected_ = sequence;
  }
  const int distance = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - expected_));
  if (distance > kReorderRestartDistance || distance < -kReorderRestartDistance) {
    while (Held() > 0) ReleaseLowest(deliver);
    expected_ = sequence;
  } else if (distance == -1) {
    ++duplicates_;  // the one released last, again
    return false;
  } else if (distance < 0) {
    ++late_;  // too late: the sequence went on without it
    return false;
  }
  bool accepted = true;
  if (sequence == expected_) {
    ++expected_;
    deliver(bytes);
    DrainInOrder(deliver);
  } else if (Find(sequence)) {
    accepted = false;  // a duplicate of one held
    ++duplicates_;
  } else {
    if (Held() == slots_.size()) ReleaseLowest(deliver);
    for (Slot& slot : slots_) {
      if (slot.used) continue;
      slot.used = true;
      slot.sequence = sequence;
      slot.arrival = now;
      slot.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
  }
  // A gap that waited long enough, or a full buffer, is given up.
  for (Slot* lowest = Lowest(); lowest && Held() == slots_.size(); lowest = Lowest()) {
    ReleaseLowest(deliver);
  }
  Flush(now, deliver);
  return accepted;
}

template <typename Deliver>
void ReorderBuffer::Flush(Clock::time_point now, Deliver&& deliver) {
  // Once the packet held longest has waited its time, the gaps before it are given up: what is
  // held goes on in order up to and including it.
  for (Slot* lowest = Lowest(); lowest && now >= Deadline(); lowest = Lowest()) {
    ReleaseLowest(deliver);
  }
}
