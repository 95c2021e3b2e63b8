// Mutexes whose use the compiler checks, for every library of the project. With clang's
// -Wthread-safety, a field marked GUARDED_BY(m) may only be touched while m is held, and a
// function marked REQUIRES(m) only called with it held; other compilers read the attributes as
// nothing.
//
//   platform::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void Bump() { platform::MutexLock lock(mutex_); ++count_; }  // any of the two mutexes
//   void BumpLocked() REQUIRES(mutex_) { ++count_; }
//
// A condition variable waits on a MutexLock through std::condition_variable_any; write the wait
// as a loop in the locked scope (`while (!ready_) changed_.wait(lock);`), so the analysis sees
// the fields read under the lock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define CORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CORVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) CORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) CORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS CORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

template <typename Native>
class CAPABILITY("mutex") BasicMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  Native mutex_;
};

using Mutex = BasicMutex<std::mutex>;
// A mutex the same thread may take again while it holds it.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a Mutex or RecursiveMutex for its scope; unlock and lock let a condition variable
// release it while it waits.
template <typename M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  M& mutex_;
  bool held_ = true;
};

}  // namespace platform
