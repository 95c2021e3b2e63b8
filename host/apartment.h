// The host's user-interface thread: the one thread that runs every method call, window
// message, timer, menu command and paint of all hosted controls.
//
// Usage:
//   Apartment ui;                         // starts the thread and its message queue
//   ui.Post([&] { control.Invoke(...); }); // from any thread; never blocks on the UI thread
//   ui.Stop();                            // runs what is queued, then ends the loop and joins
//
// The thread runs the platform message loop (GetMessage / DispatchMessage), so windows created
// on it get their posted messages and timers there. Work from network threads is kept in a
// queue of its own and announced by one thread message; a burst of posts costs one wake-up.
#pragma once

#include "platform/mutex.h"
#include "platform/win_types.h"

#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace corvane::host {

class Apartment {
 public:
  using Task = std::function<void()>;

  Apartment();
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  // False once the apartment has stopped; the task is then dropped without running.
  bool Post(Task task);
  void Stop();
  bool IsCurrentThread() const;
  platform::DWORD threadId() const { return threadId_; }

 private:
  void Run(std::promise<void>* started);
  void RunQueued();

  std::thread thread_;
  platform::DWORD threadId_ = 0;
  platform::Mutex mutex_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  bool wakePending_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace corvane::host
