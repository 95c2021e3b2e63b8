// The stream receiver's frame queue: the library's receiving threads append copies of the
// delivered units, the decode worker takes them from the front. It is also the worker's inbox
// for the stop request, so the worker sleeps on one condition until either arrives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mutex.h"
#include "vantrel/live_types.h"

namespace media {

// Queued bytes beyond this make room by dropping the oldest entries: a worker that stalls
// (a slow surface, a debugger) cannot make the queue take all memory.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;

// One queued unit: the whole record, whose data pointer is left null (bytes holds the copy).
struct FrameEntry {
  LIVE_FRAME record{};
  std::vector<std::uint8_t> bytes;
  // Steady clock (nanoseconds) when the library handed the unit over: the start of the
  // picture's latency, carried to the page with the picture.
  std::int64_t arrivalNs = 0;
};

// The clock of FrameEntry::arrivalNs and of the picture latency measured against it.
std::int64_t SteadyNowNs();

class CFrameQueue {
 public:
  explicit CFrameQueue(std::size_t maxBytes = kMaxQueuedBytes);
  CFrameQueue(const CFrameQueue&) = delete;
  CFrameQueue& operator=(const CFrameQueue&) = delete;

  // Library threads: copies the record and its bytes and appends them; never waits for the
  // worker. The copy goes into a buffer the worker handed back, so steady streaming does not
  // allocate. A unit larger than the whole bound is dropped and counted.
  void Push(const LIVE_FRAME& frame);

  // Worker: when at least two entries are queued, moves the front one into `out` and returns
  // true (a unit is processed only once its successor has arrived). The buffer `out` held
  // before is kept for later pushes.
  bool TakeWithSuccessor(FrameEntry& out);

  // Removes every entry (the worker's stale flush, and StopLive after the worker ended).
  void Clear();

  // Worker: waits until two entries are queued or a stop is requested. False when a stop is
  // requested (also when it was requested before the call).
  bool WaitForWork();
  // Worker, before its first unit: waits until one entry is queued and copies it into `out`,
  // leaving it queued (it is processed once its successor has arrived, as every unit). False
  // when a stop is requested while nothing is queued.
  bool WaitForFirst(FrameEntry& out);
  // Worker: when exactly one entry is queued (the worker is about to wait for its successor)
  // and `wanted` says yes to its record, copies it into `out`, leaving it queued.
  bool CopyLoneEntry(FrameEntry& out, bool (*wanted)(const LIVE_FRAME& record));

  // Wakes the worker from WaitForWork and WaitForStop and keeps it from waiting again until
  // ResetStop. Any thread.
  void RequestStop();
  void ResetStop();
  bool StopRequested() const;
  // Waits up to `ms` milliseconds for a stop request; true when one came.
  bool WaitForStop(unsigned ms);

  std::size_t Size() const;
  std::size_t QueuedBytes() const;
  // Units dropped to keep within the bound since construction.
  std::uint64_t DroppedCount() const;

 private:
  void PushLocked(FrameEntry& entry) REQUIRES(lock_);
  void PopFrontLocked(FrameEntry& out) REQUIRES(lock_);
  void KeepSpareLocked(std::vector<std::uint8_t>& buffer) REQUIRES(lock_);

  const std::size_t maxBytes_;
  mutable platform::Mutex lock_;
  std::condition_variable_any wake_;
  // A ring over slots_ (grows by doubling, never shrinks): head_ is the front, count_ entries.
  std::vector<FrameEntry> slots_ GUARDED_BY(lock_);
  std::size_t head_ GUARDED_BY(lock_) = 0;
  std::size_t count_ GUARDED_BY(lock_) = 0;
  std::size_t bytes_ GUARDED_BY(lock_) = 0;
  // Push wakes the worker once this many entries are queued (1 while it waits for its first).
  std::size_t wakeAt_ GUARDED_BY(lock_) = 2;
  std::uint64_t dropped_ GUARDED_BY(lock_) = 0;
  bool stop_ GUARDED_BY(lock_) = false;
  std::vector<std::vector<std::uint8_t>> spares_ GUARDED_BY(lock_);  // buffers for Push
};

}  // namespace media
