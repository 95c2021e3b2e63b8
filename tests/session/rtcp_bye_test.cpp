// The RTCP BYE at teardown of an interleaved session, on a plain RTSP connection and inside the
// TLS connection of an RTSPS session: the server behind the connection reads it as a whole
// interleaved frame on the session's RTCP channel, between whole messages.
#include "support/frame_counter.h"
#include "support/rtp_wire.h"
#include "support/scripted_rtsp_server.h"
#include "support/tls_front.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using corvane::test::FrameCounter;
using corvane::test::InterleavedFrame;
using corvane::test::kH264Idr;
using corvane::test::kH264SdpWithSets;
using corvane::test::OkReply;
using corvane::test::Reply;
using corvane::test::RtpPacket;
using corvane::test::ScriptedRtspServer;
using corvane::test::ScriptStep;
using corvane::test::TlsFront;

namespace {

using namespace std::chrono_literals;

std::vector<ScriptStep> InterleavedScript() {
  return {Reply(OkReply(1, "", kH264SdpWithSets)), Reply(OkReply(2)),
          Reply(OkReply(3, "Session: 5;timeout=60\r\n"
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1234ABCD\r\n")),
          Reply(OkReply(4, "Session: 5\r\n"))};
}

// Walks what the client sent on its connection: RTSP requests (no bodies) and '$' frames. How
// many frames on `channel` hold an RTCP BYE; -1 when the stream is not whole messages.
int ByeFrames(const std::string& stream, int channel) {
  int byes = 0;
  std::size_t at = 0;
  while (at < stream.size()) {
    if (stream[at] != '$') {
      const std::size_t end = stream.find("\r\n\r\n", at);
      if (end == std::string::npos) return -1;
      at = end + 4;
      continue;
    }
    if (stream.size() - at < 4) return -1;
    const std::size_t length = static_cast<unsigned char>(stream[at + 2]) << 8 |
                               static_cast<unsigned char>(stream[at + 3]);
    if (stream.size() - at - 4 < length) return -1;
    if (stream[at + 1] == channel) {
      // The compound packet: each part's type, then its length in 32-bit words less one.
      std::size_t part = at + 4;
      const std::size_t end = part + length;
      while (part + 4 <= end) {
        if (static_cast<unsigned char>(stream[part + 1]) == 203) ++byes;
        part += 4 * (1 + (static_cast<unsigned char>(stream[part + 2]) << 8 |
                          static_cast<unsigned char>(stream[part + 3])));
      }
      if (part != end) return -1;
    }
    at += 4 + length;
  }
  return byes;
}

template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);  // the scripted server offers no event for its bytes
  }
  return true;
}

}  // namespace

TEST(RtcpBye, SentAtTeardownOfInterleavedSessionsPlainAndOverTls) {
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  struct Case {
    const char* name;
    bool tls;
  };
  for (const Case& c : {Case{"RTSP, interleaved", false}, Case{"RTSPS", true}}) {
    SCOPED_TRACE(c.name);
    ScriptedRtspServer server(InterleavedScript());
    ASSERT_NE(server.Port(), 0);
    std::unique_ptr<TlsFront> front;
    if (c.tls) {
      front = std::make_unique<TlsFront>(server.Port());
      ASSERT_NE(front->Port(), 0);
    }
    CVantrel manager;
    ASSERT_EQ(manager.Initialize(1, 1), 1);
    FrameCounter counter;
    LiveConnectOptions options;
    options.tls = c.tls;
    options.verifyCertificate = false;  // the front's certificate is its own
    ASSERT_EQ(manager.Connect("127.0.0.1/live", c.tls ? front->Port() : server.Port(), 0,
                              &counter, nullptr, "", "", LIVE_METHOD_TCP, 0, 0, options),
              1)
        << manager.GetLastConnectError(0);
    // A packet from the camera: the session has a source to say goodbye to.
    ASSERT_TRUE(server.SendRaw(0, InterleavedFrame(0, RtpPacket(96, 1, 0, true, kH264Idr, 0x1234ABCD))));
    ASSERT_TRUE(WaitUntil([&] { return manager.GetReception(0).received > 0; }, 5s));
    EXPECT_EQ(ByeFrames(server.Received(0), 1), 0);

    manager.Disconnect(0);
    EXPECT_TRUE(WaitUntil([&] { return ByeFrames(server.Received(0), 1) != 0; }, 5s));
    EXPECT_EQ(ByeFrames(server.Received(0), 1), 1) << "the stream the server read is broken";
  }
}

TEST(RtcpBye, FramesOfTheStreamAreCountedOnlyWhenWhole) {
  const std::string bye = {'\x81', '\xCB', 0, 1, 1, 2, 3, 4};
  const std::string rr = {'\x80', '\xC9', 0, 1, 1, 2, 3, 4};
  const auto frame = [](int channel, const std::string& packet) {
    return std::string{'$', static_cast<char>(channel), 0, static_cast<char>(packet.size())} +
           packet;
  };
  struct Case {
    std::string stream;
    int byes;
  };
  for (const Case& c : {Case{"PLAY x RTSP/1.0\r\n\r\n" + frame(1, rr + bye), 1},
                        Case{frame(1, rr) + frame(0, bye), 0},
                        Case{frame(1, rr + bye).substr(0, 10), -1},
                        Case{frame(1, bye.substr(0, 6)), -1},
                        Case{"TEARDOWN x RTSP/1.0\r\n", -1}}) {
    EXPECT_EQ(ByeFrames(c.stream, 1), c.byes);
  }
}
