// The built corvane-host as a launcher starts it: its command line, and what it survives on its
// standard streams.
#include "support/child_process.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

constexpr const char* kHost = CORVANE_BINARY_DIR "/bin/corvane-host";

// A configuration folder of its own, so that the host's registry and log stay in the test.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/corvane-host-process-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::vector<std::string> Environment() const {
    return {"HOME=" + path_, "XDG_CONFIG_HOME=" + path_ + "/config",
            "VANTREL_LOG_ROOT=" + path_ + "/log", "PATH=/usr/bin:/bin"};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

http::response<http::string_body> Get(unsigned short port, const std::string& target,
                                      const std::string& origin = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!origin.empty()) req.set(http::field::origin, origin);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res;
}

TEST(HostProcess, HelpPrintsTheUsageAndEndsWell) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  for (const char* flag : {"--help", "-h"}) {
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.Start({kHost, flag}, -1, &env));
    std::string out;
    EXPECT_EQ(host.Wait(&out, 10000), 0) << flag;
    EXPECT_NE(out.find("usage: corvane-host"), std::string::npos) << out;
    for (const char* part : {"--port", "--allow-origin", "--web-root", "--module", "--page",
                             "READY <port>", "XDG_CONFIG_HOME", "VANTREL_LOG_ROOT"}) {
      EXPECT_NE(out.find(part), std::string::npos) << flag << ": no " << part;
    }
  }
}

// --register makes the host's module the registered one, also over another build's entry.
TEST(HostProcess, RegisterReplacesAModuleOfAnotherBuild) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  // Whatever the module registers, with another build's path in its place.
  auto registered = [&] {
    std::ifstream in(home.path() + "/config/corvane/registry");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto run = [&](std::vector<std::string> args) {
    testsupport::ChildProcess host;
    args.insert(args.begin(), kHost);
    if (!host.Start(args, -1, &env)) return std::string("not started");
    std::string line;
    const bool ready = host.ReadLine(line, 20000);
    host.Signal(SIGTERM);
    host.Wait(nullptr, 10000);
    return ready ? line.substr(0, 6) : line;
  };
  EXPECT_EQ(run({"--port", "0", "--register"}), "READY ");
  const std::string ours = registered();
  ASSERT_NE(ours.find("libcorvane"), std::string::npos) << ours;
  // Another build's path in every entry that names ours.
  std::string other = ours;
  const std::string module = CORVANE_BINARY_DIR;
  for (std::size_t at = 0; (at = other.find(module, at)) != std::string::npos; at += 5)
    other.replace(at, module.size(), "/tmp/x");
  ASSERT_NE(other, ours);
  { std::ofstream(home.path() + "/config/corvane/registry") << other; }
  EXPECT_EQ(run({"--port", "0"}), "READY ");
  EXPECT_EQ(registered(), other) << "without --register the entry stays";
  EXPECT_EQ(run({"--port", "0", "--register"}), "READY ");
  EXPECT_EQ(registered(), ours);
  // A module that cannot be loaded: a clear error, no READY.
  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start({kHost, "--register", "--module", "/nonexistent/libcorvane.so"}, -1, &env));
  std::string out;
  EXPECT_EQ(host.Wait(&out, 10000), 1);
  EXPECT_EQ(out.find("READY"), std::string::npos) << out;
}

TEST(HostProcess, AnUnknownOptionIsStillAnError) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start({kHost, "--no-such-option"}, -1, &env));
  EXPECT_EQ(host.Wait(nullptr, 10000), 2);
}

// A launcher that ended leaves the host's stderr a pipe without a reader: the log line of a
// refused request must not end the host.
TEST(HostProcess, ARefusalLoggedToAStderrWithoutReaderLeavesTheHostServing) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start({kHost, "--port", "0"}, err[1], &env));
  close(err[1]);
  close(err[0]);  // nobody reads the host's stderr any more
  std::string line;
  ASSERT_TRUE(host.ReadLine(line, 20000));
  ASSERT_EQ(line.rfind("READY ", 0), 0u) << line;
  const auto port = static_cast<unsigned short>(std::stoi(line.substr(6)));

  // No token: refused and logged.
  EXPECT_EQ(Get(port, "/api").result(), http::status::forbidden);
  EXPECT_EQ(Get(port, "/corvane.js", "http://evil.example").result(), http::status::forbidden);
  // Still there.
  const auto res = Get(port, "/corvane.js");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_FALSE(res.body().empty());
}


