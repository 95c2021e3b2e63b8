// The supervision of a manager's slots: a thread of its own makes a pass once a second over the
// slots that play. Per slot: the figures of the second before (published for GetVideoInfo), the
// keep-alive, the report of unanswered keep-alives, and the no-data rule (a slot that delivered
// nothing for 10 s is closed, so that its caller reconnects).
#pragma once

#include "manager/live_channel.h"
#include "sync/mutex.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CSupervision {
 public:
  // Has the slot's session closed by its completion thread.
  using CloseRequest = std::function<void(LiveChannel&)>;

  // managerLock is held through each pass; the manager's Close takes it too, so a pass never
  // looks at a slot while it is being closed.
  CSupervision(LiveChannel* slots, unsigned long count, vantrel::RecursiveMutex& managerLock,
               CloseRequest requestClose);
  ~CSupervision();  // stops the thread
  CSupervision(const CSupervision&) = delete;
  CSupervision& operator=(const CSupervision&) = delete;

  void Start();
  // Ends the thread at once, without waiting for the rest of its second.
  void Stop();

  // One pass. lastCheck: the time of the pass before (the no-data rule measures from it); set
  // to this pass's time.
  void Pass(long& lastCheck);

  // The figures of the slot's second before the last pass.
  void Figures(unsigned long channel, unsigned short* frames, unsigned long* bytes);
  // A closed slot shows 0 until its next session is counted.
  void ClearFigures(unsigned long channel);

 private:
  void Run();
  void Supervise(unsigned long channel, LiveChannel& slot, long lastCheck) REQUIRES(managerLock_);

  LiveChannel* const slots_;
  const unsigned long count_;
  vantrel::RecursiveMutex& managerLock_;
  const CloseRequest requestClose_;
  // Published figures; taken after the manager lock, never before it.
  vantrel::Mutex figuresMutex_;
  std::unique_ptr<std::uint16_t[]> framesPerSecond_ GUARDED_BY(figuresMutex_);
  std::unique_ptr<std::uint32_t[]> bytesPerSecond_ GUARDED_BY(figuresMutex_);

  vantrel::Mutex wakeMutex_;
  std::condition_variable_any wake_;
  bool stopping_ GUARDED_BY(wakeMutex_) = false;
  std::thread thread_;
};
