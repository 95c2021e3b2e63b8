// corvane-host over its sockets: a page opened for a synchronous page that never attaches its
// socket is closed; a WebSocket message past the page-message bound gets an error reply and
// the page stays connected; HEAD answers end at their header; every answer forbids referrers.
#include "host_server.h"
#include "object_model_factory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace corvane::host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

class HostServerConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions options;
    options.webRoot = CORVANE_SOURCE_DIR "/web";
    // The 100 ms attach time-out lets the first test see an unattached page closed well inside its
    // 5 s wait.
    options.attachTimeout = std::chrono::milliseconds(100);
    server_ = std::make_unique<HostServer>(options, factory_);
  }
  // The server's own origin, sent as the Origin header on the POST and the WebSocket handshake.
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  tcp::endpoint Endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), server_->port()};
  }

  // Declared before server_, so server_ is destroyed first, as members go in reverse order.
  ObjectModelFactory factory_{""};  // no module: these tests make no control
  std::unique_ptr<HostServer> server_;
};

// A page opened over HTTP is counted at once and must be gone once the attach time-out passes
// without a WebSocket for it.
TEST_F(HostServerConcurrencyTest, APageThatNeverAttachesItsSocketIsClosed) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Endpoint());
  // The token goes in the query, and 11 means HTTP/1.1.
  http::request<http::string_body> req{http::verb::post, "/api?token=" + server_->token(), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(server_->port()));
  req.set(http::field::origin, Origin());
  req.body() = R"({"op":"open"})";
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  ASSERT_EQ(res.result(), http::status::ok);
  // The reply names the new page, so its body carries a "page" member.
  EXPECT_NE(res.body().find(R"("page":")"), std::string::npos);
  EXPECT_EQ(server_->pages().PageCount(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 10 ms up to a 5 s deadline, so a slow machine does not fail the test while a page
  // that stays open still does.
  while (server_->pages().PageCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server_->pages().PageCount(), 0u);
}

// A message of about 100 KiB is refused with a reply quoting the 65536-byte bound, and the same
// socket keeps working afterwards.
TEST_F(HostServerConcurrencyTest, AnOversizedMessageIsAnsweredAndThePageStays) {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(Endpoint());
  ws.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& r) { r.set(http::field::origin, Origin()); }));
  ws.handshake("127.0.0.1:" + std::to_string(server_->port()), "/ws?token=" + server_->token());
  beast::flat_buffer buffer;
  // The host's first message is a greeting, so it is read and dropped before the test's own
  // exchange.
  ws.read(buffer);  // hello
  buffer.consume(buffer.size());
  const std::string big = R"({"op":"call","id":3,"ctl":1,"method":"SetMDMask","args":[")" +
                          std::string(100 * 1024, '1') + R"("]})";
  ws.write(boost::asio::buffer(big));
  ws.read(buffer);
  EXPECT_NE(beast::buffers_to_string(buffer.data()).find("larger than 65536 bytes"), std::string::npos);
  buffer.consume(buffer.size());
  // A call made after the refusal still gets an answer. It reports "unknown control" because the
  // module-less factory made no control, and any reply at all shows the connection stayed open.
  ws.write(boost::asio::buffer(std::string(R"({"op":"call","id":4,"ctl":1,"method":"Stop"})")));
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()),
            R"({"op":"reply","id":4,"ok":false,"error":"unknown control"})");
  ws.close(websocket::close_code::normal);
}


// Everything the host sends on one connection until it closes it.
std::string Exchange(const tcp::endpoint& endpoint, const std::string& requests) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect(endpoint);
  boost::asio::write(socket, boost::asio::buffer(requests));
  std::string received;
  char chunk[4096];
  for (;;) {
    beast::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    received.append(chunk, n);
    if (ec) break;
  }
  return received;
}

// Two requests on one kept-alive connection, the first a HEAD: the second answer must start
// right after the first answer's header.
TEST_F(HostServerConcurrencyTest, AHeadAnswerEndsAtItsHeaderOnAKeptAliveConnection) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  // The second request asks to close, so the host ends the connection and Exchange returns.
  const std::string get = "GET /corvane.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  struct Case {
    const char* target;
    const char* status;
  };
  // A file, a missing file and two token-less refusals, so each kind of HEAD answer is checked.
  const Case cases[] = {
      {"/corvane.js", "HTTP/1.1 200"},                       // a file
      {"/no-such-file.js", "HTTP/1.1 404"},                  // not found
      {"/api", "HTTP/1.1 403"},                              // refused: no token
      {"/snapshot?name=x.jpg", "HTTP/1.1 403"},              // refused: no token
  };
  for (const Case& c : cases) {
    // The HEAD request has no Connection header, so under HTTP/1.1 the connection stays open for
    // the GET.
    const std::string head = std::string("HEAD ") + c.target + " HTTP/1.1\r\n" + host + "\r\n";
    const std::string wire = Exchange(Endpoint(), head + get);
    // rfind(status, 0) == 0 holds only when the wire starts with the expected status line.
    ASSERT_EQ(wire.rfind(c.status, 0), 0u) << c.target << ":\n" << wire.substr(0, 300);
    const auto headerEnd = wire.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << c.target;
    // Twelve bytes is the length of "HTTP/1.1 200". Any body sent after the HEAD header would show
    // here in place of the GET's status line.
    const std::string next = wire.substr(headerEnd + 4, 12);
    EXPECT_EQ(next, "HTTP/1.1 200") << c.target << ": bytes after the HEAD answer's header";
  }
}

TEST_F(HostServerConcurrencyTest, EveryAnswerForbidsReferrers) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const std::string token = server_->token();
  const std::string origin = "Origin: " + Origin() + "\r\n";
  const std::string body = R"({"op":"open"})";
  // The requests cover a page, a missing file, a refused API call, an API POST, an OPTIONS request
  // and a WebSocket upgrade, so each kind of answer is checked.
  const std::string requests[] = {
      "GET /demo.html?token=" + token + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /no-such-file HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /api HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "POST /api?token=" + token + " HTTP/1.1\r\n" + host + origin + "Content-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
      "OPTIONS /api?token=" + token + " HTTP/1.1\r\n" + host + origin +
          "Connection: close\r\n\r\n",
      "GET /ws?token=" + token + " HTTP/1.1\r\n" + host + origin +
          "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
  };
  for (const std::string& request : requests) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(Endpoint());
    boost::asio::write(socket, boost::asio::buffer(request));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // the header is all this looks at
    // Only the header is read, so answers with no body, such as the upgrade, do not block the
    // read.
    http::read_header(socket, buffer, parser);
    const auto& res = parser.get();
    // On failure it prints the request line and the status code.
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer")
        << request.substr(0, request.find('\r')) << " -> " << res.result_int();
  }
}

}  // namespace
}  // namespace corvane::host
