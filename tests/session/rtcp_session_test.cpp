// Receiver reports against a server that ends sessions when no RTCP comes from the client: UDP
// and TCP sessions send them and keep playing past the server's timeout; the HTTP tunnel, which
// sends none, is ended there (the server's timeout is real).
#include "support/frame_counter.h"
#include "support/rtp_wire.h"
#include "support/scripted_rtsp_server.h"
#include "vantrel/vantrel.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using corvane::test::Bytes;
using corvane::test::FrameCounter;
using corvane::test::InterleavedFrame;
using corvane::test::kH264Idr;
using corvane::test::kH264SdpWithSets;
using corvane::test::OkReply;
using corvane::test::Reply;
using corvane::test::RtpPacket;
using corvane::test::ScriptedRtspServer;
using corvane::test::ScriptStep;

namespace {

using namespace std::chrono_literals;

std::vector<ScriptStep> SessionScript(LIVE_CONNECTION_METHOD method, std::uint16_t serverPort) {
  std::vector<ScriptStep> script;
  int cseq = 1;
  if (method == LIVE_METHOD_HTTP) {
    script.push_back(Reply("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"));
    cseq = 2;  // the GET counts as the first request
  }
  script.push_back(Reply(OkReply(cseq++, "", kH264SdpWithSets)));
  script.push_back(Reply(OkReply(cseq++)));
  const std::string transport =
      method == LIVE_METHOD_UDP
          ? "RTP/AVP;unicast;server_port=" + std::to_string(serverPort) + "-" +
                std::to_string(serverPort + 1)
          : std::string("RTP/AVP/TCP;unicast;interleaved=0-1");
  // The session's own timeout is long: no keep-alive comes within the test.
  script.push_back(Reply(OkReply(cseq++, "Session: 5;timeout=60\r\nTransport: " + transport +
                                             ";ssrc=1234ABCD\r\n")));
  script.push_back(Reply(OkReply(cseq++, "Session: 5\r\n")));
  return script;
}

}  // namespace

TEST(ReceiverReports, KeepTheSessionAtAServerThatEndsSessionsWithoutRtcp) {
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  const std::vector<LIVE_CONNECTION_METHOD> methods = {LIVE_METHOD_UDP, LIVE_METHOD_TCP,
                                                       LIVE_METHOD_HTTP};
  constexpr auto kServerTimeout = 6s;  // beyond the first report (5 s), short of the second
  std::vector<std::unique_ptr<ScriptedRtspServer>> servers;
  std::vector<std::unique_ptr<FrameCounter>> counters;
  CVantrel manager;
  ASSERT_EQ(manager.Initialize(3, 2), 1);
  const long thread = static_cast<long>(platform::GetCurrentThreadId());
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const LIVE_CONNECTION_METHOD method = methods[i];
    servers.push_back(std::make_unique<ScriptedRtspServer>(
        ScriptedRtspServer::NamingMediaPort{}, [method](std::uint16_t mediaPort) { return SessionScript(method, mediaPort); }));
    counters.push_back(std::make_unique<FrameCounter>());
    ASSERT_NE(servers[i]->MediaPort(), 0);
    ASSERT_EQ(manager.Connect("127.0.0.1/live", servers[i]->Port(), i, counters[i].get(), nullptr,
                              "", "", method, 0, thread),
              1)
        << manager.GetLastConnectError(i);
    servers[i]->EndSessionsWithoutRtcp(kServerTimeout);
  }
  // Where the UDP session receives: the client port of its SETUP request.
  std::uint16_t clientPort = 0;
  for (const auto& request : servers[0]->Requests()) {
    const auto at = request.text.find("client_port=");
    if (request.text.rfind("SETUP", 0) == 0 && at != std::string::npos) {
      clientPort = static_cast<std::uint16_t>(std::stoi(request.text.substr(at + 12)));
    }
  }
  ASSERT_NE(clientPort, 0);

  // A camera's frame clock: 25 pictures a second to each session until past the timeout.
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> atTimeout(methods.size(), -1);
  std::uint16_t sequence = 1;
  for (auto next = start; next < start + kServerTimeout + 2500ms; next += 40ms) {
    std::this_thread::sleep_until(next);
    const Bytes packet = RtpPacket(96, sequence, sequence * 3600u, true, kH264Idr, 0x1234ABCD);
    ++sequence;
    servers[0]->SendRtp(clientPort, std::string(packet.begin(), packet.end()));
    servers[1]->SendRaw(0, InterleavedFrame(0, packet));
    servers[2]->SendRaw(0, InterleavedFrame(0, packet));  // the tunnel's GET connection
    if (atTimeout[0] < 0 && next >= start + kServerTimeout + 500ms) {
      for (std::size_t i = 0; i < methods.size(); ++i) atTimeout[i] = counters[i]->frames;
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_GE(servers[i]->RtcpPackets(), 1);
    EXPECT_FALSE(servers[i]->EndedForMissingRtcp());
    EXPECT_GT(atTimeout[i], 0);
    EXPECT_GT(counters[i]->frames, atTimeout[i] + 20);  // still playing past the timeout
  }
  EXPECT_EQ(servers[2]->RtcpPackets(), 0);
  EXPECT_TRUE(servers[2]->EndedForMissingRtcp());
  EXPECT_EQ(counters[2]->frames, atTimeout[2]);  // ended at the timeout
  for (std::size_t i = 0; i < methods.size(); ++i) manager.Disconnect(i);
}