// The host with its stderr on a pipe that the test reads once the host has ended.
class HostWithStderr {
 public:
  HostWithStderr() : env_(home_.Environment()) {}
  ~HostWithStderr() {
    if (err_ >= 0) close(err_);
  }
  // Starts the host; `ready` is its first line (READY <port> <address with the token>).
  bool Start(std::string& ready) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    err_ = fds[0];
    const bool started = process_.Start({kHost, "--port", "0"}, fds[1], &env_);
    close(fds[1]);
    if (!started || !process_.ReadLine(ready, 20000) || ready.rfind("READY ", 0) != 0) return false;
    port_ = static_cast<unsigned short>(std::stoi(ready.substr(6)));
    token_ = ready.substr(ready.find("token=") + 6);
    return true;
  }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  // Reads stderr into `text` until it holds `what` or timeoutMs passed; false then.
  bool ReadUntil(std::string& text, std::string_view what, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find(what) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      pollfd p{err_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(err_, chunk, sizeof chunk);
      if (n <= 0) return false;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends the host with SIGTERM: its exit status, and all it wrote on stderr into `text`.
  int Stop(std::string& text) {
    process_.Signal(SIGTERM);
    const int status = process_.Wait(nullptr, 10000);
    char chunk[4096];
    for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    return status;
  }

 private:
  TempHome home_;
  std::vector<std::string> env_;
  testsupport::ChildProcess process_;
  int err_ = -1;
  unsigned short port_ = 0;
  std::string token_;
};

// A flood of refusals with bytes a terminal would act on: a bounded number of lines, escaped,
// the rest counted, and never the token.
TEST(HostProcess, TheRefusalLogIsBoundedEscapedAndHoldsNoToken) {
  HostWithStderr host;
  std::string line;
  ASSERT_TRUE(host.Start(line)) << line;
  const auto port = host.port();
  const std::string token = host.token();
  ASSERT_EQ(token.size(), 32u);

  constexpr int kRefusals = 200;
  for (int i = 0; i < kRefusals; ++i) {
    // The right token, a foreign origin with bytes outside ASCII: refused.
    EXPECT_EQ(Get(port, "/api?token=" + token, "http://\xe9vil\x80.example").result(),
              http::status::forbidden);
  }
  std::string log;
  EXPECT_EQ(host.Stop(log), 0);

  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find('\x80'), std::string::npos);
  EXPECT_NE(log.find("origin=\"http://\\xe9vil\\x80.example\""), std::string::npos) << log;
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_LT(lines, 40u) << log;
  EXPECT_NE(log.find(" more refusals not logged\n"), std::string::npos) << log;
}

}  // namespace

namespace {

namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// The host process as a test that attacks it sees it: its port and token, its descriptors and
// the CPU it used.
class RunningHost {
 public:
  bool Start() {
    env_ = home_.Environment();
    if (!process_.Start({kHost, "--port", "0"}, -1, &env_)) return false;
    std::string line;
    if (!process_.ReadLine(line, 20000) || line.rfind("READY ", 0) != 0) return false;
    port_ = static_cast<unsigned short>(std::stoi(line.substr(6)));
    token_ = line.substr(line.find("token=") + 6);
    return true;
  }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  tcp::endpoint Endpoint() const { return {boost::asio::ip::make_address("127.0.0.1"), port_}; }

