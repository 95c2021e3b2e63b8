// A camera given by a name whose lookup never answers: stopping the live view (StopLive, a new
// StartLive, the receiver's end) returns at once while the connection worker waits for that
// lookup, and once the resolver answers at last nothing of the live view is left.
//
// The resolver is stalled where the library calls it: this program defines getaddrinfo, which
// the session library's calls reach before the C library's (the program's own symbols come
// first). One name stalls until the test lets it go, as when the name server never answers;
// every other name goes to the C library's getaddrinfo.
#include "stream_receiver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantrel/vantrel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kStalledName[] = "camera.stalls.example";

struct StalledResolver {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int inside = 0;
  bool released = false;

  static StalledResolver& Get() {
    static StalledResolver resolver;
    return resolver;
  }
  void Stall() {
    std::unique_lock lock(mutex);
    ++entered;
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    --inside;
    changed.notify_all();
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return entered >= count; });
  }
  // Lets every stalled lookup go and waits until they have all returned.
  bool ReleaseAll() {
    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    return changed.wait_for(lock, 10s, [&] { return inside == 0; });
  }
};

std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (node != nullptr && std::strcmp(node, kStalledName) == 0) {
    StalledResolver::Get().Stall();
    return EAI_AGAIN;
  }
  using Function = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next ? next(node, service, hints, result) : EAI_FAIL;
}

namespace {

TEST(StreamReceiverStalledLookupConcurrency, StoppingTheViewReturnsAtOnceAndLeavesNothing) {
  char pattern[] = "/tmp/corvane-lookup-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  setenv("VANTREL_LOG_ROOT", home.c_str(), 1);
  StalledResolver& resolver = StalledResolver::Get();
  {
    CVantrel session;
    ASSERT_EQ(session.Initialize(1, 1), 1);
    // A first lookup that answers, so that whatever the C library keeps open for lookups is
    // counted before.
    {
      addrinfo* result = nullptr;
      if (getaddrinfo("localhost", nullptr, nullptr, &result) == 0) freeaddrinfo(result);
    }
    const std::size_t threadsBefore = CountEntries("/proc/self/task");
    const std::size_t descriptorsBefore = CountEntries("/proc/self/fd");
    auto receiver = std::make_unique<CStreamReceiver>(&session, 0, nullptr, nullptr, nullptr, nullptr);
    struct Case {
      const char* name;
      std::function<void()> stop;
    };
    const Case cases[] = {
        {"StopLive", [&] { receiver->StopLive(); }},
        // A new Play, or a reconnection: StartLive stops the view first.
        {"StartLive to another camera", [&] {
           receiver->StartLive("127.0.0.1", 9, false, "", "");
           receiver->StopLive();
         }},
        {"the receiver's end", [&] { receiver.reset(); }},
    };
    int stalled = 0;
    for (const Case& c : cases) {
      ASSERT_TRUE(receiver->StartLive(std::string(kStalledName) + "/live", 554, false, "", ""))
          << c.name;
      ASSERT_TRUE(resolver.WaitEntered(++stalled)) << c.name << ": the lookup never started";
      const auto start = Clock::now();
      c.stop();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("stalled lookup: %-28s returned after %.3f s\n", c.name, seconds);
      EXPECT_LT(seconds, 1.0) << c.name;
      if (receiver) {
        EXPECT_FALSE(receiver->connected()) << c.name;
      }
    }
    // Meanwhile each lookup still waits for the resolver, on a thread of its own.
    const std::size_t threadsStalled = CountEntries("/proc/self/task");
    EXPECT_GE(threadsStalled, threadsBefore + 3);
    // The resolver answers at last: the lookups' threads end and nothing of the views stays.
    ASSERT_TRUE(resolver.ReleaseAll());
    const auto deadline = Clock::now() + 5s;
    std::size_t threads = CountEntries("/proc/self/task");
    std::size_t descriptors = CountEntries("/proc/self/fd");
    while ((threads > threadsBefore || descriptors > descriptorsBefore) && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      threads = CountEntries("/proc/self/task");
      descriptors = CountEntries("/proc/self/fd");
    }
    std::printf("stalled lookup: threads %zu -> %zu (%zu while stalled), descriptors %zu -> %zu\n",
                threadsBefore, threads, threadsStalled, descriptorsBefore, descriptors);
    EXPECT_LE(threads, threadsBefore);
    EXPECT_LE(descriptors, descriptorsBefore);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
