// The host's listener: HTTP for web/ and the synchronous call channel, WebSocket for pages.
//
// Usage:
//   HttpServer server(io, pages, policyFor(port), files);
//   std::uint16_t port = server.Listen("127.0.0.1", 0);   // throws for any other address
//   io.run();
//
// Routes (the token travels in the query as ?token=...):
//   GET  /ws?token=T[&page=P]  WebSocket of a page (P: a page opened through /api)
//   POST /api?token=T          one page message, answered in the response body (a legacy
//                              page's synchronous call), after the page's socket messages it
//                              names in "after" (ServerContext::orderWait at most); CORS for
//                              allowed foreign origins
//   GET  /<file>               web/ (no token; a foreign Origin is refused)
// Everything refused is answered 403 and logged to stderr without the token.
//
// Connections: at most ServerContext::limits HTTP connections in all and per peer address (a
// full table closes the one idle the longest, see connection_table.h); one that has not sent
// a whole request within requestTimeout is closed. HTTP connections take at most a quarter of
// the descriptor limit (RLIMIT_NOFILE), whatever the bound. A page's WebSocket is not counted there (the
// pages are bounded): it stays while it answers the host's pings. When descriptors run out the
// listener closes idle connections and waits a little before it accepts again, rather than
// retrying in a busy loop.
#pragma once

#include "access_policy.h"
#include "connection_table.h"
#include "page_host.h"
#include "static_files.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace corvane::host {

struct ServerContext {
  PageHost& pages;
  const AccessPolicy* policy = nullptr;  // set once the port is known
  const StaticFiles& files;
  // A page opened through /api that has not attached its WebSocket by then is closed.
  std::chrono::milliseconds attachTimeout{10000};
  // The bound of a synchronous call's wait for its page's earlier socket messages.
  std::chrono::milliseconds orderWait{1000};
  // A connection has this long for a whole request (also between requests on a kept-alive one)
  // and for writing an answer.
  std::chrono::milliseconds requestTimeout{30000};
  ConnectionTable::Limits limits{};
  // A page's WebSocket from which nothing came for this long (not even the answer to the ping
  // sent at half of it) is closed.
  std::chrono::milliseconds socketIdleTimeout{60000};
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, ServerContext& context);

  // Binds the loopback address only; any other address is refused with std::invalid_argument.
  std::uint16_t Listen(const std::string& address, std::uint16_t port);
  void Close();
  const ConnectionTable& connections() const { return *connections_; }

 private:
  void DoAccept();
  void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void BackOff();

  boost::asio::io_context& io_;
  ServerContext& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Shared with the sessions: the last of them may go with the io_context, after this.
  std::shared_ptr<ConnectionTable> connections_;
  boost::asio::steady_timer backoff_;
  std::chrono::milliseconds backoffDelay_{0};
};

}  // namespace corvane::host
