// RTSPS in the session library: rtsps:// URLs as servers write them back, fingerprints as users
// copy them, the request URL, and TLS connects that fail or are torn down halfway (the plays
// against a real server are in tests/integration/rtsps_test.cpp).
#include "rtsp/rtsp_client.h"
#include "rtsp/rtsp_url.h"
#include "sdp/sdp.h"
#include "tls/tls_connection.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(RtspsUrl, ResolvesAndComparesLikeRtsp) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  };
  for (const Case& c : {
           Case{"rtsps://cam/live", "rtsps://cam:322/live/track1", "rtsps://cam:322/live/track1"},
           Case{"rtsps://cam/live", "/other/track1", "rtsps://cam/other/track1"},
           Case{"rtsps://cam:8555/live/", "track1", "rtsps://cam:8555/live/track1"},
           Case{"rtsp://cam/live", "RTSPS://cam/x", "RTSPS://cam/x"},
       }) {
    EXPECT_EQ(ResolveRtspUrl(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
  }
  struct Same {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Same& c : {
           Same{"rtsps://Cam:322/live/", "rtsps://cam/live", true},
           Same{"RTSPS://user@cam/live", "rtsps://cam/live", true},
           Same{"rtsps://cam:554/live", "rtsps://cam/live", false},  // 554 is not RTSPS's port
           Same{"rtsps://cam/live", "rtsp://cam/live", false},
           Same{"rtsp://cam:554/live", "rtsp://cam/live", true},
       }) {
    EXPECT_EQ(NormalizeRtspUrl(c.a) == NormalizeRtspUrl(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(RtspsUrl, AbsoluteRtspsControlIsTakenAsItIs) {
  CSessionDescription d;
  d.SetBaseUrl("rtsps://cam/live");
  ASSERT_GT(d.ParseSdp("v=0\r\nm=video 0 RTP/AVP 96\r\na=control:rtsps://cam:322/live/video\r\n"
                       "m=audio 0 RTP/AVP 0\r\na=control:audio\r\n"),
            -1);
  ASSERT_EQ(d.MediaCount(), 2u);
  EXPECT_EQ(d.Media(0)->controlUrl, "rtsps://cam:322/live/video");
  EXPECT_EQ(d.Media(1)->controlUrl, "rtsps://cam/live/audio");
}

TEST(RtspsUrl, RequestUrlLeavesOutPort322) {
  struct Case {
    const char* server;
    unsigned short port;
    bool tls;
    const char* url;
  };
  for (const Case& c : {Case{"cam/live", 322, true, "rtsps://cam/live"},
                        Case{"cam/live", 554, true, "rtsps://cam:554/live"},
                        Case{"cam/live", 8555, true, "rtsps://cam:8555/live"},
                        Case{"cam/live", 554, false, "rtsp://cam/live"},
                        Case{"cam/live", 322, false, "rtsp://cam:322/live"}}) {
    CRTSPClient client(-1, c.server, c.port, c.tls);
    EXPECT_EQ(client.GetUrl(), c.url);
  }
}

TEST(TlsFingerprint, ParsesWhatUsersCopy) {
  const std::string hex = "80258E951F0B514B27B5803B479956B58089C6DE119AA8B36CE461440BB8FA00";
  std::string colons;
  for (std::size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  std::string lower = colons;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& text :
       {hex, colons, lower, "sha256 Fingerprint=" + colons, "SHA256:" + hex}) {
    const auto digest = ParseFingerprint(text);
    ASSERT_TRUE(digest) << text;
    EXPECT_EQ(FormatFingerprint(*digest), colons);
  }
  for (const std::string& bad :
       {std::string(), hex.substr(2), hex + "00", colons + ":", ":" + colons, hex.substr(1) + "G",
        colons.substr(0, 4) + "::" + colons.substr(5), "8:0" + hex.substr(3)}) {
    EXPECT_FALSE(ParseFingerprint(bad)) << bad;
  }
}

// A TCP listener on 127.0.0.1 that accepts one connection and then only reads: a TLS server
// that never answers the client's hello (or, with closeAtOnce, one that closes at once).
class SilentServer {
 public:
  explicit SilentServer(bool closeAtOnce = false) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, closeAtOnce] {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (closeAtOnce) {
        ::close(fd);
        return;
      }
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      {
        std::lock_guard lock(mutex_);
        helloBytes_ = got;
      }
      changed_.notify_all();
      while (recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  // The client's hello arrived: the handshake is under way.
  bool WaitForHello(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return helloBytes_ != 0; }) && helloBytes_ > 0;
  }

 private:
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ssize_t helloBytes_ = 0;
};

LiveConnectOptions Rtsps() {
  LiveConnectOptions o;
  o.tls = true;
  return o;
}

TEST(RtspsConnect, SettingsAndServersThatCannotWorkGiveAClearError) {
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  CVantrel manager;
  ASSERT_EQ(manager.Initialize(1, 1), 1);
  struct Case {
    const char* name;
    LiveConnectOptions options;
    bool closeAtOnce;
    const char* error;
  };
  LiveConnectOptions missingCa = Rtsps();
  missingCa.caFile = "/nonexistent/ca.pem";
  LiveConnectOptions badFingerprint = Rtsps();
  badFingerprint.trustedFingerprint = "AB:CD";
  for (const Case& c : {Case{"missing CA file", missingCa, false, "cannot read the CA file"},
                        Case{"bad fingerprint", badFingerprint, false, "not a SHA-256"},
                        Case{"server closes", Rtsps(), true, "closed the connection"},
                        // Never a hang: the handshake is bounded like every set-up exchange.
                        Case{"server silent", Rtsps(), false, "timed out"}}) {
    SilentServer server(c.closeAtOnce);
    ASSERT_NE(server.port(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.Connect("127.0.0.1/live", server.port(), 0, nullptr, nullptr, "", "",
                              LIVE_METHOD_TCP, 0, 0, c.options),
              0)
        << c.name;
    // A time-out of 10 s, and room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
    const std::string error = manager.GetLastConnectError(0);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

// A connect whose handshake is under way is torn down by Disconnect (from another thread) and
// by Destroy; the TLS stream is used only on its io_context's thread, and nothing of it is used
// after it is freed (run under ThreadSanitizer and AddressSanitizer by the test command).
TEST(RtspsConcurrency, TeardownDuringTheHandshake) {
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  for (int round = 0; round < 6; ++round) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    auto manager = std::make_unique<CVantrel>();
    ASSERT_EQ(manager->Initialize(2, 2), 1);
    if (round % 2 == 0) {
      // The waiting connect on a thread of its own, Disconnect from here.
      auto connected = std::async(std::launch::async, [&] {
        return manager->Connect("127.0.0.1/live", server.port(), 1, nullptr, nullptr, "", "",
                                LIVE_METHOD_TCP, 0, 0, Rtsps());
      });
      ASSERT_TRUE(server.WaitForHello(5s));
      const auto start = std::chrono::steady_clock::now();
      manager->Disconnect(1);
      ASSERT_EQ(connected.wait_for(8s), std::future_status::ready);
      // Well below the handshake's 10 s time-out: the Disconnect ended it.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
      EXPECT_EQ(connected.get(), 0);
      EXPECT_FALSE(manager->GetLastConnectError(1).empty());
    } else {
      // The asynchronous connect's handshake on the manager's connect thread, then Destroy.
      ASSERT_EQ(manager->Connect("127.0.0.1/live", server.port(), 1, nullptr, nullptr, "", "",
                                 LIVE_METHOD_TCP, 1, 0, Rtsps()),
                1);
      ASSERT_TRUE(server.WaitForHello(5s));
      const auto start = std::chrono::steady_clock::now();
      manager->Destroy();
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    manager.reset();
  }
}

}  // namespace
