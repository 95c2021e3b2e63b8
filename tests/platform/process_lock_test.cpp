#include "platform/process_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace platform;

namespace {

std::string UniqueName(const char* what) {
  return std::string("corvane-test-") + what + "-" + std::to_string(getpid());
}

}  // namespace

TEST(NamedLock, ADeadHolderDoesNotBlockOthers) {
  const std::string name = UniqueName("dead");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedLock lock(name);
    lock.lock();
    (void)!write(ready[1], "x", 1);
    _exit(0);  // dies holding the lock
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  NamedLock lock(name);
  ASSERT_TRUE(lock.valid());
  lock.lock();  // would hang if the dead holder kept it
  lock.unlock();
  close(ready[0]);
  close(ready[1]);
  SharedMemory::Unlink(name);
}

TEST(NamedLockConcurrency, ExcludesThreadsAndOtherHandlesOfTheSameName) {
  const std::string name = UniqueName("threads");
  NamedLock a(name), b(name);
  std::atomic<int> inside{0};  // atomic: the sanitizer cannot see the exclusion flock gives
  std::atomic<int> overlaps{0};
  auto work = [&](NamedLock& lock) {
    for (int i = 0; i < 500; ++i) {
      lock.lock();
      if (++inside != 1) ++overlaps;
      --inside;
      lock.unlock();
    }
  };
  std::thread t1(work, std::ref(a)), t2(work, std::ref(a)), t3(work, std::ref(b));
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(overlaps.load(), 0);
  SharedMemory::Unlink(name);
}

TEST(SharedMemory, SecondOpenSeesTheFirstOnesBytes) {
  const std::string name = UniqueName("mem");
  SharedMemory::Unlink(name);
  SharedMemory first(name, 8);
  ASSERT_TRUE(first.valid());
  EXPECT_TRUE(first.created());
  EXPECT_EQ(std::memcmp(first.data(), "\0\0\0\0\0\0\0\0", 8), 0);
  std::memcpy(first.data(), "abcdefgh", 8);
  SharedMemory second(name, 8);
  ASSERT_TRUE(second.valid());
  EXPECT_FALSE(second.created());
  EXPECT_EQ(std::memcmp(second.data(), "abcdefgh", 8), 0);
  SharedMemory::Unlink(name);
}
