#include "http_server.h"

#include "refusal_log.h"
#include "snapshot_files.h"
#include "websocket_session.h"

#include "platform/user_dirs.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>

namespace corvane::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

using Request = http::request<http::string_body>;

std::string_view Sv(beast::string_view text) { return {text.data(), text.size()}; }
using Response = http::response<http::string_body>;

void LogRefusal(const Request& req, const char* reason) {
  // The query holds the token: only the path is logged.
  StderrRefusalLog().Refused(Sv(req.method_string()), PathOf(Sv(req.target())),
                             Sv(req[http::field::origin]), reason);
}

Response MakeResponse(const Request& req, http::status status, std::string body,
                      const std::string& type) {
  Response res{status, req.version()};
  res.set(http::field::server, "corvane-host");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // Page addresses carry the token in their query: no link or fetch may pass them on.
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  // A HEAD answer has the GET's header (its Content-Length included) and no body: bytes after
  // the header would be read as the next answer on a kept-alive connection.
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

void AllowOrigin(Response& res, const Request& req) {
  const auto origin = req[http::field::origin];
  if (origin.empty()) return;
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::vary, "Origin");
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, ServerContext& context,
              std::shared_ptr<ConnectionTable> connections)
      : stream_(std::move(socket)), context_(context), connections_(std::move(connections)) {}
  ~HttpSession() { connections_->Remove(id_); }

  // Starts reading requests as connection `id` of the table.
  void Run(std::uint64_t id) {
    id_ = id;
    DoRead();
  }

  // Closes the connection from its own strand (the table pushed it out).
  static ConnectionTable::Closer CloserOf(const std::shared_ptr<HttpSession>& session) {
    std::weak_ptr<HttpSession> weak = session;
    auto executor = session->stream_.get_executor();
    return [weak, executor] {
      net::post(executor, [weak] {
        if (auto self = weak.lock()) self->stream_.close();
      });
    };
  }

 private:
  void DoRead() {
    connections_->SetIdle(id_, true);
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxPageMessageBytes);
    // The whole request within the time-out, counted from here: a peer that sends a byte now
    // and then gains nothing.
    stream_.expires_after(context_.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      Request head = parser_->get();
      head.keep_alive(false);
      return Send(MakeResponse(head, http::status::payload_too_large,
                               PageHost::ErrorReply(0, "message too large"), "application/json"));
    }
    if (ec) return Shutdown();
    connections_->SetIdle(id_, false);
    Request req = parser_->release();
    if (beast::websocket::is_upgrade(req)) return Upgrade(std::move(req));
    Route(std::move(req));
  }

  const AccessPolicy& policy() const { return *context_.policy; }

  Verdict CheckControl(const Request& req) const {
    return policy().CheckControlRequest(Sv(req[http::field::origin]), Sv(req[http::field::host]),
                                        QueryParameter(Sv(req.target()), "token"));
  }

  void Refuse(const Request& req, const char* reason) {
    LogRefusal(req, reason);
    Send(MakeResponse(req, http::status::forbidden, "forbidden\n", "text/plain"));
  }

  void Upgrade(Request req) {
    if (PathOf(Sv(req.target())) != "/ws") return Refuse(req, "no WebSocket here");
    const Verdict verdict = CheckControl(req);
    if (!verdict.allowed) return Refuse(req, verdict.reason);
    std::shared_ptr<Page> page;
    const std::string pageId = QueryParameter(Sv(req.target()), "page");
    if (pageId.empty()) {
      page = context_.pages.OpenPage();
    } else if ((page = context_.pages.FindPage(pageId)) && page->channel()->attached()) {
      page = nullptr;  // a page has one socket
    }
    if (!page) {
      return Send(MakeResponse(req, http::status::not_found, "no such page\n", "text/plain"));
    }
    stream_.expires_never();
    // A page's socket: bounded with the pages, kept while it answers pings.
    connections_->Remove(id_);
    std::make_shared<WebSocketSession>(stream_.release_socket(), context_.pages, std::move(page),
                                       pageId.empty(), context_.socketIdleTimeout)
        ->Run(std::move(req));
  }

  void Route(Request req) {
    const std::string_view path = PathOf(Sv(req.target()));
    if (path == "/api") return Api(std::move(req));
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return Send(MakeResponse(req, http::status::method_not_allowed, "", "text/plain"));
    }
    if (path == "/snapshot") return Snapshot(req);
    const Verdict verdict =
        policy().CheckStaticRequest(Sv(req[http::field::origin]), Sv(req[http::field::host]));
    if (!verdict.allowed) return Refuse(req, verdict.reason);
    errno = 0;
    auto file = context_.files.Read(path);
    if (!file && (errno == EMFILE || errno == ENFILE)) {
      // No descriptor for the file just now (the listener is making room): not "not found".
      Response res = MakeResponse(req, http::status::service_unavailable, "busy\n", "text/plain");
      res.set(http::field::retry_after, "1");
      return Send(std::move(res));
    }
    if (!file) return Send(MakeResponse(req, http::status::not_found, "not found\n", "text/plain"));
    Response res = MakeResponse(req, http::status::ok, std::move(file->bytes), file->contentType);
    AllowOrigin(res, req);
    Send(std::move(res));
  }

  // A snapshot a control of the page announced to it: the pictures are the user's, so the
  // token is needed as for a call, and the page (?page=, its id from the host) must be the one
  // whose control took it. Any other name, page or token holder gets 404 as for a missing file.
  void Snapshot(const Request& req) {
    const Verdict verdict =
        policy().CheckReadRequest(Sv(req[http::field::origin]), Sv(req[http::field::host]),
                                  QueryParameter(Sv(req.target()), "token"));
    if (!verdict.allowed) return Refuse(req, verdict.reason);
    const std::string name = QueryParameter(Sv(req.target()), "name");
    const std::string pageId = QueryParameter(Sv(req.target()), "page");
    const auto page = pageId.empty() ? nullptr : context_.pages.FindPage(pageId);
    if (!page || !page->channel()->SnapshotGranted(name)) {
      return Send(MakeResponse(req, http::status::not_found, "not found\n", "text/plain"));
    }
    auto jpeg = ReadSnapshot(platform::SnapshotFolder(), name);
    if (!jpeg) return Send(MakeResponse(req, http::status::not_found, "not found\n", "text/plain"));
    Response res = MakeResponse(req, http::status::ok, std::move(*jpeg), "image/jpeg");
    AllowOrigin(res, req);
    Send(std::move(res));
  }

  void Api(Request req) {
    const Verdict verdict = CheckControl(req);
    if (!verdict.allowed) return Refuse(req, verdict.reason);
    if (req.method() == http::verb::options) {  // CORS preflight of an allowed origin
      Response res = MakeResponse(req, http::status::no_content, "", "text/plain");
      AllowOrigin(res, req);
      res.set(http::field::access_control_allow_methods, "POST");
      res.set(http::field::access_control_allow_headers, "Content-Type");
      res.set(http::field::access_control_max_age, "600");
      // A page of a camera on the local network asks before it may reach the loopback host.
      if (!req["Access-Control-Request-Private-Network"].empty()) {
        res.set("Access-Control-Allow-Private-Network", "true");
      }
      return Send(std::move(res));
    }
    if (req.method() != http::verb::post) {
      return Send(MakeResponse(req, http::status::method_not_allowed, "", "text/plain"));
    }
    auto parsed = ParsePageMessage(req.body());
    if (!parsed.message) return Answer(req, PageHost::ErrorReply(parsed.id, parsed.error));
    PageMessage& message = *parsed.message;
    if (message.op == PageOp::Open) return OpenPage(req);
    auto page = context_.pages.FindPage(message.page);
    if (!page) return Answer(req, PageHost::ErrorReply(message.id, "unknown page"));
    // Only the socket numbers its messages; every message here is answered, also without an id.
    message.order = 0;
    message.answerAlways = true;
    // The reply comes from the UI thread; the session waits for it without blocking anyone.
    auto self = shared_from_this();
    auto head = std::make_shared<Request>(std::move(req));
    head->body().clear();
    // The bound of a hold; only its own wait owns it, and it is touched on this session's strand.
    auto bound = std::make_shared<net::steady_timer>(stream_.get_executor());
    std::weak_ptr<net::steady_timer> weakBound = bound;
    const std::uint64_t ticket = context_.pages.Handle(
        page, std::move(message), [self, head, weakBound](std::string json) {
          net::post(self->stream_.get_executor(), [self, head, weakBound, json = std::move(json)]() mutable {
            if (auto timer = weakBound.lock()) timer->cancel();
            self->Answer(*head, std::move(json));
          });
        });
    if (ticket == 0) return;
    // Held for socket messages that have not come yet: not longer than the bound.
    std::weak_ptr<Page> weakPage = page;
    PageHost* pages = &context_.pages;
    bound->expires_after(context_.orderWait);
    bound->async_wait([bound, weakPage, pages, ticket](beast::error_code ec) {
      if (ec) return;
      if (auto p = weakPage.lock()) pages->Release(p, ticket);
    });
  }

  void OpenPage(const Request& req) {
    auto page = context_.pages.OpenPage();
    if (!page) return Answer(req, PageHost::ErrorReply(0, "too many pages"));
    // The page must attach its socket soon, or it is closed like a page that went away.
    auto timer = std::make_shared<net::steady_timer>(stream_.get_executor(), context_.attachTimeout);
    std::weak_ptr<Page> weak = page;
    PageHost* pages = &context_.pages;
    timer->async_wait([timer, weak, pages](beast::error_code ec) {
      if (ec) return;
      if (auto p = weak.lock(); p && !p->channel()->attached()) pages->ClosePage(p);
    });
    Answer(req, "{\"op\":\"reply\",\"id\":0,\"ok\":true,\"value\":null,\"page\":\"" + page->id() + "\"}");
  }

  void Answer(const Request& req, std::string json) {
    Response res = MakeResponse(req, http::status::ok, std::move(json), "application/json");
    AllowOrigin(res, req);
    Send(std::move(res));
  }

  void Send(Response res) {
    // Writing an answer to a peer that does not read is bounded too, and may be pushed out.
    connections_->SetIdle(id_, true);
    stream_.expires_after(context_.requestTimeout);
    auto owned = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *owned,
                      [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
                        if (ec || !owned->keep_alive()) return self->Shutdown();
                        self->DoRead();
                      });
  }

  void Shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ServerContext& context_;
  const std::shared_ptr<ConnectionTable> connections_;
  std::uint64_t id_ = 0;
};

