// corvane-host over its sockets: a page opened for a synchronous page that never attaches its
// socket is closed; a WebSocket message past the page-message bound gets an error reply and
// the page stays connected.
#include "host_server.h"
#include "object_model_factory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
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
    options.attachTimeout = std::chrono::milliseconds(100);
    server_ = std::make_unique<HostServer>(options, factory_);
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  tcp::endpoint Endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), server_->port()};
  }

  ObjectModelFactory factory_{""};  // no module: these tests make no control
  std::unique_ptr<HostServer> server_;
};

TEST_F(HostServerConcurrencyTest, APageThatNeverAttachesItsSocketIsClosed) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Endpoint());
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
  EXPECT_NE(res.body().find(R"("page":")"), std::string::npos);
  EXPECT_EQ(server_->pages().PageCount(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_->pages().PageCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server_->pages().PageCount(), 0u);
}

TEST_F(HostServerConcurrencyTest, AnOversizedMessageIsAnsweredAndThePageStays) {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(Endpoint());
  ws.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& r) { r.set(http::field::origin, Origin()); }));
  ws.handshake("127.0.0.1:" + std::to_string(server_->port()), "/ws?token=" + server_->token());
  beast::flat_buffer buffer;
  ws.read(buffer);  // hello
  buffer.consume(buffer.size());
  const std::string big = R"({"op":"call","id":3,"ctl":1,"method":"SetMDMask","args":[")" +
                          std::string(100 * 1024, '1') + R"("]})";
  ws.write(boost::asio::buffer(big));
  ws.read(buffer);
  EXPECT_NE(beast::buffers_to_string(buffer.data()).find("larger than 65536 bytes"), std::string::npos);
  buffer.consume(buffer.size());
  ws.write(boost::asio::buffer(std::string(R"({"op":"call","id":4,"ctl":1,"method":"Stop"})")));
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()),
            R"({"op":"reply","id":4,"ok":false,"error":"unknown control"})");
  ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace corvane::host
