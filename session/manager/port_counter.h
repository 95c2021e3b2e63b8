// The next local RTP port, shared by every process that loads the library. It lives in the
// shared-memory block "VantrelMem" (8 bytes: next port u16 in host order, 2 unused bytes, the
// creator's process id u32) and is changed only under the named lock "Vantrel", which the system
// releases when its holder dies.
#pragma once

#include "platform/process_lock.h"

#include <cstdint>
#include <memory>
#include <string>

class PortCounter {
 public:
  static constexpr std::uint16_t kFirstPort = 8000;
  static constexpr std::size_t kBlockSize = 8;

  // Opens (or creates) the shared block under the lock: an existing block supplies the value to
  // the process-wide copy; a new one receives that copy and this process's id.
  explicit PortCounter(const std::string& lockName = "Vantrel",
                       const std::string& memoryName = "VantrelMem");

  // Holds the cross-process lock while it lives.
  class Guard {
   public:
    explicit Guard(PortCounter& counter) : counter_(counter) { counter_.lock_.lock(); }
    ~Guard() { counter_.lock_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    std::uint16_t Load() const { return counter_.LoadLocked(); }
    void Store(std::uint16_t port) { counter_.StoreLocked(port); }

   private:
    PortCounter& counter_;
  };

  std::uint32_t CreatorPid();
  bool shared() const { return memory_.valid(); }

 private:
  std::uint16_t LoadLocked() const;
  void StoreLocked(std::uint16_t port);

  platform::NamedLock lock_;
  mutable platform::SharedMemory memory_;
};
