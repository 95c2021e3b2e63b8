#include "platform/messages.h"

#include "platform/clock.h"
#include "platform/window_backend.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  HWND window;
  std::uintptr_t id;
  std::chrono::milliseconds interval;
  Clock::time_point due;
};

class MessageQueue {
 public:
  explicit MessageQueue(DWORD threadId) : threadId_(threadId) {}

  DWORD threadId() const { return threadId_; }

  bool Post(const MSG& msg) {
    {
      std::lock_guard lock(mutex_);
      if (dead_) return false;
      posted_.push_back(msg);
    }
    cv_.notify_one();
    return true;
  }

  void Kill() {
    std::lock_guard lock(mutex_);
    dead_ = true;
    posted_.clear();
    timers_.clear();
  }

  // Takes (or copies) the first matching message. The wait ends at the deadline; with no
  // deadline it waits for ever.
  bool Take(MSG* out, HWND window, UINT minMsg, UINT maxMsg, bool remove, bool wait,
            Clock::time_point deadline, bool hasDeadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (!Matches(*it, window, minMsg, maxMsg)) continue;
        *out = *it;
        if (remove) posted_.erase(it);
        return true;
      }
      const auto now = Clock::now();
      Clock::time_point nextTimer = Clock::time_point::max();
      for (auto& t : timers_) {
        if (window != nullptr && t.window != window) continue;
        if (!InRange(WM_TIMER, minMsg, maxMsg)) continue;
        if (t.due <= now) {
          *out = MSG{t.window, WM_TIMER, t.id, 0, GetTickCount()};
          if (remove) t.due = now + t.interval;
          return true;
        }
        nextTimer = std::min(nextTimer, t.due);
      }
      if (!wait) return false;
      auto until = nextTimer;
      if (hasDeadline) until = std::min(until, deadline);
      if (hasDeadline && now >= deadline) return false;
      if (until == Clock::time_point::max()) {
        cv_.wait(lock);
      } else {
        cv_.wait_until(lock, until);
      }
    }
  }

  void SetTimer(HWND window, std::uintptr_t id, std::chrono::milliseconds interval) {
    {
      std::lock_guard lock(mutex_);
      for (auto& t : timers_) {
        if (t.window == window && t.id == id) {
          t.interval = interval;
          t.due = Clock::now() + interval;
          cv_.notify_one();
          return;
        }
      }
      timers_.push_back(Timer{window, id, interval, Clock::now() + interval});
    }
    cv_.notify_one();
  }

  bool KillTimer(HWND window, std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->window == window && it->id == id) {
        timers_.erase(it);
        return true;
      }
    }
    return false;
  }

  // A destroyed window's timers and the messages still posted to it go with it.
  void DropWindow(HWND window) {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [window](const Timer& t) { return t.window == window; });
    std::erase_if(posted_, [window](const MSG& m) { return m.hwnd == window; });
  }

 private:
  static bool InRange(UINT m, UINT minMsg, UINT maxMsg) {
    return (minMsg == 0 && maxMsg == 0) || (m >= minMsg && m <= maxMsg);
  }
  static bool Matches(const MSG& m, HWND window, UINT minMsg, UINT maxMsg) {
    if (m.message == WM_QUIT && window == nullptr) return true;
    if (window != nullptr && m.hwnd != window) return false;
    return InRange(m.message, minMsg, maxMsg);
  }

  const DWORD threadId_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MSG> posted_;
  std::vector<Timer> timers_;
  bool dead_ = false;
};

struct Window {
  WNDPROC procedure = nullptr;
  void* userData = nullptr;
  WindowBackend* backend = nullptr;
  std::shared_ptr<MessageQueue> queue;
};

// Process-wide tables. They outlive static destructors, as threads may still post while those
// run; they go only when this code is unloaded (ReleaseTables below).
struct Tables {
  std::mutex mutex;
  std::unordered_map<DWORD, std::weak_ptr<MessageQueue>> queues;
  std::unordered_map<std::uintptr_t, Window> windows;
  std::map<std::string, WNDPROC> classes;
  std::uintptr_t nextWindowId = 0x10000;
};

Tables* g_tables = nullptr;
std::once_flag g_tablesOnce;

Tables& tables() {
  std::call_once(g_tablesOnce, [] { g_tables = new Tables; });
  return *g_tables;
}

std::uintptr_t IdOf(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

// Owns the calling thread's queue; when the thread ends its queue dies and its windows go.
struct ThreadQueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueHolder() {
    queue->Kill();
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    t.queues.erase(queue->threadId());
    std::erase_if(t.windows, [this](const auto& kv) { return kv.second.queue == queue; });
  }
};

// The holder is released at thread exit through a thread-specific key rather than a
// thread_local with a destructor: pending thread_local destructors pin a shared library in
// memory, and the library that holds this code must unload while its caller's threads live.
pthread_key_t g_queueKey;
std::once_flag g_queueKeyOnce;
std::atomic<bool> g_queueKeyMade{false};
thread_local ThreadQueueHolder* tlsHolder = nullptr;

void ReleaseHolder(void* holder) { delete static_cast<ThreadQueueHolder*>(holder); }

// Runs after every other destructor of the module (the lowest priority runs last), when the
// module is unloaded or the process ends: threads that still hold a queue must not call back
// into unloaded code, and a module that is loaded again must not leak the tables.
__attribute__((destructor(101))) void ReleaseTables() {
  if (!g_tables) return;
  {
    // A thread that still owns a queue here (a host's main thread at process exit) keeps
    // everything as it is: the process is ending.
    std::lock_guard lock(g_tables->mutex);
    if (!g_tables->queues.empty()) return;
  }
  if (g_queueKeyMade) pthread_key_delete(g_queueKey);
  delete g_tables;
  g_tables = nullptr;
}

