#include "websocket_session.h"

#include "json_writer.h"
#include "refusal_log.h"

#include <boost/asio/post.hpp>

namespace corvane::host {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket, PageHost& pages,
                                   std::shared_ptr<Page> page, bool announcePage,
                                   std::chrono::milliseconds idleTimeout)
    : ws_(std::move(socket)),
      pages_(pages),
      page_(std::move(page)),
      announcePage_(announcePage),
      idleTimeout_(idleTimeout) {}

WebSocketSession::~WebSocketSession() { pages_.ClosePage(page_); }

void WebSocketSession::Run(beast::http::request<beast::http::string_body> request) {
  // An open page answers pings by itself (its browser does): a page is closed only when its
  // peer has gone silent, never for being quiet.
  auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeout.idle_timeout = idleTimeout_;
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  // Messages up to four times the page-message bound are read and answered with an error reply;
  // past that the socket is closed (1009, message too big) so memory stays bounded.
  ws_.read_message_max(4 * kMaxPageMessageBytes);
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(beast::http::field::server, "corvane-host");
    res.set("Referrer-Policy", "no-referrer");
  }));
  ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::OnAccept,
                                                      shared_from_this()));
}

void WebSocketSession::OnAccept(beast::error_code ec) {
  if (ec) return Fail("WebSocket handshake", ec);
  if (announcePage_) {
    JsonWriter w;
    w.BeginObject().Key("op").String("hello").Key("page").String(page_->id()).EndObject();
    Enqueue(std::make_shared<const std::string>(w.Take()), false);
  }
  page_->channel()->Attach(shared_from_this());
  DoRead();
}

void WebSocketSession::DoRead() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::OnRead,
                                                    shared_from_this()));
}

void WebSocketSession::OnRead(beast::error_code ec, std::size_t) {
  if (ec) return Fail("read", ec);
  if (!ws_.got_text()) {
    buffer_.consume(buffer_.size());
    Enqueue(std::make_shared<const std::string>(PageHost::ErrorReply(0, "binary message refused")),
            false);
    return DoRead();
  }
  const std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  auto parsed = ParsePageMessage(text);
  std::weak_ptr<WebSocketSession> weak = shared_from_this();
  auto reply = [weak](std::string json) {
    if (auto self = weak.lock()) self->Deliver(std::make_shared<const std::string>(std::move(json)), false);
  };
  if (!parsed.message) {
    reply(PageHost::ErrorReply(parsed.id, parsed.error));
  } else if (parsed.message->op == PageOp::Open) {
    reply(PageHost::ErrorReply(parsed.id, "page already open"));
  } else {
    // The socket is in order by itself; only calls of the other channel wait for it.
    parsed.message->after = 0;
    pages_.Handle(page_, std::move(*parsed.message), std::move(reply));
  }
  DoRead();
}

void WebSocketSession::Deliver(std::shared_ptr<const std::string> bytes, bool binary) {
  ++unwritten_;
  boost::asio::post(ws_.get_executor(),
                    [self = shared_from_this(), bytes = std::move(bytes), binary]() mutable {
                      self->Push(std::move(bytes), binary);
                    });
}

// The rest of a message the socket took in part from another thread, written on the strand.
// Dropped without running (the network stopped), it drops the socket's waiting writes, so the
// session is not kept alive by its own socket.
struct WebSocketSession::Rest {
  std::shared_ptr<WebSocketSession> self;  // first: outlives the drop below
  std::shared_ptr<const std::string> bytes;
  std::size_t payloadWritten = 0;
  bool ran = false;

  Rest(std::shared_ptr<WebSocketSession> s, std::shared_ptr<const std::string> b, std::size_t n)
      : self(std::move(s)), bytes(std::move(b)), payloadWritten(n) {}
  Rest(Rest&& other) noexcept
      : self(std::move(other.self)), bytes(std::move(other.bytes)),
        payloadWritten(other.payloadWritten), ran(other.ran) {}
  Rest& operator=(Rest&&) = delete;
  ~Rest() {
    if (self && !ran) self->ws_.next_layer().DropWaiting();
  }

