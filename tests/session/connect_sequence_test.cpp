// The connect sequence alone, without a manager: run on a socket to a scripted server, what it
// hands over to the slot, and how a refused hand-over reads.
#include "manager/connect_sequence.h"
#include "manager/live_channel.h"
#include "manager/port_counter.h"
#include "rtsp/rtsp_client.h"
#include "support/scripted_rtsp_server.h"

#include "platform/process_lock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

using corvane::test::OkReply;
using corvane::test::Reply;
using corvane::test::ScriptedRtspServer;

namespace {

// Video, then the audio media that talk-back goes to.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";

// A camera that announces the video SSRC, leaves out the audio one, and numbers both in PLAY.
std::vector<corvane::test::ScriptStep> PlayingCamera() {
  return {Reply(OkReply(1, "", kSdp)), Reply(OkReply(2)),
          Reply(OkReply(3, "Session: 9\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;"
                      "server_port=7000-7001;ssrc=0000BEEF\r\n")),
          Reply(OkReply(4, "Session: 9\r\nTransport: RTP/AVP;unicast;client_port=8002-8003;"
                      "server_port=7002-7003\r\n")),
          Reply(OkReply(5, "Session: 9\r\nRTP-Info: url=trackID=1;seq=100;rtptime=0,"
                      "url=trackID=2;seq=500;rtptime=0\r\n"))};
}

// The sequence's surroundings: a slot, a port counter of its own, a manager that runs.
class Sequence : public ::testing::Test {
 protected:
  Sequence()
      : lock_("corvane-test-seq-lock-" + std::to_string(getpid())),
        memory_("corvane-test-seq-mem-" + std::to_string(getpid())),
        ports_(lock_, memory_) {
    setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  }
  ~Sequence() override {
    platform::SharedMemory::Unlink(memory_);
    platform::SharedMemory::Unlink(lock_);
  }

  // Runs the sequence over UDP on a new connection to the server; `accept` says whether the
  // manager takes the session.
  int Run(ScriptedRtspServer& server, bool accept) {
    const int fd = server.Connect();
    EXPECT_GE(fd, 0);
    ConnectRequest request;
    request.address.sin_family = AF_INET;
    request.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    request.address.sin_port = htons(server.Port());
    request.server = "127.0.0.1/live";
    CConnectSequence sequence(slot_, fd, request, ports_, running_, [&](SessionHandOver& h) {
      handedOver_.emplace(h);
      sockaddr_in bound{};
      socklen_t length = sizeof bound;
      if (getsockname(h.udp.rtpFd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        rtpPort_ = ntohs(bound.sin_port);
      }
      if (accept) {
        // What a manager does with it: the slot owns the descriptors from here on.
        owned_ = h;
        h.tcpFd = -1;
        h.udp = UdpPair{};
      }
      return accept;
    });
    return sequence.Run();
  }
  std::string LastError() {
    vantrel::MutexLock lock(slot_.lock);
    return slot_.lastConnectError;
  }

  std::string lock_, memory_;
  PortCounter ports_;
  std::atomic<int> running_{1};
  LiveChannel slot_;
  std::optional<SessionHandOver> handedOver_;
  SessionHandOver owned_;
  std::uint16_t rtpPort_ = 0;
};

}  // namespace

TEST_F(Sequence, HandsOverWhatSetupAndPlayAnnounced) {
  ScriptedRtspServer server(PlayingCamera());
  ASSERT_EQ(Run(server, true), 1) << LastError();
  ASSERT_TRUE(handedOver_);
  const SessionHandOver& h = *handedOver_;
  EXPECT_EQ(h.method, LIVE_METHOD_UDP);
  EXPECT_EQ(h.selectedMedia, 0);
  EXPECT_EQ(h.videoSsrc, 0xBEEFu);
  EXPECT_FALSE(h.videoSsrcLearn);
  EXPECT_TRUE(h.audioSsrcLearn);  // none announced: the first received is taken
  EXPECT_EQ(h.videoSequence, 99);  // the announced number minus 1
  EXPECT_EQ(h.talkBackSequence, 499);
  EXPECT_EQ(ntohs(h.talkBackDestination.sin_port), 7002);  // the audio media's server port
  EXPECT_GE(h.udp.rtpFd, 0);
  EXPECT_GE(h.udp.rtcpFd, 0);
  ASSERT_TRUE(h.client);
  EXPECT_EQ(h.client->GetSessionId(), "9");
  CloseUdpPair(owned_.udp);
  ::close(owned_.tcpFd);
}

TEST_F(Sequence, RefusedHandOverClosesWhatItMadeAndSaysWhy) {
  ScriptedRtspServer server(PlayingCamera());
  EXPECT_EQ(Run(server, false), 0);
  ASSERT_TRUE(handedOver_);
  EXPECT_EQ(LastError(), "the session could not be started");
  // The UDP pair went with the sequence: its RTP port can be bound again by a socket that does
  // not share ports.
  ASSERT_NE(rtpPort_, 0);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(rtpPort_);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << errno;
  ::close(fd);
}

TEST_F(Sequence, StopsAtTheStepThatFailed) {
  ScriptedRtspServer server({Reply(OkReply(1, "", kSdp)),
                             Reply(OkReply(2)),
                             Reply("RTSP/1.0 461 Unsupported Transport\r\nCSeq: 3\r\n\r\n")});
  EXPECT_EQ(Run(server, true), 0);
  EXPECT_FALSE(handedOver_);
  EXPECT_NE(LastError().find("461"), std::string::npos) << LastError();
}