MessageQueue& CurrentQueue() {
  if (!tlsHolder) {
    std::call_once(g_queueKeyOnce, [] {
      pthread_key_create(&g_queueKey, ReleaseHolder);
      g_queueKeyMade = true;
    });
    auto* holder = new ThreadQueueHolder{std::make_shared<MessageQueue>(GetCurrentThreadId())};
    pthread_setspecific(g_queueKey, holder);
    tlsHolder = holder;
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    t.queues[holder->queue->threadId()] = holder->queue;
  }
  return *tlsHolder->queue;
}

std::shared_ptr<MessageQueue> QueueOfWindow(HWND window) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(IdOf(window));
  if (it == t.windows.end()) return nullptr;
  return it->second.queue;
}

}  // namespace

DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

void EnsureMessageQueue() { CurrentQueue(); }

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return 0;
  auto queue = QueueOfWindow(window);
  if (!queue) return 0;
  return queue->Post(MSG{window, message, wParam, lParam, GetTickCount()}) ? 1 : 0;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue;
  {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    auto it = t.queues.find(threadId);
    if (it != t.queues.end()) queue = it->second.lock();
  }
  if (!queue) return 0;
  return queue->Post(MSG{nullptr, message, wParam, lParam, GetTickCount()}) ? 1 : 0;
}

void PostQuitMessage(int exitCode) {
  CurrentQueue().Post(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, GetTickCount()});
}

int GetMessage(MSG* msg, HWND window, UINT minMessage, UINT maxMessage) {
  CurrentQueue().Take(msg, window, minMessage, maxMessage, true, true, {}, false);
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessage(MSG* msg, HWND window, UINT minMessage, UINT maxMessage, UINT removeFlags) {
  return CurrentQueue().Take(msg, window, minMessage, maxMessage, (removeFlags & PM_REMOVE) != 0,
                             false, {}, false)
             ? 1
             : 0;
}

BOOL WaitMessageFor(DWORD timeoutMs) {
  MSG msg;
  const bool forever = timeoutMs == INFINITE_WAIT;
  return CurrentQueue().Take(&msg, nullptr, 0, 0, false, true,
                             Clock::now() + std::chrono::milliseconds(timeoutMs), !forever)
             ? 1
             : 0;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WNDPROC procedure = nullptr;
  {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(IdOf(msg->hwnd));
    if (it == t.windows.end()) return 0;
    procedure = it->second.procedure;
  }
  return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL RegisterWindowClass(const char* className, WNDPROC procedure) {
  if (className == nullptr) return 0;
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.classes.emplace(className, procedure).second ? 1 : 0;
}

BOOL IsWindowClassRegistered(const char* className) {
  if (className == nullptr) return 0;
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.classes.count(className) ? 1 : 0;
}

BOOL UnregisterWindowClass(const char* className) {
  if (className == nullptr) return 0;
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.classes.erase(className) ? 1 : 0;
}

HWND CreateWindowEx(const char* className, void* userData, WindowBackend* backend) {
  if (className == nullptr) return nullptr;
  CurrentQueue();
  auto& t = tables();
  HWND window = nullptr;
  {
    std::lock_guard lock(t.mutex);
    auto cls = t.classes.find(className);
    if (cls == t.classes.end()) return nullptr;
    const std::uintptr_t id = t.nextWindowId++;
    t.windows.emplace(id, Window{cls->second, userData, backend, tlsHolder->queue});
    window = reinterpret_cast<HWND>(id);
  }
  // Outside the table lock: the backend may post or look the window up.
  if (backend) backend->Attached(window);
  return window;
}

BOOL DestroyWindow(HWND window) {
  std::shared_ptr<MessageQueue> queue;
  WindowBackend* backend = nullptr;
  {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(IdOf(window));
    if (it == t.windows.end()) return 0;
    queue = std::move(it->second.queue);
    backend = it->second.backend;
    t.windows.erase(it);
  }
  queue->DropWindow(window);
  if (backend) backend->Detached(window);
  return 1;
}

BOOL IsWindow(HWND window) { return QueueOfWindow(window) ? 1 : 0; }

DWORD GetWindowThreadId(HWND window) {
  auto queue = QueueOfWindow(window);
  return queue ? queue->threadId() : 0;
}

void* GetWindowUserData(HWND window) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(IdOf(window));
  return it == t.windows.end() ? nullptr : it->second.userData;
}

BOOL SetWindowUserData(HWND window, void* userData) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(IdOf(window));
  if (it == t.windows.end()) return 0;
  it->second.userData = userData;
  return 1;
}

WindowBackend* GetWindowBackend(HWND window) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(IdOf(window));
  return it == t.windows.end() ? nullptr : it->second.backend;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapseMs) {
  auto queue = QueueOfWindow(window);
  if (!queue || id == 0) return 0;
  queue->SetTimer(window, id, std::chrono::milliseconds(elapseMs == 0 ? 1 : elapseMs));
  return id;
}

BOOL KillTimer(HWND window, std::uintptr_t id) {
  auto queue = QueueOfWindow(window);
  return queue && queue->KillTimer(window, id) ? 1 : 0;
}

}  // namespace platform
