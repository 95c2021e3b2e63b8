/*
 * Every caller gets the one process-wide mutex, built on first use.
 */
#include "device_lock.h"

namespace platform {

std::mutex& AudioDeviceLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace platform
