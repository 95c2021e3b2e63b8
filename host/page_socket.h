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
// A message can also be written at once by any thread (WriteMessageNow): when the socket is
// free, as much of its frame as the socket takes without waiting goes out from the caller's own
// buffers, so a picture need not be copied into a message first. The rest, if any, follows on
// the socket's executor from a whole copy (ContinueMessage) before anything else is written.
//
// Usage (on the socket's executor; one host frame at a time):
//   websocket::stream<PageSocket> ws(std::move(tcpSocket));
//   ws.next_layer().Claim([self] {              // now or once the WebSocket's write is done
//     if (!self->ws.is_open()) return self->ws.next_layer().Release();
//     self->ws.next_layer().WriteMessage(binary, payload, [self](error_code ec) { ... });
//   });
// From any thread, with the socket kept alive by the caller:
//   auto now = ws.next_layer().WriteMessageNow(true, pieces);
//   if (now.state == PageSocket::Now::kPartly)  // then, on the executor, with all the bytes:
//     ws.next_layer().ContinueMessage(whole, now.payloadWritten, handler);
//
// Every close of the TCP socket goes through this layer (it is the WebSocket's lowest layer),
// so that no close happens while another thread writes.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "platform/mutex.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::host {

class PageSocket {
 public:
  using tcp_socket = boost::asio::ip::tcp::socket;
  using executor_type = tcp_socket::executor_type;

