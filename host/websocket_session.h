// One page's WebSocket: reads page messages and hands them on, writes what the host sends.
//
// Usage (network thread, after the upgrade request passed the access checks):
//   std::make_shared<WebSocketSession>(std::move(socket), pages, page)->Run(std::move(request));
//
// The session owns itself: every pending operation holds a shared_ptr to it. Writes are queued
// on the session's strand and go out one at a time, each message as one frame written past the
// WebSocket layer (PageSocket); a picture may instead be written at once by the thread that made
// it (SendNow) when the socket is free and no message delivered before it waits. A page that does
// not read (more than kMaxQueuedBytes waiting) is disconnected rather than buffered without
// bound. When the socket
// ends for any reason the page is closed, and with it every control it owns. A failure (anything
// but the page's own close, the end of its connection or the host's shutdown) is reported on the
// host's standard error in one line that names the operation and the error, never the page's
// messages.
#pragma once

#include "page_host.h"
#include "page_socket.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::host {

class WebSocketSession : public PageConnection,
                         public std::enable_shared_from_this<WebSocketSession> {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 32 << 20;
  static constexpr std::size_t kMaxQueuedMessages = 4096;

  // idleTimeout: nothing read for that long (the host pings at half of it) closes the page.
  WebSocketSession(boost::asio::ip::tcp::socket socket, PageHost& pages,
                   std::shared_ptr<Page> page, bool announcePage,
                   std::chrono::milliseconds idleTimeout = std::chrono::seconds(60));
  ~WebSocketSession() override;

  void Run(boost::beast::http::request<boost::beast::http::string_body> request);
  void Deliver(std::shared_ptr<const std::string> bytes, bool binary) override;
  bool SendNow(std::span<const std::string_view> pieces,
               const std::function<std::shared_ptr<const std::string>()>& whole) override;

 private:
  void OnAccept(boost::beast::error_code ec);
  void DoRead();
  void OnRead(boost::beast::error_code ec, std::size_t bytes);
  void Enqueue(std::shared_ptr<const std::string> bytes, bool binary);
  void Push(std::shared_ptr<const std::string> bytes, bool binary);
  struct Rest;
  void DoWrite();
  void StartFrame();
  void OnWrite(boost::beast::error_code ec, std::size_t bytes);
  // The socket is given up: `operation` ("read", "write", ...) failed with `error`.
  void Fail(std::string_view operation, const boost::beast::error_code& error);
  void Fail(std::string_view operation, std::string_view error, bool report = true);

  boost::beast::websocket::stream<PageSocket> ws_;
  boost::beast::flat_buffer buffer_;
  PageHost& pages_;
  const std::shared_ptr<Page> page_;
  const bool announcePage_;
  const std::chrono::milliseconds idleTimeout_;
  // Strand only:
  std::deque<std::pair<std::shared_ptr<const std::string>, bool>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool failed_ = false;
  // Messages delivered or enqueued and not yet written (or dropped); any thread.
  std::atomic<std::size_t> unwritten_{0};
};

}  // namespace corvane::host