// Accept errors that mean "no descriptor or memory for another connection just now": the
// connection stays in the backlog, so an immediate retry fails the same way.
bool OutOfResources(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory ||
         (ec.category() == boost::system::system_category() && ec.value() == ENFILE);
}

// HTTP connections may take a quarter of the descriptors the host may open: the rest is for
// the pages' sockets, the controls' sessions and the files served (read at the time of each
// accept, so a limit lowered from outside counts too).
std::size_t ConnectionBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return std::max<std::size_t>(8, static_cast<std::size_t>(limit.rlim_cur / 4));
}

// Idle connections closed at once when descriptors run out.
constexpr std::size_t kEvictOnExhaustion = 16;
// Not one whose request is on its way: accept fails at once when no descriptor is left, also
// right after the connection that took the last one.
constexpr std::chrono::milliseconds kMinIdleToEvict{500};
constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLongestBackoff{1000};

}  // namespace

HttpServer::HttpServer(net::io_context& io, ServerContext& context)
    : io_(io),
      context_(context),
      acceptor_(io),
      connections_(std::make_shared<ConnectionTable>(context.limits)),
      backoff_(io) {}

std::uint16_t HttpServer::Listen(const std::string& address, std::uint16_t port) {
  beast::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec || ip != net::ip::make_address_v4("127.0.0.1")) {
    throw std::invalid_argument("corvane-host listens on 127.0.0.1 only, not \"" + address + "\"");
  }
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  DoAccept();
  return acceptor_.local_endpoint().port();
}