  std::size_t Descriptors() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(process_.pid()) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  }
  // Seconds of CPU (user + system) so far, from /proc.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(process_.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  bool SetDescriptorLimit(rlim_t soft) {
    rlimit limit{};
    if (prlimit(process_.pid(), RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = soft;
    return prlimit(process_.pid(), RLIMIT_NOFILE, &limit, nullptr) == 0;
  }

 private:
  TempHome home_;
  std::vector<std::string> env_;
  testsupport::ChildProcess process_;
  unsigned short port_ = 0;
  std::string token_;
};

// A page's socket: opened, its hello read.
std::unique_ptr<websocket::stream<tcp::socket>> OpenPage(boost::asio::io_context& io,
                                                         const RunningHost& host) {
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
  ws->next_layer().connect(host.Endpoint());
  ws->set_option(websocket::stream_base::decorator(
      [origin = host.Origin()](websocket::request_type& r) { r.set(http::field::origin, origin); }));
  ws->handshake("127.0.0.1:" + std::to_string(host.port()), "/ws?token=" + host.token());
  beast::flat_buffer buffer;
  ws->read(buffer);
  EXPECT_NE(beast::buffers_to_string(buffer.data()).find(R"("op":"hello")"), std::string::npos);
  return ws;
}

// A round trip through the host's UI thread on an open page.
std::string Ask(websocket::stream<tcp::socket>& ws) {
  ws.write(boost::asio::buffer(std::string(R"({"op":"destroy","id":7,"ctl":99})")));
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

constexpr const char* kUnknownControl = R"({"op":"reply","id":7,"ok":false,"error":"unknown control"})";

// This process holds a thousand sockets and more.
void RaiseOwnDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A local process opens a thousand connections and sends nothing: the host keeps its bound of
// connections (its oldest idle ones closed), its open page keeps working, a new page loads, and
// its CPU stays low.
TEST(HostProcess, AThousandIdleConnectionsStarveNoPageAndDoNotSpinTheHost) {
  RaiseOwnDescriptorLimit();
  RunningHost host;
  ASSERT_TRUE(host.Start());
  // 512 descriptors: 128 HTTP connections at most.
  ASSERT_TRUE(host.SetDescriptorLimit(512));
  boost::asio::io_context io;
  auto page = OpenPage(io, host);

  std::vector<std::unique_ptr<tcp::socket>> idle;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(io));
    idle.back()->connect(host.Endpoint());
  }
  std::printf("1000 idle connections opened in %.2f s; host descriptors %zu\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              host.Descriptors());
  std::this_thread::sleep_for(300ms);
  const double cpuBefore = host.CpuSeconds();
  std::this_thread::sleep_for(2s);
  const double cpu = host.CpuSeconds() - cpuBefore;
  std::printf("host CPU while holding them: %.3f s in 2 s; descriptors %zu\n", cpu, host.Descriptors());
  EXPECT_LT(cpu, 0.2);
  EXPECT_LE(host.Descriptors(), 512u);

  EXPECT_EQ(Ask(*page), kUnknownControl);
  const auto loadStart = std::chrono::steady_clock::now();
  const auto res = Get(host.port(), "/demo.html");
  EXPECT_EQ(res.result(), http::status::ok);
  auto newPage = OpenPage(io, host);
  EXPECT_EQ(Ask(*newPage), kUnknownControl);
  EXPECT_LT(std::chrono::steady_clock::now() - loadStart, 2s);
}

// Out of descriptors: the listener first closes idle connections to take the new one; with none
// to close it waits (longer each time) instead of retrying in a busy loop, and serves once
// descriptors are free again.
TEST(HostProcess, OutOfDescriptorsTheListenerMakesRoomOrWaitsWithoutSpinning) {
#ifdef CORVANE_UBSAN_VPTR
  // UBSan checks each virtual call by writing the object's vtable into a pipe; with no
  // descriptor left it cannot make the pipe and reports every virtual call (shared_ptr's
  // own included) as one on an invalid object. The normal build runs this test.
  GTEST_SKIP() << "UBSan's vptr check fails by itself when the process is out of descriptors";
#endif
  RunningHost host;
  ASSERT_TRUE(host.Start());
  boost::asio::io_context io;
  auto page = OpenPage(io, host);
  const std::size_t base = host.Descriptors();
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(io));
    idle.back()->connect(host.Endpoint());
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (host.Descriptors() < base + 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  // Idle for a while now: those may be closed to make room.
  std::this_thread::sleep_for(600ms);
  // Not one descriptor more: the idle connections make room for a request. (Should the file
  // find no descriptor, the answer is 503 to be tried again, never "not found".)
  ASSERT_TRUE(host.SetDescriptorLimit(host.Descriptors()));
  auto served = std::async(std::launch::async, [&] {
    auto status = Get(host.port(), "/corvane.js").result();
    if (status == http::status::service_unavailable) {
      std::this_thread::sleep_for(1s);
      status = Get(host.port(), "/corvane.js").result();
    }
    return status;
  });
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), http::status::ok);
  std::size_t closed = 0;
  for (auto& socket : idle) {
    char byte;
    beast::error_code ec;
    socket->non_blocking(true);
    socket->read_some(boost::asio::buffer(&byte, 1), ec);
    closed += ec == boost::asio::error::eof;
  }
  std::printf("idle connections closed to make room: %zu of %zu\n", closed, idle.size());

  // Now nothing to close: the request waits and the host stays quiet.
  const auto settle = std::chrono::steady_clock::now() + 2s;
  std::size_t now = host.Descriptors();
  while (std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(50ms);
    now = host.Descriptors();
    if (now <= base) break;
  }
  ASSERT_TRUE(host.SetDescriptorLimit(now));
  // Taken once a descriptor is free; should that one be the last, the file gets 503 and the
  // request is tried again, as a browser does after Retry-After.
  auto waiting = std::async(std::launch::async, [&] {
    auto status = Get(host.port(), "/corvane.js").result();
    for (int i = 0; i < 5 && status == http::status::service_unavailable; ++i) {
      std::this_thread::sleep_for(1s);
      status = Get(host.port(), "/corvane.js").result();
    }
    return status;
  });
  std::this_thread::sleep_for(200ms);
  const double cpuBefore = host.CpuSeconds();
  std::this_thread::sleep_for(2s);
  const double cpu = host.CpuSeconds() - cpuBefore;
  std::printf("host CPU out of descriptors: %.3f s in 2 s\n", cpu);
  EXPECT_LT(cpu, 0.2);
  EXPECT_EQ(Ask(*page), kUnknownControl);  // the open page is served meanwhile
  ASSERT_TRUE(host.SetDescriptorLimit(4096));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), http::status::ok);
}

