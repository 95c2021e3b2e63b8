// Talk-back: the packets a session sends for the caller's audio, checked as built and on the
// wire of real sessions with the scripted server (UDP datagrams, frames on the tunnel POST
// connection, frames on the RTSP connection of the TCP method).
#include "manager/session_manager.h"
#include "manager/connect_sequence.h"
#include "manager/live_channel.h"
#include "rtp/audio_packet.h"
#include "rtsp/rtsp_client.h"
#include "support/loopback.h"
#include "support/scripted_rtsp_server.h"
#include "support/udp_receiver.h"
#include "vantrel/vantrel.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using corvane::test::kVideoAudioSdp;
using corvane::test::OkReply;
using corvane::test::Reply;
using corvane::test::ScriptedRtspServer;
using corvane::test::ScriptStep;
using testsupport::UdpReceiver;
using namespace platform;

namespace {

// Each int is truncated to a char, so the values 0 to 255 give exactly those bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// --- The packet as built --------------------------------------------------------------------

struct BuildCase {
  const char* name;
  // Aggregate order is sequence, timestamp, SSRC, as the Udp row's byte comments show.
  AudioPacketHeader header;
  std::string payload;
  bool interleaved;
  std::uint8_t channel;
  std::string expected;
};

// The UDP row is a 12-byte header followed by the payload. Interleaved rows prepend '$', the
// channel, and a 16-bit big-endian length of header plus payload: 12 + 160 = 172 = 0xAC. The last
// row shows all-ones sequence and timestamp written as given, and an empty payload giving length
// 12.
const BuildCase kBuildCases[] = {
    {"Udp", {0x0102, 160, 0x0A0B0C0D}, "ab", false, 0,
     Bytes({0x80, 0x61,                // version 2; marker 0, payload type 97
            0x01, 0x02,                // sequence
            0x00, 0x00, 0x00, 0xA0,    // timestamp 160
            0x0A, 0x0B, 0x0C, 0x0D}) + // SSRC
         "ab"},
    {"InterleavedChannel0", {0, 160, 1}, std::string(160, 'x'), true, 0,
     Bytes({0x24, 0x00, 0x00, 0xAC,  // '$', channel 0, 172 bytes of RTP packet follow
            0x80, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x01}) +
         std::string(160, 'x')},
    {"InterleavedChannel2", {0xFFFF, 0xFFFFFFFF, 0}, "", true, 2,
     Bytes({0x24, 0x02, 0x00, 0x0C, 0x80, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
};

class AudioPacketBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(AudioPacketBuild, GivesTheBytes) {
  const BuildCase& c = GetParam();
  std::string out;
  ASSERT_TRUE(BuildAudioPacket(c.header, reinterpret_cast<const std::uint8_t*>(c.payload.data()),
                               c.payload.size(), c.interleaved, c.channel, out));
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(TalkBack, AudioPacketBuild, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// At kMaxTalkBackPayload, 12 + payload fills the 16-bit length exactly, giving 65535 + 4 bytes
// with the frame prefix. The "left over" text shows the output is replaced, not appended to. One
// byte more is refused, and the output is then emptied rather than left holding the previous
// packet.
TEST(TalkBackPacket, PayloadPastTheSixteenBitLengthIsRefused) {
  std::vector<std::uint8_t> payload(kMaxTalkBackPayload + 1);
  std::string out = "left over";
  EXPECT_TRUE(BuildAudioPacket({}, payload.data(), kMaxTalkBackPayload, true, 0, out));
  EXPECT_EQ(out.size(), 65535u + 4);
  EXPECT_FALSE(BuildAudioPacket({}, payload.data(), payload.size(), true, 0, out));
  EXPECT_TRUE(out.empty());
}

struct SwapCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Adjacent byte pairs are exchanged in place, while a single trailing byte and an empty buffer are
// left as they are.
const SwapCase kSwapCases[] = {
    {"Pairs", Bytes({1, 2, 3, 4}), Bytes({2, 1, 4, 3})},
    {"OddLastByteStays", Bytes({1, 2, 3, 4, 5}), Bytes({2, 1, 4, 3, 5})},
    {"OneByte", Bytes({7}), Bytes({7})},
    {"Empty", "", ""},
};

class AudioSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(AudioSwap, ExchangesWholeSamples) {
  std::string data = GetParam().input;
  CVantrel::SwapAudioData(reinterpret_cast<unsigned char*>(data.data()), data.size());
  EXPECT_EQ(data, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(TalkBack, AudioSwap, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Real sessions ---------------------------------------------------------------------------

const std::string kVideoOnlySdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
constexpr std::uint32_t kAudioSsrc = 0x0A0B0C0D;

// The server's side of a whole session: DESCRIBE, OPTIONS, one SETUP per media, PLAY, then
// answers to keep-alives. `audioTransport` is the Transport header of the audio SETUP reply.
std::vector<ScriptStep> SessionScript(LIVE_CONNECTION_METHOD method, const std::string& sdp,
                                      const std::string& audioTransport, int keepAlives = 4) {
  // One reply is pushed per request the client sends, in order. For a TCP session with audio the
  // CSeq runs DESCRIBE 1, OPTIONS 2, video SETUP 3, audio SETUP 4, PLAY 5, so PLAY is script[4].
  std::vector<ScriptStep> script;
  int cseq = 1;
  // The tunnel's GET is answered first, and its reply carries the content type of an RTSP tunnel.
  if (method == LIVE_METHOD_HTTP) {
    script.push_back(Reply("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"));
    cseq = 2;  // the GET counts as the first request
  }
  // The TCP and HTTP methods both get an interleaved video transport; only UDP gets server ports.
  const bool interleaved = method != LIVE_METHOD_UDP;
  script.push_back(Reply(OkReply(cseq++, "", sdp)));
  script.push_back(Reply(OkReply(cseq++)));
  script.push_back(Reply(OkReply(cseq++, std::string("Session: 77;timeout=60\r\nTransport: ") +
                                        (interleaved ? "RTP/AVP/TCP;unicast;interleaved=0-1"
                                                     : "RTP/AVP;unicast;server_port=6970-6971") +
                                        ";ssrc=11111111\r\n")));
  // The audio SETUP reply is scripted only when the description has an audio media, so the steps
  // stay aligned with the requests.
  if (sdp.find("m=audio") != std::string::npos) {
    script.push_back(Reply(OkReply(cseq++, "Session: 77\r\nTransport: " + audioTransport + "\r\n")));
  }
  script.push_back(Reply(OkReply(cseq++, "Session: 77\r\n")));
  // The keep-alive replies continue the CSeq numbering after PLAY.
  for (int i = 0; i < keepAlives; ++i) script.push_back(Reply(OkReply(cseq++)));
  return script;
}

class TalkBackManager : public SessionManager {
 public:
  // An HTTP session on loopback connections whose POST end the test holds (and need not read).
  bool ActivateHttp(int getFd, int postFd, const std::string& sdp) {
    // The client parses the description directly, so no DESCRIBE exchange takes place. The slot's
    // close reason is set and its current generation read before ActivateSession, and success is a
    // return of 1.
    auto client = std::make_shared<CRTSPClient>(getFd, "cam", 554);
    client->GetDescription().ParseSdp(sdp.c_str());
    SessionHandOver session;
    session.method = LIVE_METHOD_HTTP;
    session.tcpFd = getFd;
    session.postFd = postFd;
    session.client = client;
    Slot(0)->closeReason = LIVE_CLOSE_DROPPED;
    session.generation = ConnectGeneration(*Slot(0));
    return ActivateSession(0, session) == 1;
  }
  int Enabled(unsigned long channel) { return Slot(channel)->talkBackEnabled; }
  // The PLAY reply of an interleaved session (which arrives in its stream) has been read.
  bool PlayReplyTaken(unsigned long channel) {
    // The client is read under the slot's lock, which SetAudioServerPort also takes. The result is
    // true once a client exists and its state has left RTSP_PLAY.
    std::lock_guard lock(Slot(channel)->lock);
    return Slot(channel)->links.rtspClient && Slot(channel)->links.rtspClient->GetState() != RTSP_PLAY;
  }
  int CloseReason(unsigned long channel) { return Slot(channel)->closeReason; }
  // The audio media's server port as the SETUP reply gave it.
  void SetAudioServerPort(unsigned long channel, std::uint16_t port) {
    std::lock_guard lock(Slot(channel)->lock);
    // The second media is written here, which relies on the audio media following the video in the
    // descriptions these tests use.
    Slot(channel)->links.rtspClient->GetDescription().Media(1)->serverPort = port;
  }
};

LRESULT NotifyProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

class TalkBackSession : public ::testing::Test {
 protected:
  // Logs go under the test temp directory. The window class is registered only if it is not
  // already registered, since every test's SetUp runs this in one process. Initialize must return
  // 1 before any test body runs.
  void SetUp() override {
    setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
    if (!IsWindowClassRegistered("TalkBackNotify")) RegisterWindowClass("TalkBackNotify", NotifyProc);
    window_ = CreateWindowEx("TalkBackNotify", nullptr);
    ASSERT_EQ(manager_.Initialize(1, 2), 1);
  }
  // The manager is destroyed before its notification window, and the messages left in the queue
  // are drained so none carry into the next test.
  void TearDown() override {
    manager_.Destroy();
    DestroyWindow(window_);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  int Connect(ScriptedRtspServer& server, LIVE_CONNECTION_METHOD method) {
    return manager_.Connect("127.0.0.1/live", server.Port(), 0, nullptr, window_, "", "", method,
                            0, 0);
  }
  // Every talk-back send in these tests goes to channel 0.
  void Send(std::string block) { manager_.SendAudio(0, block.data(), block.size()); }

  HWND window_ = nullptr;
  TalkBackManager manager_;
};

// The reply names the receiver's port and the next one as the server's RTP and RTCP ports.
std::string AudioTransportTo(std::uint16_t port) {
  return "RTP/AVP;unicast;server_port=" + std::to_string(port) + "-" + std::to_string(port + 1) +
         ";ssrc=0A0B0C0D";
}

// The RTP header every talk-back packet carries, for packet `index` of blocks of `length`.
std::string ExpectedHeader(int index, std::size_t length) {
  // Sequence and timestamp both start from the first block: for 160-byte blocks the timestamps run
  // 160, 320, 480 while the sequence runs 0, 1, 2. The sequence is written as one low byte, so
  // this only holds for index below 256.
  const std::uint32_t timestamp = static_cast<std::uint32_t>(length) * (index + 1);
  return Bytes({0x80, 0x61, 0x00, index, static_cast<int>(timestamp >> 24),
                static_cast<int>((timestamp >> 16) & 0xFF), static_cast<int>((timestamp >> 8) & 0xFF),
                static_cast<int>(timestamp & 0xFF), 0x0A, 0x0B, 0x0C, 0x0D});
}

struct WireCase {
  const char* name;
  unsigned short bits;
  std::string block;
  std::string payload;  // as it goes out
};

// At 16 bits each sample's two bytes are swapped before sending, and at 8 bits the block goes out
// unchanged. An odd 16-bit block keeps its last byte in place.
const WireCase kWireCases[] = {
    {"SixteenBitsSwapped", 16, Repeat(Bytes({1, 2, 3, 4}), 40), Repeat(Bytes({2, 1, 4, 3}), 40)},
    {"EightBitsUnchanged", 8, Repeat(Bytes({1, 2, 3, 4}), 40), Repeat(Bytes({1, 2, 3, 4}), 40)},
    {"OddLengthLastByteStays", 16, Bytes({1, 2, 3, 4, 5}), Bytes({2, 1, 4, 3, 5})},
};

class TalkBackUdp : public TalkBackSession, public ::testing::WithParamInterface<WireCase> {};

// The receiver's port reaches the client only through the audio SETUP reply, so arrival at that
// port shows the reply's server_port was used. Packets must arrive in order, numbered from 0.
TEST_P(TalkBackUdp, PacketsGoToTheAudioServerPort) {
  const WireCase& c = GetParam();
  UdpReceiver audio;
  ScriptedRtspServer server(SessionScript(LIVE_METHOD_UDP, kVideoAudioSdp, AudioTransportTo(audio.Port())));
  ASSERT_EQ(Connect(server, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
  ASSERT_EQ(manager_.InitializeSendAudio(0, c.bits), 1);
  for (int i = 0; i < 3; ++i) Send(c.block);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(audio.Receive(), ExpectedHeader(i, c.block.size()) + c.payload) << "packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(TalkBack, TalkBackUdp, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames on the tunnel POST carry channel 0 even though the audio SETUP reply gave
// interleaved=2-3, unlike the TCP method below.
TEST_F(TalkBackSession, HttpFramesGoRawOnTheTunnelPost) {
  ScriptedRtspServer server(SessionScript(LIVE_METHOD_HTTP, kVideoAudioSdp,
                                          "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0A0B0C0D"));
  ASSERT_EQ(Connect(server, LIVE_METHOD_HTTP), 1) << manager_.GetLastConnectError(0);
  ASSERT_EQ(manager_.InitializeSendAudio(0, 16), 1);
  const WireCase& c = kWireCases[0];
  for (int i = 0; i < 3; ++i) Send(c.block);
  ASSERT_TRUE(server.WaitForTunnelFrames(3));
  const auto frames = server.TunnelFrames();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i], Bytes({0x24, 0x00, 0x00, 0xAC}) + ExpectedHeader(i, 160) + c.payload);
  }
}

// The frame goes on the RTSP connection with channel 2, the first of the interleaved=2-3 pair.
// Received data is polled for up to five seconds because the server reads it on its own thread.
TEST_F(TalkBackSession, TcpFramesGoOnTheRtspConnectionOnTheAudioChannel) {
  ScriptedRtspServer server(SessionScript(LIVE_METHOD_TCP, kVideoAudioSdp,
                                          "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0A0B0C0D"));
  ASSERT_EQ(Connect(server, LIVE_METHOD_TCP), 1) << manager_.GetLastConnectError(0);
  ASSERT_EQ(manager_.InitializeSendAudio(0, 8), 1);
  const std::string block(160, '\x33');
  Send(block);
  const std::string expected = Bytes({0x24, 0x02, 0x00, 0xAC}) + ExpectedHeader(0, 160) + block;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.Received(0).find(expected) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(server.Received(0).find(expected), std::string::npos);
}

// An interleaved session reads its PLAY reply from the stream, possibly after talk-back started:
// the numbering of the talk-back packets must not jump back then.
TEST_F(TalkBackSession, LatePlayReplyKeepsTheTalkBackNumbering) {
  // The PLAY reply is held behind gate 1 until one talk-back packet has gone out. Its RTP-Info
  // gives the audio track seq=500, and the second packet must still be numbered 1.
  auto script = SessionScript(LIVE_METHOD_TCP, kVideoAudioSdp,
                              "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0A0B0C0D");
  script[4] = corvane::test::ReplyThenAfterGate(
      "", 1, OkReply(5, "Session: 77\r\nRTP-Info: url=rtsp://127.0.0.1/live/trackID=1;seq=17,"
                   "url=rtsp://127.0.0.1/live/trackID=2;seq=500\r\n"));
  ScriptedRtspServer server(script);
  ASSERT_EQ(Connect(server, LIVE_METHOD_TCP), 1) << manager_.GetLastConnectError(0);
  ASSERT_EQ(manager_.InitializeSendAudio(0, 8), 1);
  const std::string block(160, '\x33');
  Send(block);
  server.OpenGate(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!manager_.PlayReplyTaken(0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(manager_.PlayReplyTaken(0));
  Send(block);
  const std::string second = Bytes({0x24, 0x02, 0x00, 0xAC}) + ExpectedHeader(1, 160) + block;
  while (server.Received(0).find(second) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(server.Received(0).find(second), std::string::npos);
}

// The first session, with video only, refuses talk-back and is disconnected inside its scope
// before the second server starts.
TEST_F(TalkBackSession, InitializeNeedsAnAudioMediaAfterTheVideo) {
  {
    ScriptedRtspServer server(SessionScript(LIVE_METHOD_UDP, kVideoOnlySdp, ""));
    ASSERT_EQ(Connect(server, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
    EXPECT_EQ(manager_.InitializeSendAudio(0, 16), 0);
    manager_.Disconnect(0);
  }
  UdpReceiver audio;
  ScriptedRtspServer server(SessionScript(LIVE_METHOD_UDP, kVideoAudioSdp, AudioTransportTo(audio.Port())));
  ASSERT_EQ(Connect(server, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
  EXPECT_EQ(manager_.InitializeSendAudio(0, 16), 1);
}

// A channel with no session refuses to initialise, and sending on it does nothing. Channel 5 is
// refused as well.
TEST_F(TalkBackSession, NotConnectedChannelRefusesTalkBack) {
  EXPECT_EQ(manager_.InitializeSendAudio(0, 16), 0);
  std::string block(160, 'x');
  manager_.SendAudio(0, block.data(), block.size());  // nothing to send on, nothing happens
  EXPECT_EQ(manager_.InitializeSendAudio(5, 16), 0);
}

// The send error clears the enabled flag and records LIVE_CLOSE_ERROR. After the real port is set,
// "while disabled" must not arrive. Re-initialising restarts the numbering, so "again" is packet 0
// with timestamp 5, its own length.
TEST_F(TalkBackSession, SendErrorDisablesTalkBackUntilInitializedAgain) {
  // No server port in the audio SETUP reply: a datagram to port 0 is refused by the stack.
  ScriptedRtspServer server(
      SessionScript(LIVE_METHOD_UDP, kVideoAudioSdp, "RTP/AVP;unicast;ssrc=0A0B0C0D"));
  ASSERT_EQ(Connect(server, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
  ASSERT_EQ(manager_.InitializeSendAudio(0, 8), 1);
  Send("lost");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (manager_.Enabled(0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(manager_.Enabled(0), 0);
  EXPECT_EQ(manager_.CloseReason(0), LIVE_CLOSE_ERROR);

  UdpReceiver audio;
  manager_.SetAudioServerPort(0, audio.Port());
  Send("while disabled");
  ASSERT_EQ(manager_.InitializeSendAudio(0, 8), 1);
  Send("again");
  // The first datagram to arrive is the one after the new initialisation, numbered from 0.
  EXPECT_EQ(audio.Receive(), ExpectedHeader(0, 5) + "again");
}

// A tunnel whose server stops reading: the caller is held back once the queued talk-back
// passes its bound, and a disconnect releases it at once instead of after the wait.
TEST_F(TalkBackSession, SlowTunnelHoldsTheCallerAndDisconnectReleasesItConcurrency) {
  // Small send and receive buffers on the POST pair make the unread tunnel fill after little data.
  // The capture thread sends 1300-byte blocks until stopped. Sampling every 200 ms, an unchanged
  // count means a call is blocked. Disconnect must then let that call return within a second, well
  // before any wait of its own ends.
  auto [getFd, getServer] = testsupport::TcpPair();
  auto [postFd, postServer] = testsupport::TcpPair();
  ASSERT_GE(getFd, 0);
  ASSERT_GE(postFd, 0);
  const int small = 4096;
  setsockopt(postFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(postServer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(manager_.ActivateHttp(getFd, postFd, kVideoAudioSdp));
  ASSERT_EQ(manager_.InitializeSendAudio(0, 8), 1);

  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    std::string block(1300, 'a');
    while (!stop) {
      manager_.SendAudio(0, block.data(), block.size());
      ++sent;
    }
  });
  // Held back: the count stops growing while the first call past the bound waits.
  int last = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (sent == last) break;
    last = sent;
  }
  EXPECT_EQ(sent.load(), last) << "the caller was never held back";
  // Fewer than 200 blocks got out, so the hold came early rather than after unbounded queuing.
  EXPECT_LT(sent.load(), 200);  // only the bound and the socket buffers' worth went out

  const auto before = std::chrono::steady_clock::now();
  manager_.Disconnect(0);
  while (sent == last && std::chrono::steady_clock::now() - before < std::chrono::seconds(5)) {
    std::this_thread::yield();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  // stop is set only after the release has been measured, then the thread is joined before the
  // server ends are closed.
  stop = true;
  capture.join();
  close(getServer);
  close(postServer);
}

}  // namespace
