#include "media/frame_queue.h"

#include <chrono>
#include <utility>

namespace media {
namespace {

// Buffers handed back by the worker and kept for the next pushes: enough for the entries in
// flight between the receiving thread and the worker (the holdback keeps one or two queued).
constexpr std::size_t kMaxSpareBuffers = 4;
constexpr std::size_t kInitialSlots = 16;

}  // namespace

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CFrameQueue::CFrameQueue(std::size_t maxBytes) : maxBytes_(maxBytes), slots_(kInitialSlots) {
  spares_.reserve(kMaxSpareBuffers);
}

void CFrameQueue::Push(const LIVE_FRAME& frame) {
  const std::int64_t arrivalNs = SteadyNowNs();
  const std::size_t length = frame.length;
  FrameEntry entry;
  {
    platform::MutexLock lock(lock_);
    if (length > maxBytes_ || (length > 0 && !frame.data)) {
      ++dropped_;
      return;
    }
    if (!spares_.empty()) {
      entry.bytes = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  // The copy is made outside the lock: the worker is never held up by a large unit.
  entry.bytes.assign(frame.data, frame.data + length);
  entry.record = frame;
  entry.record.data = nullptr;
  entry.arrivalNs = arrivalNs;

  bool ready = false;
  {
    platform::MutexLock lock(lock_);
    while (count_ > 0 && bytes_ + length > maxBytes_) {
      FrameEntry oldest;
      PopFrontLocked(oldest);
      KeepSpareLocked(oldest.bytes);
      ++dropped_;
    }
    PushLocked(entry);
    ready = count_ >= wakeAt_;
  }
  if (ready) wake_.notify_one();
}

void CFrameQueue::PushLocked(FrameEntry& entry) {
  if (count_ == slots_.size()) {
    std::vector<FrameEntry> grown(slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i)
      grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(grown);
    head_ = 0;
  }
  FrameEntry& slot = slots_[(head_ + count_) % slots_.size()];
  slot.record = entry.record;
  slot.arrivalNs = entry.arrivalNs;
  slot.bytes.swap(entry.bytes);
  bytes_ += slot.bytes.size();
  ++count_;
}

void CFrameQueue::PopFrontLocked(FrameEntry& out) {
  FrameEntry& slot = slots_[head_];
  out.record = slot.record;
  out.arrivalNs = slot.arrivalNs;
  out.bytes = std::move(slot.bytes);
  slot.bytes = {};
  bytes_ -= out.bytes.size();
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void CFrameQueue::KeepSpareLocked(std::vector<std::uint8_t>& buffer) {
  if (buffer.capacity() > 0 && spares_.size() < kMaxSpareBuffers) {
    buffer.clear();
    spares_.push_back(std::move(buffer));
  }
  buffer = {};
}

bool CFrameQueue::TakeWithSuccessor(FrameEntry& out) {
  platform::MutexLock lock(lock_);
  if (count_ < 2) return false;
  KeepSpareLocked(out.bytes);
  PopFrontLocked(out);
  return true;
}

void CFrameQueue::Clear() {
  platform::MutexLock lock(lock_);
  while (count_ > 0) {
    FrameEntry entry;
    PopFrontLocked(entry);
    KeepSpareLocked(entry.bytes);
  }
}

bool CFrameQueue::WaitForFirst(FrameEntry& out) {
  platform::MutexLock lock(lock_);
  wakeAt_ = 1;
  while (!stop_ && count_ < 1) wake_.wait(lock);
  wakeAt_ = 2;
  if (count_ == 0) return false;
  const FrameEntry& front = slots_[head_];
  out.record = front.record;
  out.arrivalNs = front.arrivalNs;
  out.bytes.assign(front.bytes.begin(), front.bytes.end());
  return true;
}

bool CFrameQueue::CopyLoneEntry(FrameEntry& out, bool (*wanted)(const LIVE_FRAME& record)) {
  platform::MutexLock lock(lock_);
  if (count_ != 1 || !wanted(slots_[head_].record)) return false;
  const FrameEntry& front = slots_[head_];
  out.record = front.record;
  out.arrivalNs = front.arrivalNs;
  out.bytes.assign(front.bytes.begin(), front.bytes.end());
  return true;
}

bool CFrameQueue::WaitForWork() {
  platform::MutexLock lock(lock_);
  while (!stop_ && count_ < 2) wake_.wait(lock);
  return !stop_;
}

void CFrameQueue::RequestStop() {
  {
    platform::MutexLock lock(lock_);
    stop_ = true;
  }
  wake_.notify_all();
}

void CFrameQueue::ResetStop() {
  platform::MutexLock lock(lock_);
  stop_ = false;
}

bool CFrameQueue::StopRequested() const {
  platform::MutexLock lock(lock_);
  return stop_;
}

bool CFrameQueue::WaitForStop(unsigned ms) {
  platform::MutexLock lock(lock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_) {
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return stop_;
}

std::size_t CFrameQueue::Size() const {
  platform::MutexLock lock(lock_);
  return count_;
}

std::size_t CFrameQueue::QueuedBytes() const {
  platform::MutexLock lock(lock_);
  return bytes_;
}

std::uint64_t CFrameQueue::DroppedCount() const {
  platform::MutexLock lock(lock_);
  return dropped_;
}

}  // namespace media