  explicit PageSocket(tcp_socket socket) : socket_(std::move(socket)) {}
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;
  ~PageSocket() = default;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  // The TCP socket, for reads and for what does not write or close it.
  tcp_socket& tcp() noexcept { return socket_; }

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
          platform::MutexLock lock(mutex_);
          const bool frameStart = owner_ != Owner::kWebSocket;
          // A close frame is the last one: nothing is written at once after it.
          const bool closes = frameStart && FirstByte(b) == 0x88;
          // A WebSocket write taken in part continues before anything else.
          if (!frameStart || (owner_ == Owner::kNone && waiting_.empty())) {
            Take(Owner::kWebSocket, closes);
            lock.unlock();
            start();
          } else {
            Queue(Owner::kWebSocket, closes, std::move(start));
          }
        },
        handler, buffers);
  }

  // Runs `start` once neither the WebSocket nor another host frame is writing; from then on
  // the socket is the host's until the message `start` begins with WriteMessage() is written,
  // or Release().
  template <class Start>
  void Claim(Start start) {
    platform::MutexLock lock(mutex_);
    if (owner_ == Owner::kNone && waiting_.empty()) {
      Take(Owner::kHost, false);
      lock.unlock();
      start();
    } else {
      Queue(Owner::kHost, false, std::move(start));
    }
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

  // What WriteMessageNow did: nothing (the socket was busy, shut or full: write the message
  // the usual way), the whole frame, or a part of it, after which the socket stays the host's
  // until ContinueMessage has written the rest.
  struct Now {
    enum State { kNotWritten, kWritten, kPartly } state = kNotWritten;
    std::size_t payloadWritten = 0;
  };

  // Any thread. Writes the message made of `pieces` (read during the call only) as one frame
  // when the socket is free and no write waits for it, as much as the socket takes without
  // blocking. Other writes wait meanwhile.
  Now WriteMessageNow(bool binary, std::span<const std::string_view> pieces) {
    platform::MutexLock lock(mutex_);
    if (owner_ != Owner::kNone || !waiting_.empty() || shut_ || !socket_.is_open()) return {};
    std::size_t payload = 0;
    for (auto piece : pieces) payload += piece.size();
    const std::size_t headerBytes = FrameHeader(binary, payload, header_);
    vectors_.clear();
    vectors_.push_back({header_.data(), headerBytes});
    for (auto piece : pieces) {
      if (!piece.empty()) vectors_.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    const std::size_t written = SendNow();
    if (written == 0) return {};
    if (written == headerBytes + payload) return {Now::kWritten, payload};
    owner_ = Owner::kHost;
    frameHeaderBytes_ = headerBytes;
    frameHeaderWritten_ = written < headerBytes ? written : headerBytes;
    return {Now::kPartly, written - frameHeaderWritten_};
  }

  // On the executor, after WriteMessageNow wrote part of a message: writes the rest of it from
  // `payload` (the whole message, kept alive by the caller until `handler(ec)`).
  template <class Handler>
  void ContinueMessage(boost::asio::const_buffer payload, std::size_t payloadWritten,
                       Handler handler) {
    const std::array<boost::asio::const_buffer, 2> rest{
        boost::asio::buffer(header_.data() + frameHeaderWritten_,
                            frameHeaderBytes_ - frameHeaderWritten_),
        boost::asio::buffer(payload + payloadWritten)};
    boost::asio::async_write(socket_, rest, WholeAtOnce{},
                             HostWriteDone<Handler>{this, std::move(handler), DrainGuard(this)});
  }

  // Drops the writes waiting for the socket: for a continuation that will not run.
  void DropWaiting() { DrainGuard{this}; }

  // Writes waiting for the socket (for tests).
  std::size_t WaitingWrites() const {
    platform::MutexLock lock(mutex_);
    return waiting_.size();
  }

  // Gives the socket back without writing.
  void Release() {
    std::unique_ptr<Task> next;
    {
      platform::MutexLock lock(mutex_);
      owner_ = Owner::kNone;
      next = TakeQueued();
    }
    if (next) next->Run();
  }

  // No message is written at once from here on (the page is going); writes of the executor
  // still go out.
  void Shut() {
    platform::MutexLock lock(mutex_);
    shut_ = true;
  }

  // Closes the TCP socket, never while another thread writes to it.
  void close() {
    platform::MutexLock lock(mutex_);
    shut_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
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

  // A write waiting for the socket, and who has the socket when it starts.
  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
    Owner takes = Owner::kNone;
    bool closes = false;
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
      std::deque<std::unique_ptr<Task>> waiting;
      {
        platform::MutexLock lock(socket_->mutex_);
        waiting = std::move(socket_->waiting_);
      }
      waiting.clear();  // the socket may go with the last of them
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
      socket->GiveBack(false);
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
      socket->GiveBack(!ec && n < wanted);
      handler(ec, n);
    }
  };

  template <class ConstBufferSequence>
  static int FirstByte(const ConstBufferSequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer b(*it);
      if (b.size() != 0) return *static_cast<const std::uint8_t*>(b.data());
    }
    return -1;
  }

  void Take(Owner owner, bool closes) REQUIRES(mutex_) {
    owner_ = owner;
    if (closes) shut_ = true;
  }

  template <class ConstBufferSequence, class Handler>
  void WriteForWebSocket(const ConstBufferSequence& buffers, Handler h) {
    const std::size_t wanted = boost::asio::buffer_size(buffers);
    auto executor = boost::asio::get_associated_executor(h, socket_.get_executor());
    socket_.async_write_some(
        buffers, boost::asio::bind_executor(
                     executor, WebSocketWriteDone<Handler>{this, wanted, std::move(h),
                                                           DrainGuard(this)}));
  }

  template <class F>
  void Queue(Owner takes, bool closes, F f) REQUIRES(mutex_) {
    auto task = std::make_unique<TaskOf<F>>(std::move(f));
    task->takes = takes;
    task->closes = closes;
    waiting_.push_back(std::move(task));
  }

  // The write under way is done (or, midFrame, its frame goes on): the next waiting one starts.
  void GiveBack(bool midFrame) {
    std::unique_ptr<Task> next;
    {
      platform::MutexLock lock(mutex_);
      owner_ = midFrame ? Owner::kWebSocket : Owner::kNone;
      if (!midFrame) next = TakeQueued();
    }
    if (next) next->Run();
  }

  // The first waiting write, the socket taken for it before the lock goes; the caller runs it
  // once the lock is gone. One only: the task, when it goes, may take the last reference to the
  // session and this socket; a task that gives the socket back at once (Release) starts the
  // next one itself.
  std::unique_ptr<Task> TakeQueued() REQUIRES(mutex_) {
    if (owner_ != Owner::kNone || waiting_.empty()) return nullptr;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    Take(next->takes, next->closes);
    return next;
  }

  // Sendmsg of vectors_ without blocking, in calls of at most IOV_MAX pieces. The bytes
  // written; 0 when the socket took nothing or failed (its error then comes to the next write
  // of the executor).
  std::size_t SendNow() REQUIRES(mutex_) {
    std::size_t written = 0, first = 0;
    while (first < vectors_.size()) {
      msghdr message{};
      message.msg_iov = vectors_.data() + first;
      message.msg_iovlen = std::min<std::size_t>(vectors_.size() - first, kMaxVectors);
      const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += std::size_t(n);
      for (std::size_t left = std::size_t(n); left > 0;) {
        iovec& v = vectors_[first];
        const std::size_t step = std::min(left, v.iov_len);
        v.iov_base = static_cast<char*>(v.iov_base) + step;
        v.iov_len -= step;
        left -= step;
        if (v.iov_len == 0) ++first;
      }
      while (first < vectors_.size() && vectors_[first].iov_len == 0) ++first;
    }
    return written;
  }

  static constexpr std::size_t kMaxVectors = 1024;  // IOV_MAX on Linux

  tcp_socket socket_;
  mutable platform::Mutex mutex_;
  Owner owner_ GUARDED_BY(mutex_) = Owner::kNone;
  bool shut_ GUARDED_BY(mutex_) = false;
  std::deque<std::unique_ptr<Task>> waiting_ GUARDED_BY(mutex_);
  // Of the host's frame under way: written by whoever owns the socket (owner_), which the lock
  // does not cover while the frame is written.
  std::array<std::uint8_t, 10> header_{};
  std::size_t frameHeaderBytes_ = 0, frameHeaderWritten_ = 0;
  std::vector<iovec> vectors_ GUARDED_BY(mutex_);  // WriteMessageNow's, reused
};

// Closing the WebSocket tears down the TCP socket beneath; after its close frame nothing is
// written at once any more, so the close cannot meet a write of another thread.
inline void teardown(boost::beast::role_type role, PageSocket& socket,
                     boost::system::error_code& ec) {
  socket.Shut();
  boost::beast::websocket::teardown(role, socket.tcp(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, PageSocket& socket, TeardownHandler&& handler) {
  socket.Shut();
  boost::beast::websocket::async_teardown(role, socket.tcp(),
                                          std::forward<TeardownHandler>(handler));
}

// Beast closes its lowest layer (this one) on a timeout.
inline void beast_close_socket(PageSocket& socket) { socket.close(); }

}  // namespace corvane::host