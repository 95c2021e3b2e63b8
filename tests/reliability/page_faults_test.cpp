// A page with a live view open while the camera fails under it: it stalls, dies and comes back,
// its connection is reset. The view shows pictures again soon after each return, the page hears
// onReconnect once per return, and nothing stays behind. Then a thousand Play/Stop cycles on one
// control: descriptors, threads and memory stay flat.
#include "host_server.h"
#include "object_model_factory.h"
#include "support/child_process.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace corvane::host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

struct Usage {
  std::size_t descriptors, threads, rssKb, bytes;
};

Usage Measure() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"),
          resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024, mallinfo2().uordblks};
}

// The demo camera on a port that stays the same across restarts.
class Camera {
 public:
  bool Start(unsigned short port = 0) {
    process_ = std::make_unique<testsupport::ChildProcess>();
    if (!process_->Start({CORVANE_BINARY_DIR "/bin/demo-camera", "--port", std::to_string(port)})) return false;
    std::string line;
    while (process_->ReadLine(line, 20000)) {
      if (line.rfind("READY ", 0) == 0) {
        port_ = static_cast<unsigned short>(std::stoi(line.substr(6)));
        return true;
      }
    }
    return false;
  }
  void Kill() { process_.reset(); }
  void Signal(int signal) { process_->Signal(signal); }
  unsigned short port() const { return port_; }

 private:
  std::unique_ptr<testsupport::ChildProcess> process_;
  unsigned short port_ = 0;
};

// The page: a WebSocket client that creates the control, takes pictures as RGBA and
// acknowledges each, and records onReconnect calls and the time of the newest picture.
class Page {
 public:
  explicit Page(const HostServer& host) : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), host.port()});
    const std::string origin = "http://127.0.0.1:" + std::to_string(host.port());
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(host.port()), "/ws?token=" + host.token());
    beast::flat_buffer buffer;
    ws_.read(buffer);  // hello
    Send(R"({"op":"create","id":1,"class":"CORVANE.NetworkCtrl.1","width":352,"height":288})");
    // Pictures, not units: the host decodes and sends RGBA.
    Send(R"({"op":"ack","ctl":1,"seq":0,"units":0,"rgba":1})");
    Send(R"({"op":"call","id":100,"ctl":1,"method":"SetDrawSize","args":[352,288]})");
    reader_ = std::thread([this] { Read(); });
  }
  ~Page() { Close(); }

  void Call(const std::string& method, const std::string& args) {
    Send(R"({"op":"call","id":)" + std::to_string(++nextId_) + R"(,"ctl":1,"method":")" + method +
         R"(","args":[)" + args + "]}");
  }
  void Close() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard lock(writeMutex_);
      beast::error_code ec;
      ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    }
    reader_.join();
  }

  int reconnects() {
    std::lock_guard lock(mutex_);
    return reconnects_;
  }
  int pictures() {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  // Waits for a picture that arrives after `since`; the time it came, or nullopt.
  std::optional<Clock::time_point> PictureAfter(Clock::time_point since, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, within, [&] { return lastPicture_ > since; })) return std::nullopt;
    return lastPicture_;
  }
  bool WaitReconnects(int count, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return reconnects_ >= count; });
  }

 private:
  void Send(const std::string& text) {
    std::lock_guard lock(writeMutex_);
    beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
  }
  void Read() {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return;
      const std::string data = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!ws_.got_text()) {
        if (data.size() >= 12 && data.compare(0, 4, "CVP1") == 0) {
          std::uint32_t seq = 0;
          std::memcpy(&seq, data.data() + 8, 4);
          {
            std::lock_guard lock(mutex_);
            ++pictures_;
            lastPicture_ = Clock::now();
          }
          changed_.notify_all();
          Send(R"({"op":"ack","ctl":1,"seq":)" + std::to_string(seq) + R"(,"units":0,"rgba":1})");
        }
        continue;
      }
      if (data.find(R"("op":"script")") != std::string::npos &&
          data.find(R"("name":"onReconnect")") != std::string::npos) {
        {
          std::lock_guard lock(mutex_);
          ++reconnects_;
        }
        changed_.notify_all();
      }
    }
  }

  boost::asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::mutex writeMutex_;
  std::thread reader_;
  int nextId_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reconnects_ = 0;
  int pictures_ = 0;
  Clock::time_point lastPicture_{};
};

class PageFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("VANTREL_LOG_ROOT", (home_ + "/log").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    HostOptions options;
    options.webRoot = CORVANE_SOURCE_DIR "/web";
    factory_ = std::make_unique<ObjectModelFactory>(CORVANE_MODULE_PATH);
    host_ = std::make_unique<HostServer>(options, *factory_);
    ASSERT_TRUE(camera_.Start());
  }
  void TearDown() override {
    host_.reset();
    factory_.reset();
    camera_.Kill();
    std::filesystem::remove_all(home_);
  }
  // Waits until the host has let go of what a closed page held.
  Usage Settle(const Usage& target) {
    const auto deadline = Clock::now() + 10s;
    Usage now = Measure();
    while (Clock::now() < deadline &&
           (host_->pages().PageCount() != 0 || now.descriptors > target.descriptors ||
            now.threads > target.threads)) {
      std::this_thread::sleep_for(20ms);
      now = Measure();
    }
    return now;
  }
  std::string PlayArgs() const { return "\"127.0.0.1/h264\",0," + std::to_string(camera_.port()); }

  std::string home_;
  std::unique_ptr<ObjectModelFactory> factory_;
  std::unique_ptr<HostServer> host_;
  Camera camera_;
};

