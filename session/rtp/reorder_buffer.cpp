#include "rtp/reorder_buffer.h"

ReorderBuffer::ReorderBuffer(std::size_t slotBytes) {
  for (Slot& slot : slots_) slot.bytes.reserve(slotBytes);
}

ReorderBuffer::Clock::time_point ReorderBuffer::Deadline() const {
  const Slot* oldest = nullptr;
  for (const Slot& slot : slots_) {
    if (slot.used && (!oldest || slot.arrival < oldest->arrival)) oldest = &slot;
  }
  return oldest ? oldest->arrival + kReorderWait : Clock::time_point{};
}

void ReorderBuffer::Reset() {
  for (Slot& slot : slots_) slot.used = false;
  started_ = false;
}

std::size_t ReorderBuffer::Held() const {
  std::size_t held = 0;
  for (const Slot& slot : slots_) held += slot.used ? 1 : 0;
  return held;
}

ReorderBuffer::Slot* ReorderBuffer::Find(std::uint16_t sequence) {
  for (Slot& slot : slots_) {
    if (slot.used && slot.sequence == sequence) return &slot;
  }
  return nullptr;
}

// The held packet nearest after the expected sequence number (modulo 2^16).
ReorderBuffer::Slot* ReorderBuffer::Lowest() {
  Slot* lowest = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.used) continue;
    const auto ahead = static_cast<std::uint16_t>(slot.sequence - expected_);
    if (!lowest || ahead < static_cast<std::uint16_t>(lowest->sequence - expected_)) lowest = &slot;
  }
  return lowest;
}
