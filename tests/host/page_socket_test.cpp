// The page socket: the host's messages written past the WebSocket layer reach a WebSocket
// client whole and in order, also when the WebSocket answers pings and a close while a large
// message is under way, and when another thread writes messages at once (whole, in part with
// the rest from the executor, or queued when the socket is busy); nothing is written at once
// after the close; a session whose writes are still waiting when the network stops is freed,
// not kept alive by its own socket.
#include "page_socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// The server end: reads (so that the WebSocket answers pings and closes) and sends queued
// messages one at a time, as the host's session does.
struct ServerEnd : std::enable_shared_from_this<ServerEnd> {
  explicit ServerEnd(tcp::socket s) : ws(std::move(s)) {}

  // `done` once the upgrade reply is written (or failed).
  template <class Done>
  void Accept(Done done) {
    ws.async_accept([self = shared_from_this(), done](beast::error_code ec) {
      if (!ec) self->Read();
      done(!ec);
    });
  }
  void Read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->buffer.consume(self->buffer.size());
      if (!ec) self->Read();
    });
  }
  void Send(std::string message, bool binary) {
    ++unwritten;
    boost::asio::post(ws.get_executor(), [self = shared_from_this(), message = std::move(message),
                                          binary]() mutable {
      self->queue.emplace_back(std::move(message), binary);
      if (!self->writing) self->Next();
    });
  }
  void Next() {
    writing = true;
    ws.next_layer().Claim([self = shared_from_this()] {
      if (!self->ws.is_open()) return self->ws.next_layer().Release();
      self->ws.next_layer().WriteMessage(
          self->queue.front().second, boost::asio::buffer(self->queue.front().first),
          [self](beast::error_code ec) {
            self->writing = false;
            self->queue.pop_front();
            --self->unwritten;
            if (ec) self->failed = true;
            else if (!self->queue.empty()) self->Next();
          });
    });
  }

  // Any thread, as the host's session does it: at once when nothing sent before waits, the rest
  // of a message taken in part from a copy on the executor; else queued.
  PageSocket::Now::State SendNow(const std::string& message, int pieceCount) {
    std::vector<std::string_view> pieces;
    for (int i = 0; i < pieceCount; ++i) {
      const std::size_t from = message.size() * i / pieceCount;
      const std::size_t to = message.size() * (i + 1) / pieceCount;
      pieces.push_back(std::string_view(message).substr(from, to - from));
    }
    if (unwritten == 0) {
      const auto now = ws.next_layer().WriteMessageNow(true, pieces);
      if (now.state == PageSocket::Now::kPartly) {
        auto copy = std::make_shared<const std::string>(message);
        const std::size_t n = now.payloadWritten;
        boost::asio::post(ws.get_executor(), [self = shared_from_this(), copy, n] {
          self->ws.next_layer().ContinueMessage(boost::asio::buffer(*copy), n,
                                                [self, copy](beast::error_code ec) {
                                                  if (ec) self->failed = true;
                                                });
        });
      }
      if (now.state != PageSocket::Now::kNotWritten) return now.state;
    }
    Send(message, true);
    return PageSocket::Now::kNotWritten;
  }

  websocket::stream<PageSocket> ws;
  beast::flat_buffer buffer;
  std::deque<std::pair<std::string, bool>> queue;
  bool writing = false;
  std::atomic<bool> failed{false};
  std::atomic<int> unwritten{0};  // queued by Send and not yet written
};

class PageSocketConcurrencyTest : public ::testing::Test {
 protected:
  PageSocketConcurrencyTest() {
    acceptor_->open(tcp::v4());
    acceptor_->bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_->listen();
  }
  ~PageSocketConcurrencyTest() override { StopServer(); }

  // Connects a client; the server end runs on the server's own thread. Returns once the server
  // has written its upgrade reply, so its socket is free.
  std::shared_ptr<ServerEnd> Connect(websocket::stream<tcp::socket>& client) {
    std::promise<std::shared_ptr<ServerEnd>> accepted;
    acceptor_->async_accept(boost::asio::make_strand(*io_), [&](beast::error_code ec, tcp::socket s) {
      if (ec) return accepted.set_value(nullptr);
      auto end = std::make_shared<ServerEnd>(std::move(s));
      end->Accept([&accepted, end](bool ok) { accepted.set_value(ok ? end : nullptr); });
    });
    thread_ = std::thread([this] { io_->run(); });
    client.next_layer().connect(acceptor_->local_endpoint());
    client.handshake("127.0.0.1", "/ws");
    return accepted.get_future().get();
  }

  void StopServer() {
    work_.reset();
    if (!thread_.joinable()) return;
    io_->stop();
    thread_.join();
  }

  static void CountPongs(websocket::stream<tcp::socket>& client, int& pongs) {
    client.control_callback([&pongs](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
  }

  // Large enough that the socket takes it in many pieces while the client is not reading.
  static std::string Pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + (i >> 13));
    return s;
  }

