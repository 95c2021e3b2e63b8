// corvane-host's bounds over its sockets: connections without a whole request are closed, a
// page's socket stays while it answers pings, HTTP connections are bounded in total and per
// peer address, and a snapshot is served only to the page whose control announced it.
#include "control_site.h"
#include "host_server.h"
#include "object_model_factory.h"

#include "platform/user_dirs.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// True when the host closed the socket within `within` (end of stream or reset; bytes the host
// sent before are skipped).
bool ClosedWithin(tcp::socket& socket, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(socket.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

class HostLimitsConcurrencyTest : public ::testing::Test {
 protected:
  void Start(HostOptions options) {
    options.webRoot = CORVANE_SOURCE_DIR "/web";
    server_ = std::make_unique<HostServer>(options, factory_);
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  tcp::endpoint Endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), server_->port()};
  }
  // A connection from the given loopback address (any 127.x.y.z is a peer of its own).
  std::unique_ptr<tcp::socket> ConnectFrom(const char* source) {
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(boost::asio::ip::make_address(source), 0));
    socket->connect(Endpoint());
    return socket;
  }
  // One GET on an open connection, kept alive; its status (0 when the connection failed).
  unsigned Get(tcp::socket& socket, const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, HostHeader());
    beast::error_code ec;
    http::write(socket, req, ec);
    if (ec) return 0;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    return ec ? 0 : res.result_int();
  }
  std::unique_ptr<websocket::stream<tcp::socket>> OpenPage(std::string* pageId = nullptr) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io_);
    ws->next_layer().connect(Endpoint());
    ws->set_option(websocket::stream_base::decorator(
        [origin = Origin()](websocket::request_type& r) { r.set(http::field::origin, origin); }));
    ws->handshake(HostHeader(), "/ws?token=" + server_->token());
    beast::flat_buffer buffer;
    ws->read(buffer);  // hello
    const std::string hello = beast::buffers_to_string(buffer.data());
    const auto at = hello.find(R"("page":")");
    if (pageId && at != std::string::npos) *pageId = hello.substr(at + 8, 16);
    return ws;
  }

  boost::asio::io_context io_;
  ObjectModelFactory factory_{""};  // no module: these tests make no control
  std::unique_ptr<HostServer> server_;
};

