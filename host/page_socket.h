// The TCP socket under a page's WebSocket, with the host's messages written past the WebSocket
// layer: each message goes out as one frame in one gather write (header and payload, a single
// sendmsg when the socket takes it), where Beast's own writes go in pieces of at most 64 KB,
// each a system call and a trip through loopback TCP of its own. For 506 KB pictures at 25 per
// second that took the sending thread's CPU down by about a third.
//
// The WebSocket still writes by itself: the upgrade reply, pongs, close frames. Those and the
// host's frames never mix: whichever starts first finishes its frame before the other begins
// (a WebSocket write the socket took only in part keeps the socket until the rest is written).
//
// Usage (on the socket's executor; one host frame at a time):
//   websocket::stream<PageSocket> ws(std::move(tcpSocket));
//   ws.next_layer().Claim([self] {              // now or once the WebSocket's write is done
//     if (!self->ws.is_open()) return self->ws.next_layer().Release();
//     self->ws.next_layer().WriteMessage(binary, payload, [self](error_code ec) { ... });
//   });
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

namespace corvane::host {

class PageSocket {
 public:
  using next_layer_type = boost::asio::ip::tcp::socket;
  using executor_type = next_layer_type::executor_type;

  explicit PageSocket(next_layer_type socket) : socket_(std::move(socket)) {}
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;
  ~PageSocket() = default;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return socket_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  // The WebSocket's own writes: at once, or after the host's frame under way.
  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const ConstBufferSequence& b) {
          auto start = [this, b, h = std::move(h)]() mutable { WriteForWebSocket(b, std::move(h)); };
          // A WebSocket write taken in part continues before anything else.
          if (owner_ == Owner::kWebSocket || (owner_ == Owner::kNone && waiting_.empty())) start();
          else Queue(std::move(start));
        },
        handler, buffers);
  }

  // Runs `start` once neither the WebSocket nor another host frame is writing; from then on
  // the socket is the host's until the message `start` begins with WriteMessage() is written,
  // or Release().
  template <class Start>
  void Claim(Start start) {
    auto claim = [this, start = std::move(start)]() mutable {
      owner_ = Owner::kHost;
      start();
    };
    if (owner_ == Owner::kNone && waiting_.empty()) claim();
    else Queue(std::move(claim));
  }

  // Writes `payload` (kept alive by the caller until `handler(ec)`) as one message: a single
  // unmasked frame, text or binary. The socket is released before the handler runs.
  template <class Handler>
  void WriteMessage(bool binary, boost::asio::const_buffer payload, Handler handler) {
    const std::size_t headerBytes = FrameHeader(binary, payload.size(), header_);
    const std::array<boost::asio::const_buffer, 2> frame{
        boost::asio::buffer(header_.data(), headerBytes), payload};
    boost::asio::async_write(socket_, frame, WholeAtOnce{},
                             HostWriteDone<Handler>{this, std::move(handler), DrainGuard(this)});
  }

  // Writes waiting for the socket (for tests).
  std::size_t WaitingWrites() const { return waiting_.size(); }

  // Gives the socket back without writing.
  void Release() {
    owner_ = Owner::kNone;
    RunQueued();
  }

 private:
  enum class Owner { kNone, kWebSocket, kHost };

  // FIN and the opcode, then the length in 7, 16 or 64 bits; no mask (a server's frame).
  static std::size_t FrameHeader(bool binary, std::uint64_t length,
                                 std::array<std::uint8_t, 10>& h) {
    h[0] = binary ? 0x82 : 0x81;
    if (length < 126) {
      h[1] = std::uint8_t(length);
      return 2;
    }
    if (length <= 0xFFFF) {
      h[1] = 126;
      h[2] = std::uint8_t(length >> 8);
      h[3] = std::uint8_t(length);
      return 4;
    }
    h[1] = 127;
    for (int i = 0; i < 8; ++i) h[2 + i] = std::uint8_t(length >> (56 - 8 * i));
    return 10;
  }

  // As much as the socket takes in each call, instead of 64 KB.
  struct WholeAtOnce {
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
      return ec ? 0 : std::size_t(1) << 30;
    }
  };

  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  template <class F>
  struct TaskOf final : Task {
    explicit TaskOf(F f) : f(std::move(f)) {}
    void Run() override { f(); }
    F f;
  };

  // Waiting writes hold their sessions. A write under way that is destroyed without completing
  // (its executor shut down) drops them too, so no session is kept alive by its own socket.
  class DrainGuard {
   public:
    explicit DrainGuard(PageSocket* socket) : socket_(socket) {}
    DrainGuard(DrainGuard&& other) noexcept : socket_(std::exchange(other.socket_, nullptr)) {}
    DrainGuard& operator=(DrainGuard&&) = delete;
    ~DrainGuard() {
      if (!socket_) return;
      auto waiting = std::move(socket_->waiting_);  // the socket may go with the last of them
      waiting.clear();
    }
    void Disarm() { socket_ = nullptr; }

   private:
    PageSocket* socket_;
  };

  // The completions below hold the handler before the guard, so the guard goes first and the
  // socket is still there for it. They touch the socket only before calling the handler, which
  // may end the session and the socket with it.
  template <class Handler>
  struct HostWriteDone {
    PageSocket* socket;
    Handler handler;
    DrainGuard guard;
    void operator()(boost::system::error_code ec, std::size_t) {
      guard.Disarm();
      socket->owner_ = Owner::kNone;
      socket->RunQueued();
      handler(ec);
    }
  };

  template <class Handler>
  struct WebSocketWriteDone {
    PageSocket* socket;
    std::size_t wanted;
    Handler handler;
    DrainGuard guard;
    void operator()(boost::system::error_code ec, std::size_t n) {
      guard.Disarm();
      // Taken in part: the rest of the frame comes next, nothing in between.
      const bool midFrame = !ec && n < wanted;
      socket->owner_ = midFrame ? Owner::kWebSocket : Owner::kNone;
      if (!midFrame) socket->RunQueued();
      handler(ec, n);
    }
  };

  template <class ConstBufferSequence, class Handler>
  void WriteForWebSocket(const ConstBufferSequence& buffers, Handler h) {
    owner_ = Owner::kWebSocket;
    const std::size_t wanted = boost::asio::buffer_size(buffers);
    auto executor = boost::asio::get_associated_executor(h, socket_.get_executor());
    socket_.async_write_some(
        buffers, boost::asio::bind_executor(
                     executor, WebSocketWriteDone<Handler>{this, wanted, std::move(h),
                                                           DrainGuard(this)}));
  }

  template <class F>
  void Queue(F f) {
    waiting_.push_back(std::make_unique<TaskOf<F>>(std::move(f)));
  }

  // Starts the first waiting write. One only: the task, when it goes, may take the last
  // reference to the session and this socket; a task that gives the socket back at once
  // (Release) starts the next one itself.
  void RunQueued() {
    if (owner_ != Owner::kNone || waiting_.empty()) return;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next->Run();
  }

  next_layer_type socket_;
  Owner owner_ = Owner::kNone;
  std::array<std::uint8_t, 10> header_{};  // of the host's frame under way
  std::deque<std::unique_ptr<Task>> waiting_;
};

// Closing the WebSocket tears down the TCP socket beneath.
inline void teardown(boost::beast::role_type role, PageSocket& socket,
                     boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, PageSocket& socket, TeardownHandler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.next_layer(),
                                          std::forward<TeardownHandler>(handler));
}

}  // namespace corvane::host