  void operator()() {
    ran = true;
    auto& socket = self->ws_.next_layer();
    if (!bytes || bytes->size() < payloadWritten) {
      // Without the message's bytes its frame cannot be finished: the page goes.
      socket.close();
      socket.Release();
      return self->Fail("write of a picture's rest", "the message's bytes are missing");
    }
    socket.ContinueMessage(boost::asio::buffer(*bytes), payloadWritten,
                           [self = self, bytes = bytes](beast::error_code ec) {
                             if (ec) self->Fail("write of a picture's rest", ec);
                           });
  }
};

bool WebSocketSession::SendNow(std::span<const std::string_view> pieces,
                               const std::function<std::shared_ptr<const std::string>()>& whole) {
  // Messages delivered before wait on the strand: this one goes after them.
  if (unwritten_.load() != 0) return false;
  const auto now = ws_.next_layer().WriteMessageNow(true, pieces);
  if (now.state == PageSocket::Now::kNotWritten) return false;
  if (now.state == PageSocket::Now::kPartly) {
    boost::asio::post(ws_.get_executor(), Rest(shared_from_this(), whole(), now.payloadWritten));
  }
  return true;
}

void WebSocketSession::Enqueue(std::shared_ptr<const std::string> bytes, bool binary) {
  ++unwritten_;
  Push(std::move(bytes), binary);
}

void WebSocketSession::Push(std::shared_ptr<const std::string> bytes, bool binary) {
  if (failed_) {
    --unwritten_;
    return;
  }
  queuedBytes_ += bytes->size();
  queue_.emplace_back(std::move(bytes), binary);
  if (queuedBytes_ > kMaxQueuedBytes || queue_.size() > kMaxQueuedMessages) {
    // The page stopped reading; holding more would only grow memory and latency.
    beast::get_lowest_layer(ws_).close();
    return Fail("write", "the page stopped reading (" + std::to_string(queue_.size()) +
                             " messages, " + std::to_string(queuedBytes_) + " bytes waiting)");
  }
  if (!writing_) DoWrite();
}

void WebSocketSession::DoWrite() {
  writing_ = true;
  ws_.next_layer().Claim([self = shared_from_this()] { self->StartFrame(); });
}

void WebSocketSession::StartFrame() {
  // After a close frame (the page's, answered by the WebSocket) no message may follow.
  if (failed_ || !ws_.is_open()) {
    ws_.next_layer().Release();
    return OnWrite(boost::asio::error::operation_aborted, 0);
  }
  const auto& [bytes, binary] = queue_.front();
  ws_.next_layer().WriteMessage(binary, boost::asio::buffer(*bytes),
                                [self = shared_from_this()](beast::error_code ec) {
                                  self->OnWrite(ec, 0);
                                });
}

void WebSocketSession::OnWrite(beast::error_code ec, std::size_t) {
  writing_ = false;
  if (ec) return Fail("write", ec);
  queuedBytes_ -= queue_.front().first->size();
  queue_.pop_front();
  --unwritten_;
  if (!failed_ && !queue_.empty()) DoWrite();
}

void WebSocketSession::Fail(std::string_view operation, const beast::error_code& error) {
  // The page's close, its connection's end (also abrupt: a browser that was ended resets it)
  // and the host's shutdown are how a page goes.
  const bool ordinary = error == websocket::error::closed || error == boost::asio::error::eof ||
                        error == boost::asio::error::operation_aborted ||
                        error == boost::asio::error::connection_reset ||
                        error == boost::asio::error::not_connected ||
                        error == boost::asio::error::broken_pipe;
  Fail(operation, error.message(), !ordinary);
}

void WebSocketSession::Fail(std::string_view operation, std::string_view error, bool report) {
  if (failed_) return;
  failed_ = true;
  if (report) {
    WriteToStderr("corvane-host: a page's WebSocket is closed: " + std::string(operation) +
                  " failed: " + std::string(error) + '\n');
  }
  ws_.next_layer().Shut();
  // The queue is left alone: a write in progress still reads its front entry.
  // Detaching breaks the page → channel → session cycle; the controls close on the UI thread.
  pages_.ClosePage(page_);
}

}  // namespace corvane::host
