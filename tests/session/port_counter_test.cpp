/*
 * Checks PortCounter, a port value kept in a named shared memory block and guarded by a named
 * lock. Guard takes the lock, and Load and Store act on the value while the lock is held. Names
 * builds names from the pid and unlinks them before and after each test, so every test starts with
 * a new block.
 */
#include "manager/port_counter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

struct Names {
  std::string lock, memory;
  explicit Names(const char* what) {
    lock = std::string("corvane-test-lock-") + what + "-" + std::to_string(getpid());
    memory = std::string("corvane-test-mem-") + what + "-" + std::to_string(getpid());
    // Unlinking first makes the counter below create the block rather than open a leftover one.
    platform::SharedMemory::Unlink(memory);
  }
  ~Names() {
    platform::SharedMemory::Unlink(memory);
    platform::SharedMemory::Unlink(lock);
  }
};

}  // namespace

TEST(PortCounter, NewBlockTakesTheProcessValueAndRecordsItsCreator) {
  Names existing("existing"), fresh("fresh");
  {
    // Opening an existing block makes its value the process's own copy.
    PortCounter first(existing.lock, existing.memory);
    PortCounter::Guard(first).Store(9100);
    PortCounter again(existing.lock, existing.memory);
  }
  // The new block starts with 9100, the value this process last read, not a fresh first port.
  PortCounter counter(fresh.lock, fresh.memory);
  ASSERT_TRUE(counter.shared());
  EXPECT_EQ(PortCounter::Guard(counter).Load(), 9100);
  EXPECT_EQ(counter.CreatorPid(), static_cast<std::uint32_t>(getpid()));
}

TEST(PortCounter, ValueIsSharedWithOtherProcesses) {
  Names n("shared");
  PortCounter counter(n.lock, n.memory);
  PortCounter::Guard(counter).Store(9000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PortCounter other(n.lock, n.memory);
    PortCounter::Guard guard(other);
    // The child exits 0 only if it saw the parent's 9000.
    const bool ok = guard.Load() == 9000;
    guard.Store(9002);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's own counter sees the child's 9002, so both processes use the same block.
  EXPECT_EQ(PortCounter::Guard(counter).Load(), 9002);
}

TEST(PortCounter, UnwrittenBlockGivesTheFirstPort) {
  Names n("zero");
  {
    platform::SharedMemory block(n.memory, PortCounter::kBlockSize);  // created, left zero
    ASSERT_TRUE(block.created());
  }
  PortCounter counter(n.lock, n.memory);
  // The value in an all-zero block counts as unwritten, so Load gives 8000 rather than 0.
  EXPECT_EQ(PortCounter::Guard(counter).Load(), 8000);
}