  std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
  std::unique_ptr<tcp::acceptor> acceptor_ = std::make_unique<tcp::acceptor>(*io_);
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_->get_executor()};
  std::thread thread_;
  boost::asio::io_context clientIo_;
  websocket::stream<tcp::socket> client{clientIo_};  // the page's end, on the test's thread
};

TEST_F(PageSocketConcurrencyTest, MessagesArriveWholeAndInOrderBetweenPongsAndTheCloseReply) {
  auto server = Connect(client);
  ASSERT_TRUE(server);
  int pongs = 0;
  CountPongs(client, pongs);

  std::vector<std::pair<std::string, bool>> sent;
  for (std::size_t size : {0, 1, 125, 126, 65535, 65536}) {  // every length form of the header
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + size) % 26);
    sent.emplace_back(std::move(text), false);
  }
  for (char seed = 1; seed <= 3; ++seed) sent.emplace_back(Pattern(6 << 20, seed), true);
  for (const auto& [message, binary] : sent) server->Send(message, binary);
  // Pings while the large messages are under way: the pongs must come between messages.
  for (int i = 0; i < 3; ++i) client.ping({});

  beast::flat_buffer buffer;
  for (const auto& [message, binary] : sent) {
    client.read(buffer);
    EXPECT_EQ(client.got_binary(), binary);
    ASSERT_EQ(buffer.size(), message.size());
    EXPECT_TRUE(beast::buffers_to_string(buffer.data()) == message) << message.size() << " bytes";
    buffer.consume(buffer.size());
  }

  // Each pong waited for the message under way when its ping came; the last one comes before
  // the next message.
  server->Send("next", false);
  client.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "next");
  EXPECT_EQ(pongs, 3);

  // A close while another large message is under way: it arrives whole, then the close reply.
  server->Send(Pattern(6 << 20, 9), true);
  client.close(websocket::close_code::normal);  // reads (and drops) the message, then the reply
  EXPECT_FALSE(server->failed);
}

TEST_F(PageSocketConcurrencyTest, MessagesWrittenAtOnceByAnotherThreadStayWholeAndInOrder) {
  auto server = Connect(client);
  ASSERT_TRUE(server);
  int pongs = 0;
  CountPongs(client, pongs);
  // The first message goes whole; the second, 16 MB, fills the socket while the client does
  // not read, so it goes in part, and what follows it is queued until its rest is written. The
  // pings come after those two (a pong under way would make the first one wait).
  std::vector<std::string> sent;
  for (int i = 0; i < 12; ++i) {
    sent.push_back(Pattern(i % 3 == 1 ? 16 << 20 : 1000 + 70000 * (i % 3), char(i)));
  }
  std::map<PageSocket::Now::State, int> ways;
  std::promise<void> twoSent;
  std::thread writer([&] {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      ++ways[server->SendNow(sent[i], 1 + int(i % 4))];
      if (i == 1) twoSent.set_value();
    }
  });
  twoSent.get_future().wait();
  for (int i = 0; i < 3; ++i) client.ping({});  // the pongs come between messages
  beast::flat_buffer buffer;
  for (const auto& message : sent) {
    client.read(buffer);
    EXPECT_TRUE(client.got_binary());
    ASSERT_EQ(buffer.size(), message.size());
    EXPECT_TRUE(beast::buffers_to_string(buffer.data()) == message) << message.size() << " bytes";
    buffer.consume(buffer.size());
  }
  writer.join();
  server->Send("next", false);
  client.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "next");
  EXPECT_EQ(pongs, 3);
  EXPECT_GE(ways[PageSocket::Now::kWritten], 1);
  EXPECT_GE(ways[PageSocket::Now::kPartly], 1);
  EXPECT_GE(ways[PageSocket::Now::kNotWritten], 1);
  EXPECT_FALSE(server->failed);

  // After the close handshake nothing is written at once.
  client.close(websocket::close_code::normal);
  const std::string_view piece("late");
  EXPECT_EQ(server->ws.next_layer().WriteMessageNow(true, std::span(&piece, 1)).state,
            PageSocket::Now::kNotWritten);
}

TEST_F(PageSocketConcurrencyTest, AServerWhoseWritesWaitWhenTheNetworkStopsIsFreed) {
  std::weak_ptr<ServerEnd> weak;
  {
    auto server = Connect(client);
    ASSERT_TRUE(server);
    weak = server;
    // The client reads nothing: the first message stays under way.
    for (int i = 0; i < 2; ++i) server->Send(Pattern(32 << 20, char(i)), true);
  }
  client.ping({});
  StopServer();
  // On this thread from here: the ping arrives, and its pong waits behind the message.
  io_->restart();
  const auto waiting = [&] {
    auto server = weak.lock();
    return server ? server->ws.next_layer().WaitingWrites() : 0;
  };
  for (int i = 0; i < 500 && waiting() == 0; ++i) io_->run_one_for(std::chrono::milliseconds(10));
  ASSERT_EQ(waiting(), 1u);
  // The network goes with its pending work; the server with it, not kept by its own socket.
  acceptor_.reset();
  io_.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace corvane::host
