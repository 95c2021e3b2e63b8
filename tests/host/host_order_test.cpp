// corvane-host over its sockets with the real control: a page's synchronous GetMDMask sent
// right after a click on its WebSocket sees the click, also when the call reaches the host
// first; a call whose socket messages never come is answered after the bound.
#include "host_server.h"
#include "object_model_factory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

namespace corvane::host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

class HostOrderConcurrencyTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds orderWait) {
    char pattern[] = "/tmp/corvane-order-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("VANTREL_LOG_ROOT", (config_ + "/log").c_str(), 1);
    HostOptions options;
    options.webRoot = CORVANE_SOURCE_DIR "/web";
    options.orderWait = orderWait;
    factory_ = std::make_unique<ObjectModelFactory>(CORVANE_MODULE_PATH);
    server_ = std::make_unique<HostServer>(options, *factory_);
    http_.connect(Endpoint());
    page_ = Field(Call(R"({"op":"open"})"), "page");
    ASSERT_FALSE(page_.empty());
    ws_.next_layer().connect(Endpoint());
    ws_.set_option(websocket::stream_base::decorator(
        [this](websocket::request_type& r) { r.set(http::field::origin, Origin()); }));
    ws_.handshake(HostHeader(), "/ws?token=" + server_->token() + "&page=" + page_);
  }
  void TearDown() override {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
    server_.reset();
    factory_.reset();
    if (!config_.empty()) std::filesystem::remove_all(config_);
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  tcp::endpoint Endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), server_->port()};
  }
  // A synchronous call in two halves, so that the test can send on the socket in between.
  void SendCall(const std::string& json) {
    http::request<http::string_body> req{http::verb::post, "/api?token=" + server_->token(), 11};
    req.set(http::field::host, HostHeader());
    req.set(http::field::origin, Origin());
    req.keep_alive(true);
    req.body() = page_.empty() ? json : json.substr(0, json.size() - 1) + R"(,"page":")" + page_ + R"("})";
    req.prepare_payload();
    http::write(http_, req);
  }
  std::string ReadReply() {
    http::response<http::string_body> res;
    http::read(http_, buffer_, res);
    EXPECT_EQ(res.result(), http::status::ok);
    return res.body();
  }
  std::string Call(const std::string& json) {
    SendCall(json);
    return ReadReply();
  }
  static std::string Field(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const auto at = json.find(marker);
    if (at == std::string::npos) return {};
    const auto from = at + marker.size();
    return json.substr(from, json.find('"', from) - from);
  }
  void Socket(const std::string& json) { ws_.write(boost::asio::buffer(json)); }

  std::string config_;
  std::unique_ptr<ObjectModelFactory> factory_;
  std::unique_ptr<HostServer> server_;
  boost::asio::io_context io_;
  beast::tcp_stream http_{io_};
  beast::flat_buffer buffer_;
  websocket::stream<tcp::socket> ws_{io_};
  std::string page_;
};

TEST_F(HostOrderConcurrencyTest, AMaskReadSentBeforeTheClickArrivesSeesTheClick) {
  // A long bound: the call must go on because the click came, not because the bound ran out.
  Start(std::chrono::seconds(30));
  ASSERT_NE(Call(R"({"op":"create","id":1,"class":"CORVANE.NetworkCtrl.1","width":320,"height":240})")
                .find(R"("ctl":1)"), std::string::npos);
  ASSERT_NE(Call(R"({"op":"call","id":2,"ctl":1,"method":"DrawMotionCell","args":[true]})").find(R"("ok":true)"),
            std::string::npos);
  int sent = 0;
  for (int i = 0; i < 20; ++i) {
    // The page clicked (two socket messages) and then asked; the question gets there first.
    SendCall(R"({"op":"call","id":3,"ctl":1,"method":"GetMDMask","after":)" + std::to_string(sent + 2) + "}");
    Socket(R"({"op":"input","ctl":1,"event":"mousedown","button":0,"x":45,"y":35,"keys":1,"n":)" +
           std::to_string(++sent) + "}");
    Socket(R"({"op":"input","ctl":1,"event":"mouseup","button":0,"x":45,"y":35,"n":)" +
           std::to_string(++sent) + "}");
    EXPECT_EQ(Field(ReadReply(), "value"), i % 2 == 0 ? "200" : "0") << "click " << i;
  }
}

TEST_F(HostOrderConcurrencyTest, ACallWaitingForSocketMessagesThatNeverComeIsAnsweredAfterTheBound) {
  Start(std::chrono::milliseconds(50));
  ASSERT_NE(Call(R"({"op":"create","id":1,"class":"CORVANE.NetworkCtrl.1"})").find(R"("ctl":1)"),
            std::string::npos);
  EXPECT_EQ(Call(R"({"op":"call","id":2,"ctl":1,"method":"GetMDMask","after":99})"),
            R"({"op":"reply","id":2,"ok":true,"value":"0"})");
  // Input posted on the synchronous channel (no id) is answered too, not left hanging.
  EXPECT_EQ(Call(R"({"op":"input","ctl":1,"event":"mousemove","x":3,"y":3})"),
            R"({"op":"reply","id":0,"ok":true,"value":null})");
}

}  // namespace
}  // namespace corvane::host