// A page socket that fails says on the host's stderr what failed and why, once, without what the
// page sent; a page that closes its socket as pages do writes nothing there.
TEST(HostProcess, APageSocketFailureSaysWhatFailedAndAnOrdinaryCloseNothing) {
  HostWithStderr host;
  std::string line;
  ASSERT_TRUE(host.Start(line)) << line;
  const auto port = host.port();
  const std::string token = host.token();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  boost::asio::io_context io;
  const auto open = [&] {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws->set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& r) { r.set(http::field::origin, origin); }));
    ws->handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + token);
    beast::flat_buffer hello;
    ws->read(hello);
    return ws;
  };
  // Closed as a page closes it.
  auto quiet = open();
  quiet->close(websocket::close_code::normal);
  // A message past the host's read bound: the host gives the socket up.
  auto failing = open();
  const std::string huge(1 << 20, 'q');
  beast::error_code ec;
  failing->write(boost::asio::buffer(huge), ec);
  beast::flat_buffer rest;
  while (!ec) failing->read(rest, ec);

  // The host gives the socket up once its read has ended.
  std::string log;
  EXPECT_TRUE(host.ReadUntil(log, "\n", 10000)) << log;
  EXPECT_EQ(host.Stop(log), 0);
  EXPECT_NE(log.find("corvane-host: a page's WebSocket is closed: read failed: "), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.find("qqqq"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

}  // namespace
