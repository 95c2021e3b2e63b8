// Camera names are looked up so that a Disconnect never waits for the resolver: a stalled
// lookup ends the connect at once, on both the waiting and the asynchronous connect path, and
// a lookup that answers leads to the address it gave.
#include "manager/host_lookup.h"
#include "vantrel/vantrel.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A resolver that stalls until released, as one whose server never answers; and knows one name.
struct StallingResolver {
  // The mutex guards entered and released. changed is notified on both, waking WaitEntered when a
  // lookup arrives and waking stalled lookups when Release is called.
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;

  // Resolve is installed as a plain function pointer, so its state lives in this function-local
  // static, which the fixture and the tests share.
  static StallingResolver& Get() {
    static StallingResolver resolver;
    return resolver;
  }
  // camera.answers.example resolves to 127.0.0.1. Any name other than camera.stalls.example fails
  // at once. The stalling name blocks until Release and then fails as well.
  static bool Resolve(const std::string& host, in_addr& address) {
    if (host == "camera.answers.example") return inet_pton(AF_INET, "127.0.0.1", &address) == 1;
    if (host != "camera.stalls.example") return false;
    StallingResolver& self = Get();
    std::unique_lock lock(self.mutex);
    ++self.entered;
    self.changed.notify_all();
    self.changed.wait(lock, [&] { return self.released; });
    return false;
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mutex);
    // Gives up with false after 5 seconds, so a connect that never reaches the resolver fails the
    // assertion instead of hanging the test.
    return changed.wait_for(lock, 5s, [&] { return entered >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class HostLookupConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
    {
      // Reset the resolver before installing it: released is still true from the previous test's
      // TearDown and would let stalled lookups return at once.
      StallingResolver& resolver = StallingResolver::Get();
      std::lock_guard lock(resolver.mutex);
      resolver.entered = 0;
      resolver.released = false;
    }
    HostLookup::SetResolver(&StallingResolver::Resolve);
    ASSERT_EQ(manager_.Initialize(2, 2), 1);
  }
  // Release comes first so that lookups still blocked in the resolver can end. The resolver is
  // removed only after Destroy.
  void TearDown() override {
    StallingResolver::Get().Release();
    manager_.Destroy();
    HostLookup::SetResolver(nullptr);
  }
  // channel defaults to 0, the channel that Disconnect(0) and GetLastConnectError(0) look at.
  int Connect(const char* server, unsigned short port, int async, unsigned long channel = 0) {
    return manager_.Connect(server, port, channel, nullptr, nullptr, "", "", LIVE_METHOD_TCP,
                            async, 0);
  }
  CVantrel manager_;
};

// A port on 127.0.0.1 where nothing listens.
unsigned short ClosedPort() {
  // Binding port 0 lets the system pick a free loopback port. getsockname reads it back, and
  // closing the socket leaves nothing listening there.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(HostLookupConcurrencyTest, ADisconnectEndsAConnectWaitingForItsLookupAtOnce) {
  struct Case {
    const char* name;
    int async;
  };
  const Case cases[] = {{"waiting connect", 0}, {"asynchronous connect", 1}};
  StallingResolver& resolver = StallingResolver::Get();
  int stalled = 0;
  // entered only grows within a test: the first case waits for one entry and the second for two,
  // since the first lookup is never released before the loop ends.
  for (const Case& c : cases) {
    auto connect = std::async(std::launch::async, [&] { return Connect("camera.stalls.example/live", 554, c.async); });
    ASSERT_TRUE(resolver.WaitEntered(++stalled)) << c.name;
    // Timed from Disconnect while the lookup stays blocked. The connect must return 0 well inside
    // 500 ms, with its reason recorded.
    const auto start = std::chrono::steady_clock::now();
    manager_.Disconnect(0);
    ASSERT_EQ(connect.wait_for(1s), std::future_status::ready) << c.name << ": still waiting";
    EXPECT_EQ(connect.get(), 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << c.name;
    EXPECT_EQ(manager_.GetLastConnectError(0), "disconnected while connecting") << c.name;
  }
  // The stalled lookups end when the resolver does; nothing waits for them meanwhile.
  resolver.Release();
}

TEST_F(HostLookupConcurrencyTest, DestroyEndsAConnectWaitingForItsLookup) {
  auto connect = std::async(std::launch::async, [&] { return Connect("camera.stalls.example/live", 554, 0, 1); });
  ASSERT_TRUE(StallingResolver::Get().WaitEntered(1));
  const auto start = std::chrono::steady_clock::now();
  // Destroy runs on another thread while this one checks that the stalled connect on channel 1
  // returns within a second.
  std::thread destroyer([this] { manager_.Destroy(); });
  ASSERT_EQ(connect.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(connect.get(), 0);
  destroyer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HostLookupConcurrencyTest, ALookupThatAnswersLeadsToItsAddress) {
  struct Case {
    const char* server;
    const char* error;
  };
  const unsigned short port = ClosedPort();
  const Case cases[] = {
      // Resolved to 127.0.0.1, where the port is closed: the connect itself fails.
      {"camera.answers.example/live", "connection refused"},
      {"127.0.0.1/live", "connection refused"},
      {"camera.unknown.example/live", "host not found: camera.unknown.example"},
  };
  // Each case expects Connect to return 0 and the last error to contain the case's text. The
  // unknown name fails in the resolver, while the other two reach the closed port.
  for (const Case& c : cases) {
    EXPECT_EQ(Connect(c.server, port, 0), 0) << c.server;
    EXPECT_NE(manager_.GetLastConnectError(0).find(c.error), std::string::npos)
        << c.server << ": " << manager_.GetLastConnectError(0);
  }
}

}  // namespace
