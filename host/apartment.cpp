#include "apartment.h"

#include "platform/messages.h"

namespace corvane::host {
namespace {
// A thread message (no window) in the application range: queued tasks are waiting.
constexpr platform::UINT kTasksWaiting = 0x8000 + 0x100;
}  // namespace

Apartment::Apartment() {
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] { Run(&started); });
  ready.wait();
}

Apartment::~Apartment() { Stop(); }

bool Apartment::Post(Task task) {
  bool wake = false;
  {
    platform::MutexLock lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (wake) platform::PostThreadMessage(threadId_, kTasksWaiting, 0, 0);
  return true;
}

void Apartment::Stop() {
  {
    platform::MutexLock lock(mutex_);
    if (stopping_) {
      // Already stopping: only the first caller joins.
    } else {
      stopping_ = true;
      tasks_.push_back([] { platform::PostQuitMessage(0); });
      if (!wakePending_) {
        wakePending_ = true;
        platform::PostThreadMessage(threadId_, kTasksWaiting, 0, 0);
      }
    }
  }
  if (thread_.joinable() && !IsCurrentThread()) thread_.join();
}

bool Apartment::IsCurrentThread() const { return platform::GetCurrentThreadId() == threadId_; }

void Apartment::Run(std::promise<void>* started) {
  platform::EnsureMessageQueue();
  threadId_ = platform::GetCurrentThreadId();
  started->set_value();
  platform::MSG msg;
  while (platform::GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kTasksWaiting) {
      RunQueued();
    } else {
      platform::DispatchMessage(&msg);
    }
  }
  // Tasks posted before Stop() but after the quit message was taken are dropped here, on the
  // thread that owns what they refer to.
  std::deque<Task> rest;
  {
    platform::MutexLock lock(mutex_);
    rest.swap(tasks_);
  }
}

void Apartment::RunQueued() {
  std::deque<Task> batch;
  {
    platform::MutexLock lock(mutex_);
    batch.swap(tasks_);
    wakePending_ = false;
  }
  for (auto& task : batch) task();
}

}  // namespace corvane::host
