// The built corvane-host as a launcher starts it: its command line, and what it survives on its
// standard streams.
#include "support/child_process.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

constexpr const char* kHost = CORVANE_BINARY_DIR "/bin/corvane-host";

// A configuration folder of its own, so that the host's registry and log stay in the test.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/corvane-host-process-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::vector<std::string> Environment() const {
    return {"HOME=" + path_, "XDG_CONFIG_HOME=" + path_ + "/config",
            "VANTREL_LOG_ROOT=" + path_ + "/log", "PATH=/usr/bin:/bin"};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

http::response<http::string_body> Get(unsigned short port, const std::string& target,
                                      const std::string& origin = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!origin.empty()) req.set(http::field::origin, origin);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res;
}

TEST(HostProcess, HelpPrintsTheUsageAndEndsWell) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  for (const char* flag : {"--help", "-h"}) {
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.Start({kHost, flag}, -1, &env));
    std::string out;
    EXPECT_EQ(host.Wait(&out, 10000), 0) << flag;
    EXPECT_NE(out.find("usage: corvane-host"), std::string::npos) << out;
    for (const char* part : {"--port", "--allow-origin", "--web-root", "--module", "--page",
                             "READY <port>", "XDG_CONFIG_HOME", "VANTREL_LOG_ROOT"}) {
      EXPECT_NE(out.find(part), std::string::npos) << flag << ": no " << part;
    }
  }
}

TEST(HostProcess, AnUnknownOptionIsStillAnError) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start({kHost, "--no-such-option"}, -1, &env));
  EXPECT_EQ(host.Wait(nullptr, 10000), 2);
}

// A launcher that ended leaves the host's stderr a pipe without a reader: the log line of a
// refused request must not end the host.
TEST(HostProcess, ARefusalLoggedToAStderrWithoutReaderLeavesTheHostServing) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start({kHost, "--port", "0"}, err[1], &env));
  close(err[1]);
  close(err[0]);  // nobody reads the host's stderr any more
  std::string line;
  ASSERT_TRUE(host.ReadLine(line, 20000));
  ASSERT_EQ(line.rfind("READY ", 0), 0u) << line;
  const auto port = static_cast<unsigned short>(std::stoi(line.substr(6)));

  // No token: refused and logged.
  EXPECT_EQ(Get(port, "/api").result(), http::status::forbidden);
  EXPECT_EQ(Get(port, "/corvane.js", "http://evil.example").result(), http::status::forbidden);
  // Still there.
  const auto res = Get(port, "/corvane.js");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_FALSE(res.body().empty());
}


// A flood of refusals with bytes a terminal would act on: a bounded number of lines, escaped,
// the rest counted, and never the token.
TEST(HostProcess, TheRefusalLogIsBoundedEscapedAndHoldsNoToken) {
  TempHome home;
  const std::vector<std::string> env = home.Environment();
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start({kHost, "--port", "0"}, err[1], &env));
  close(err[1]);
  std::string line;
  ASSERT_TRUE(host.ReadLine(line, 20000));
  ASSERT_EQ(line.rfind("READY ", 0), 0u) << line;
  const auto port = static_cast<unsigned short>(std::stoi(line.substr(6)));
  const std::string token = line.substr(line.find("token=") + 6);
  ASSERT_EQ(token.size(), 32u);

  constexpr int kRefusals = 200;
  for (int i = 0; i < kRefusals; ++i) {
    // The right token, a foreign origin with bytes outside ASCII: refused.
    EXPECT_EQ(Get(port, "/api?token=" + token, "http://\xe9vil\x80.example").result(),
              http::status::forbidden);
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(nullptr, 10000), 0);
  std::string log;
  char chunk[4096];
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) log.append(chunk, n);
  close(err[0]);

  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find('\x80'), std::string::npos);
  EXPECT_NE(log.find("origin=\"http://\\xe9vil\\x80.example\""), std::string::npos) << log;
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_LT(lines, 40u) << log;
  EXPECT_NE(log.find(" more refusals not logged\n"), std::string::npos) << log;
}

}  // namespace
