// Sessions that end badly: the server dies, falls silent, or the caller gives up while
// connecting; and many sessions in a row leave nothing behind.
#include "session_harness.h"
#include "support/child_process.h"
#include "support/message_wait.h"

#include "platform/messages.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;
using namespace platform;

namespace {

LRESULT NotifyProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestLogRoot();
    if (!IsWindowClassRegistered("FaultNotify")) RegisterWindowClass("FaultNotify", NotifyProc);
    window_ = CreateWindowEx("FaultNotify", nullptr);
    ASSERT_TRUE(camera_.Start());
    ASSERT_EQ(manager_.Initialize(1, 2), 1);
  }
  void TearDown() override {
    manager_.Destroy();
    DestroyWindow(window_);
  }
  int Connect(LIVE_CONNECTION_METHOD method) {
    return manager_.Connect("127.0.0.1/h264", camera_.port(), 0, &receiver_, window_, "", "",
                            method, 0, 0);
  }
  // The close reason of the session, once the window is told.
  long ClosedReason(int timeoutMs) {
    MSG msg;
    return WaitForMessage(LIVE_MSG_CLOSED, &msg, timeoutMs) ? msg.lParam : -1;
  }

  HWND window_ = nullptr;
  DemoCamera camera_;
  CollectingReceiver receiver_;
  CVantrel manager_;
};

// What each open descriptor of this process refers to ("socket:[123]", a path, ...), by number.
// The daily log is left out: while another process holds it, this one opens it at a later line,
// which is not a descriptor of a session.
std::map<int, std::string> DescribeDescriptors() {
  std::map<int, std::string> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string what = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
      if (what.find("/Log_TESK/Vantrel/") != std::string::npos) continue;
      fds[std::atoi(e->d_name)] = what;
    }
    closedir(d);
  }
  return fds;
}

int OpenDescriptors() { return static_cast<int>(DescribeDescriptors().size()); }

std::string NewDescriptors(const std::map<int, std::string>& before) {
  std::string out;
  for (const auto& [fd, what] : DescribeDescriptors()) {
    const auto it = before.find(fd);
    if (it == before.end() || it->second != what) out += std::to_string(fd) + " -> " + what + "\n";
  }
  return out;
}

}  // namespace

TEST_F(Faults, ServerKilledMidStreamClosesWithReasonDropped) {
  for (auto method : {LIVE_METHOD_UDP, LIVE_METHOD_TCP}) {
    DemoCamera camera;
    ASSERT_TRUE(camera.Start());
    CollectingReceiver receiver;
    ASSERT_EQ(manager_.Connect("127.0.0.1/h264", camera.port(), 0, &receiver, window_, "", "",
                               method, 0, 0),
              1);
    ASSERT_TRUE(receiver.WaitFor(LIVE_CODEC_H264, 5, 20s));
    camera.process().Kill();
    EXPECT_EQ(ClosedReason(20000), LIVE_CLOSE_DROPPED) << "method " << method;
  }
}

TEST_F(Faults, SilentServerIsClosedByTheNoDataRule) {
  ASSERT_EQ(Connect(LIVE_METHOD_TCP), 1);
  ASSERT_TRUE(receiver_.WaitFor(LIVE_CODEC_H264, 5, 20s));
  camera_.process().Signal(SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(ClosedReason(30000), LIVE_CLOSE_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 9s);
  camera_.process().Signal(SIGCONT);
}

TEST_F(Faults, DisconnectDuringConnectReturnsPromptly) {
  camera_.process().Signal(SIGSTOP);  // TCP still connects (the kernel accepts), RTSP gets no answer
  auto connect = std::async(std::launch::async, [this] { return Connect(LIVE_METHOD_TCP); });
  std::this_thread::sleep_for(300ms);  // let the request go out: Connect is blocked reading
  const auto start = std::chrono::steady_clock::now();
  manager_.Disconnect(0);
  ASSERT_EQ(connect.wait_for(5s), std::future_status::ready) << "Connect still blocked";
  EXPECT_EQ(connect.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  camera_.process().Signal(SIGCONT);
  // The slot is free again: a new session plays.
  ASSERT_EQ(Connect(LIVE_METHOD_TCP), 1) << manager_.GetLastConnectError(0);
  EXPECT_TRUE(receiver_.WaitFor(LIVE_CODEC_H264, 3, 20s));
}

TEST_F(Faults, TwoHundredSessionsInARowLeaveNothingOpen) {
  int before = 0;
  std::map<int, std::string> described;
  for (int i = 0; i < 200; ++i) {
    // Counted after the first session: the completion engine opens its own descriptors (epoll
    // and its wake-ups) with the first socket it serves.
    if (i == 1) {
      described = DescribeDescriptors();
      before = static_cast<int>(described.size());
    }
    const auto method = i % 3 == 0 ? LIVE_METHOD_UDP : i % 3 == 1 ? LIVE_METHOD_TCP : LIVE_METHOD_HTTP;
    ASSERT_EQ(Connect(method), 1) << "cycle " << i << ": " << manager_.GetLastConnectError(0);
    manager_.Disconnect(0);
    ASSERT_EQ(ClosedReason(10000), LIVE_CLOSE_REQUESTED) << "cycle " << i;
  }
  // Descriptors of the sessions are all closed (leaked memory is LeakSanitizer's to report).
  // The last session's sockets are closed by the completion thread that served them, which may
  // still be finishing when the close notification arrives; no event marks that moment, so the
  // count is given a short while to settle. A leak never settles.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int after = OpenDescriptors();
  while (after > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = OpenDescriptors();
  }
  EXPECT_EQ(after, before) << "opened since the first session:\n" << NewDescriptors(described);
}

TEST(Multicast, SessionJoinsTheGroupAcrossANetworkOfItsOwn) {
  if (geteuid() != 0 || RunCommand("command -v ip >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and iproute2 for network namespaces";
  }
  std::string output;
  const int status = RunCommand(std::string(CORVANE_SOURCE_DIR) +
                                    "/tests/integration/multicast_netns.sh " CORVANE_BINARY_DIR
                                    "/bin --json --seconds 4 2>&1",
                                &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("{\"event\":\"connect\",\"channel\":0,\"lparam\":0}"), std::string::npos)
      << output;
  EXPECT_NE(output.find("\"width\":704,\"height\":480}"), std::string::npos) << output;
  EXPECT_EQ(output.find("\"frames\":0,"), std::string::npos) << output;
}
