// Cross-process services: a named lock that the system releases when its holder dies, and a
// small named shared-memory block.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace platform {

// A lock shared by every process that opens the same name. It is an flock() on a file in
// /dev/shm, so a process that dies while holding it releases it. Threads of one process are
// serialised by an in-process mutex first, since flock does not exclude holders of the same
// open file.
class NamedLock {
 public:
  explicit NamedLock(const std::string& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool valid() const { return fd_ >= 0; }
  void lock();
  void unlock();

 private:
  std::mutex threads_;
  int fd_ = -1;
};

// A named POSIX shared-memory block of a fixed size, mapped for the object's life.
class SharedMemory {
 public:
  // Opens the block, creating it (zero-filled) when it does not exist. created() tells which.
  SharedMemory(const std::string& name, std::size_t size);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  bool valid() const { return data_ != nullptr; }
  bool created() const { return created_; }
  unsigned char* data() { return static_cast<unsigned char*>(data_); }
  std::size_t size() const { return size_; }

  // Removes the name (tests only; mappings stay valid).
  static void Unlink(const std::string& name);

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool created_ = false;
};

}  // namespace platform