// How long after `back` the page showed a picture; printed, and bounded by the test.
double SecondsToPicture(Page& page, Clock::time_point back, const char* what) {
  const auto seen = page.PictureAfter(back, 15s);
  const double seconds = seen ? std::chrono::duration<double>(*seen - back).count() : -1;
  std::printf("fault %-28s pictures again after %.2f s, onReconnect so far %d\n", what, seconds,
              page.reconnects());
  return seconds;
}

TEST_F(PageFaults, TheViewComesBackAfterEachFaultAndLeavesNothingBehind) {
  {
    // One page with pictures before, so that the module, the decoder and the session library's
    // log are loaded and opened, and their tables grown.
    Page warm(*host_);
    warm.Call("Play", PlayArgs());
    ASSERT_TRUE(warm.PictureAfter(Clock::now(), 15s));
    warm.Call("Stop", "");
  }
  // The warm page's controls close on the UI thread after its socket went: time for that.
  std::this_thread::sleep_for(1s);
  const Usage before = Settle(Measure());
  {
    Page page(*host_);
    page.Call("Play", PlayArgs());
    ASSERT_TRUE(page.WaitReconnects(1, 15s));
    ASSERT_TRUE(page.PictureAfter(Clock::now(), 10s));

    // The camera stops sending for 3 s (the process frozen), then goes on.
    camera_.Signal(SIGSTOP);
    std::this_thread::sleep_for(3s);
    camera_.Signal(SIGCONT);
    const int afterStall = page.reconnects();
    EXPECT_LE(SecondsToPicture(page, Clock::now(), "stall 3 s"), 2.0);

    // The camera dies and comes back on the same port.
    const int beforeKill = page.reconnects();
    const unsigned short port = camera_.port();
    camera_.Kill();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(camera_.Start(port));
    const auto back = Clock::now();
    // The control tries again every second and decodes after the first second of a new
    // session: up to about 2 s, plus the camera's first key frame. Bounded at 3 s here.
    const double afterRestart = SecondsToPicture(page, back, "camera killed, restarted");
    EXPECT_GE(afterRestart, 0.0);
    EXPECT_LE(afterRestart, 3.0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(page.reconnects(), beforeKill + 1) << "onReconnect once per return";

    // The host's RTSP connection to the camera is reset (needs CAP_NET_ADMIN).
    const int beforeReset = page.reconnects();
    const std::string kill = "ss -K dst 127.0.0.1 dport = :" + std::to_string(port) + " >/dev/null 2>&1";
    if (geteuid() == 0 && std::system(kill.c_str()) == 0) {
      const double afterReset = SecondsToPicture(page, Clock::now(), "connection reset");
      EXPECT_GE(afterReset, 0.0);
      EXPECT_LE(afterReset, 3.0);
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(page.reconnects(), beforeReset + 1) << "onReconnect once per return";
    }
    std::printf("onReconnect: %d in all (1 first connect, %d after the stall)\n", page.reconnects(),
                afterStall - 1);
    page.Call("Stop", "");
  }
  Settle(before);
  std::this_thread::sleep_for(1s);
  const Usage after = Measure();
  std::printf("faults: descriptors %zu -> %zu, threads %zu -> %zu, RSS %zu -> %zu kB, bytes in use "
              "%zu -> %zu\n",
              before.descriptors, after.descriptors, before.threads, after.threads, before.rssKb,
              after.rssKb, before.bytes, after.bytes);
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
  // Measured with the controls closed: a few KiB either way from caches that keep their size.
  EXPECT_LE(after.bytes, before.bytes + 256 * 1024) << "bytes in use grew";
}

// One control, a thousand Play/Stop cycles: most Stops land in the middle of the connect
// (at a random point of it), every 100th after pictures came.
TEST_F(PageFaults, AThousandPlayStopCyclesLeaveDescriptorsThreadsAndMemoryFlat) {
  Page page(*host_);
  std::mt19937 random(19);
  std::uniform_int_distribution<int> delayMs(0, 30);
  auto cycle = [&](int i) {
    page.Call("Play", PlayArgs());
    if (i % 100 == 0) {
      page.PictureAfter(Clock::now(), 5s);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    }
    page.Call("Stop", "");
  };
  for (int i = 1; i <= 100; ++i) cycle(i);
  std::this_thread::sleep_for(500ms);
  const Usage first = Measure();
  const auto start = Clock::now();
  constexpr int kCycles = 1000;
  for (int i = 1; i <= kCycles; ++i) cycle(i);
  // The last Stop has run on the UI thread once a call after it is answered.
  page.Call("Stop", "");
  std::this_thread::sleep_for(500ms);
  const Usage last = Measure();
  std::printf("play/stop cycles: %d in %.1f s, pictures %d; descriptors %zu -> %zu, threads %zu -> %zu, "
              "RSS %zu -> %zu kB, bytes in use %zu -> %zu\n",
              kCycles, std::chrono::duration<double>(Clock::now() - start).count(), page.pictures(),
              first.descriptors, last.descriptors, first.threads, last.threads, first.rssKb,
              last.rssKb, first.bytes, last.bytes);
  EXPECT_LE(last.descriptors, first.descriptors);
  EXPECT_LE(last.threads, first.threads);
  // Bytes in use are printed, not bounded: the decoder's and the pictures' buffers of the last
  // cycle with pictures are still held when the figures are taken (3.4 MB more than after the
  // warm-up in one run); RSS is bounded, but not under AddressSanitizer, whose quarantine keeps
  // freed memory resident on purpose.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LE(last.rssKb, first.rssKb + 8 * 1024);
#endif
}

}  // namespace
}  // namespace corvane::host
