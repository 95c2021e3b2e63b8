// 2000 pages that open, create the real control (libcorvane through the registry store and its
// class factory) and go away leave no descriptor, thread or byte behind in the host.
#include "host_server.h"
#include "object_model_factory.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

namespace corvane::host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

struct Usage {
  std::size_t descriptors, threads, bytes;
};

Usage Measure() {
  return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"), mallinfo2().uordblks};
}

class PageCyclesConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-cycles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("VANTREL_LOG_ROOT", (config_ + "/log").c_str(), 1);
    HostOptions options;
    options.webRoot = CORVANE_SOURCE_DIR "/web";
    factory_ = std::make_unique<ObjectModelFactory>(CORVANE_MODULE_PATH);
    server_ = std::make_unique<HostServer>(options, *factory_);
  }
  void TearDown() override {
    server_.reset();
    factory_.reset();
    std::filesystem::remove_all(config_);
  }

  // One page: socket, control, gone.
  void Cycle() {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server_->port()));
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(server_->port()), "/ws?token=" + server_->token());
    beast::flat_buffer buffer;
    ws.read(buffer);  // hello
    buffer.consume(buffer.size());
    ws.write(boost::asio::buffer(std::string(R"({"op":"create","id":1,"class":"CORVANE.NetworkCtrl.1"})")));
    for (;;) {
      ws.read(buffer);
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (text.find(R"("op":"reply")") != std::string::npos) {
        ASSERT_NE(text.find(R"("ok":true)"), std::string::npos) << text;
        break;
      }
    }
    ws.close(websocket::close_code::normal);
  }

  // Waits until every page is closed and its controls' Close has run on the UI thread, and the
  // network side has let go of the sockets.
  void WaitQuiet(const Usage& target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::promise<void> drained;
      server_->apartment().Post([&] { drained.set_value(); });
      drained.get_future().wait();
      const Usage now = Measure();
      if (server_->pages().PageCount() == 0 && now.descriptors <= target.descriptors &&
          now.threads <= target.threads) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string config_;
  std::unique_ptr<ObjectModelFactory> factory_;
  std::unique_ptr<HostServer> server_;
};

TEST_F(PageCyclesConcurrencyTest, ThousandsOfPagesLeaveNothingBehind) {
  // The first pages register and load the module and grow the tables that keep their size
  // afterwards (hash buckets of the page and window tables, Asio's recycled handler memory):
  // measured, the bytes in use level off within a few hundred pages.
  for (int i = 0; i < 300; ++i) Cycle();
  WaitQuiet(Measure());
  const Usage before = Measure();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kCycles = 2000;
  for (int i = 0; i < kCycles; ++i) {
    Cycle();
    if (HasFatalFailure()) return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WaitQuiet(before);
  const Usage after = Measure();
  std::printf("page cycles: %d in %.2f s; descriptors %zu -> %zu, threads %zu -> %zu, bytes %zu -> %zu\n",
              kCycles, seconds, before.descriptors, after.descriptors, before.threads, after.threads,
              before.bytes, after.bytes);
  EXPECT_EQ(server_->pages().PageCount(), 0u);
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
#if !defined(__SANITIZE_ADDRESS__)
  // glibc's count of bytes in use; under AddressSanitizer its own leak check stands in. Caches
  // that keep their high-water mark (queues, handler memory) move it by a few KiB either way; a
  // leak of even one small block per page would add 32 KiB or more over these pages.
  EXPECT_LE(after.bytes, before.bytes + 16384) << "bytes in use grew";
#endif
}

}  // namespace
}  // namespace corvane::host