TEST_F(HostLimitsConcurrencyTest, ConnectionsWithoutAWholeRequestCloseAndAnsweringPagesStay) {
  HostOptions options;
  options.requestTimeout = 300ms;
  options.socketIdleTimeout = 600ms;
  Start(options);

  // A page that only answers the host's pings: its client reads (on a thread of its own) and
  // sends nothing.
  auto page = OpenPage();
  std::atomic<int> pings{0};
  page->control_callback([&pings](websocket::frame_type kind, beast::string_view) {
    pings += kind == websocket::frame_type::ping;
  });
  beast::flat_buffer pageBuffer;
  std::promise<std::string> pageReply;
  page->async_read(pageBuffer, [&](beast::error_code ec, std::size_t) {
    pageReply.set_value(ec ? "error: " + ec.message() : beast::buffers_to_string(pageBuffer.data()));
  });
  auto replied = pageReply.get_future();
  std::thread pump([this] { io_.run(); });
  // A page whose peer stopped answering: opened, then never read.
  auto silent = OpenPage();
  // Connections that never finish a request: nothing, a part, a byte now and then.
  auto nothing = ConnectFrom("127.0.0.1");
  auto part = ConnectFrom("127.0.0.1");
  boost::asio::write(*part, boost::asio::buffer(std::string("GET /corvane.js HTTP/1.1\r\n")));
  auto trickle = ConnectFrom("127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  bool trickleClosed = false;
  for (int i = 0; i < 20 && !trickleClosed; ++i) {
    beast::error_code ec;
    boost::asio::write(*trickle, boost::asio::buffer("X-A: b\r\n", 8), ec);
    trickleClosed = ClosedWithin(*trickle, 100ms);
  }
  EXPECT_TRUE(trickleClosed) << "a request sent a byte at a time is never whole";
  EXPECT_TRUE(ClosedWithin(*nothing, 2s));
  EXPECT_TRUE(ClosedWithin(*part, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  EXPECT_TRUE(ClosedWithin(silent->next_layer(), 3s)) << "a page that does not answer is closed";
  std::this_thread::sleep_for(1500ms - std::min<std::chrono::nanoseconds>(
                                          1500ms, std::chrono::steady_clock::now() - start));
  EXPECT_GE(pings.load(), 2);
  ASSERT_EQ(replied.wait_for(0s), std::future_status::timeout) << replied.get();
  // The answering page is still served.
  const std::string destroy = R"({"op":"destroy","id":7,"ctl":99})";
  boost::asio::post(io_, [&] {
    page->async_write(boost::asio::buffer(destroy), [](beast::error_code, std::size_t) {});
  });
  ASSERT_EQ(replied.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(replied.get(), R"({"op":"reply","id":7,"ok":false,"error":"unknown control"})");
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (server_->pages().PageCount() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_->pages().PageCount(), 1u);
  boost::asio::post(io_, [&] { page->next_layer().close(); });
  pump.join();
}

TEST_F(HostLimitsConcurrencyTest, ConnectionsAreBoundedInTotalAndPerPeer) {
  HostOptions options;
  options.maxConnections = 6;
  options.maxConnectionsPerPeer = 4;
  Start(options);
  // Two connections of one peer, then a flood of idle ones from another.
  std::vector<std::unique_ptr<tcp::socket>> quiet, flood;
  for (int i = 0; i < 2; ++i) quiet.push_back(ConnectFrom("127.0.0.2"));
  for (int i = 0; i < 10; ++i) flood.push_back(ConnectFrom("127.0.0.1"));
  // The flood pushed out its own oldest: it holds its bound, the quiet peer keeps its own.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ClosedWithin(*flood[i], 2s)) << "flood " << i;
  for (int i = 6; i < 10; ++i) EXPECT_FALSE(ClosedWithin(*flood[i], 50ms)) << "flood " << i;
  for (auto& socket : quiet) EXPECT_EQ(Get(*socket, "/corvane.js"), 200u);
  // A new peer while the table is full: the largest peer makes room.
  auto newcomer = ConnectFrom("127.0.0.3");
  EXPECT_EQ(Get(*newcomer, "/corvane.js"), 200u);
  EXPECT_TRUE(ClosedWithin(*flood[6], 2s));
  for (auto& socket : quiet) EXPECT_EQ(Get(*socket, "/corvane.js"), 200u);
  // Pages' sockets are not HTTP connections: they open whatever the flood holds.
  for (int i = 0; i < 10; ++i) flood.push_back(ConnectFrom("127.0.0.1"));
  auto page = OpenPage();
  page->write(boost::asio::buffer(std::string(R"({"op":"destroy","id":7,"ctl":99})")));
  beast::flat_buffer buffer;
  page->read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()),
            R"({"op":"reply","id":7,"ok":false,"error":"unknown control"})");
}

// A folder of its own for the snapshots (HOME and XDG_CONFIG_HOME of this process).
class SnapshotHome {
 public:
  SnapshotHome() {
    char pattern[] = "/tmp/corvane-snapshots-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    std::filesystem::create_directories(platform::SnapshotFolder());
  }
  ~SnapshotHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(platform::SnapshotFolder() + "/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

TEST_F(HostLimitsConcurrencyTest, ASnapshotIsServedOnlyToThePageWhoseControlTookIt) {
  SnapshotHome home;
  Start(HostOptions{});
  const std::string taken = "20261213-120000.jpg", other = "20261213-120001.jpg";
  home.Write(taken, "JPEG-A");
  home.Write(other, "JPEG-B");  // a snapshot of the folder no control of this host announced
  std::string mine, theirs;
  auto page = OpenPage(&mine);
  auto otherPage = OpenPage(&theirs);
  ASSERT_EQ(mine.size(), 16u);
  ASSERT_EQ(theirs.size(), 16u);
  // The page's control announces its snapshot, as the control does after writing it.
  const std::string args[] = {taken};
  auto site = ControlSite::Create(1, server_->pages().FindPage(mine)->channel());
  site->CallPageScript("onSnapshot", args);

  const std::string token = "/snapshot?token=" + server_->token();
  struct Case {
    const char* what;
    std::string target;
    unsigned status;
  };
  const Case cases[] = {
      {"the page that took it", token + "&page=" + mine + "&name=" + taken, 200},
      {"another page", token + "&page=" + theirs + "&name=" + taken, 404},
      {"no page", token + "&name=" + taken, 404},
      {"a made-up page", token + "&page=0123456789abcdef&name=" + taken, 404},
      {"a snapshot not announced", token + "&page=" + mine + "&name=" + other, 404},
      {"no token", "/snapshot?page=" + mine + "&name=" + taken, 403},
  };
  for (const Case& c : cases) {
    auto socket = ConnectFrom("127.0.0.1");
    EXPECT_EQ(Get(*socket, c.target), c.status) << c.what;
  }
  // Once the page is gone, so is its right to the file.
  page->close(websocket::close_code::normal);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (server_->pages().FindPage(mine) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto socket = ConnectFrom("127.0.0.1");
  EXPECT_EQ(Get(*socket, token + "&page=" + mine + "&name=" + taken), 404u);
}

}  // namespace
}  // namespace corvane::host