void HttpServer::Close() {
  beast::error_code ec;
  acceptor_.close(ec);
  backoff_.cancel();
}

void HttpServer::DoAccept() {
  acceptor_.async_accept(net::make_strand(io_), beast::bind_front_handler(&HttpServer::OnAccept, this));
}

void HttpServer::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (OutOfResources(ec)) return BackOff();
  backoffDelay_ = std::chrono::milliseconds(0);
  if (!ec) {
    // Replies and page messages are small and answer the page at once; without this a
    // second small write waits for the page's delayed acknowledgement (tens of milliseconds).
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto remote = socket.remote_endpoint(ignored);
    connections_->SetTotal(std::min(context_.limits.total, ConnectionBudget()));
    auto session = std::make_shared<HttpSession>(std::move(socket), context_, connections_);
    std::vector<ConnectionTable::Closer> evicted;
    const std::uint64_t id =
        connections_->Admit(remote.address().to_string(), HttpSession::CloserOf(session), &evicted);
    for (auto& close : evicted) close();
    // Refused (every connection busy with a request): the socket closes with the session.
    if (id != 0) session->Run(id);
  }
  DoAccept();
}

void HttpServer::BackOff() {
  // Descriptors ran out: idle connections make room, and the listener waits before it tries
  // again (longer each time nothing could be closed) instead of failing in a busy loop.
  std::vector<ConnectionTable::Closer> evicted;
  connections_->EvictIdle(kEvictOnExhaustion, kMinIdleToEvict, &evicted);
  for (auto& close : evicted) close();
  if (!evicted.empty() || backoffDelay_.count() == 0) {
    backoffDelay_ = kFirstBackoff;
  } else {
    backoffDelay_ = std::min(backoffDelay_ * 2, kLongestBackoff);
  }
  backoff_.expires_after(backoffDelay_);
  backoff_.async_wait([this](beast::error_code ec) {
    if (!ec && acceptor_.is_open()) DoAccept();
  });
}

}  // namespace corvane::host
