#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

std::string ShmName(const std::string& name) { return name.starts_with('/') ? name : "/" + name; }

}  // namespace

NamedLock::NamedLock(const std::string& name) {
  const std::string path = ShmName(name + ".lock");
  fd_ = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Access for everybody, as the lock is shared by every user's processes on the machine.
  if (fd_ >= 0) (void)fchmod(fd_, 0666);
}

NamedLock::~NamedLock() {
  if (fd_ >= 0) close(fd_);
}

void NamedLock::lock() {
  threads_.lock();
  if (fd_ < 0) return;
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void NamedLock::unlock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
  threads_.unlock();
}

SharedMemory::SharedMemory(const std::string& name, std::size_t size) : size_(size) {
  const std::string path = ShmName(name);
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    created_ = true;
    (void)fchmod(fd, 0666);
  } else if (errno == EEXIST) {
    fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) return;
  struct stat st {};
  // A block left shorter than expected (a creator that died before sizing it) is grown, so that
  // mapping it never faults.
  if (fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    close(fd);
    return;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p != MAP_FAILED) data_ = p;
}

SharedMemory::~SharedMemory() {
  if (data_) munmap(data_, size_);
}

void SharedMemory::Unlink(const std::string& name) {
  shm_unlink(ShmName(name).c_str());
  shm_unlink(ShmName(name + ".lock").c_str());
}

}  // namespace platform
