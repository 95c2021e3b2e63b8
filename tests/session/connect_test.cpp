// The connect sequence against a scripted server: what goes on the wire, how failures read,
// and the asynchronous path.
#include "manager/session_manager.h"
#include "manager/live_channel.h"
#include "support/message_wait.h"
#include "support/scripted_rtsp_server.h"
#include "vantrel/vantrel.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

using corvane::test::CloseConnection;
using corvane::test::OkReply;
using corvane::test::Reply;
using corvane::test::ScriptedRtspServer;
using corvane::test::ScriptStep;
using namespace platform;

namespace {

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";

std::string DescribeOk(const std::string& sdp = kSdp) { return OkReply(1, "", sdp); }
LRESULT NotifyProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

class ConnectSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
    if (!IsWindowClassRegistered("ConnectNotify")) RegisterWindowClass("ConnectNotify", NotifyProc);
    window_ = CreateWindowEx("ConnectNotify", nullptr);
    ASSERT_EQ(manager_.Initialize(1, 2), 1);
  }
  void TearDown() override {
    manager_.Destroy();
    DestroyWindow(window_);
  }
  int Connect(ScriptedRtspServer& server, LIVE_CONNECTION_METHOD method, int async = 0) {
    return manager_.Connect("127.0.0.1/live", server.Port(), 0, nullptr, window_, "", "", method,
                            async, 0);
  }
  HWND window_ = nullptr;
  CVantrel manager_;
};

}  // namespace

TEST_F(ConnectSequence, KeepAliveCarriesTheSessionVerbatimAtTheServersTimeout) {
  // timeout=6: a keep-alive every max(1, 6 - 5) = 1 supervision pass instead of every 32.
  ScriptedRtspServer server({
      Reply(DescribeOk()),
      Reply(OkReply(2)),
      Reply(OkReply(3, "Session: 7Hx9-a.b;timeout=6\r\n"
                  "Transport: RTP/AVP;unicast;client_port=8000-8001;server_port=6970-6971;"
                  "ssrc=1234ABCD\r\n")),
      Reply(OkReply(4, "Session: 7Hx9-a.b\r\nRTP-Info: url=rtsp://127.0.0.1:" +
                      std::string("x") + "/live/trackID=1;seq=17;rtptime=0\r\n")),
      Reply(OkReply(5)),
      Reply(OkReply(6)),
  });
  ASSERT_EQ(Connect(server, LIVE_METHOD_TCP), 1) << manager_.GetLastConnectError(0);
  ASSERT_TRUE(server.WaitForRequests(6, std::chrono::milliseconds(8000)));
  const auto requests = server.Requests();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live";
  EXPECT_EQ(requests[0].text, "DESCRIBE " + url +
                                  " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
                                  "User-agent: rer-arodov\r\n\r\n");
  EXPECT_EQ(requests[1].text, "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nUser-agent: rer-arodov\r\n\r\n");
  EXPECT_EQ(requests[2].text, "SETUP " + url +
                                  "/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                                  "User-Agent: rer-arodov\r\n\r\n");
  EXPECT_EQ(requests[3].text, "PLAY " + url +
                                  " RTSP/1.0\r\nCSeq: 4\r\nSession: 7Hx9-a.b\r\n"
                                  "User-agent: rer-arodov\r\nConnection: Keep-Alive\r\n"
                                  "Content-Length: 0\r\n\r\n");
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(requests[i].text, "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) +
                                    "\r\nSession: 7Hx9-a.b\r\nUser-agent: rer-arodov\r\n\r\n");
  }
  MSG msg;
  ASSERT_TRUE(testsupport::WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(msg.lParam, 0);
}

struct FailureCase {
  const char* name;
  std::vector<ScriptStep> script;
  const char* error;  // part of the text GetLastConnectError gives
};

class ConnectFailure : public ConnectSequence, public ::testing::WithParamInterface<int> {};

const std::vector<FailureCase>& FailureCases() {
  static const std::vector<FailureCase> cases = {
      {"NotFound", {Reply("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n")},
       "RTSP 404 Not Found on DESCRIBE"},
      {"Unauthorized",
       {Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"),
        Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n")},
       "401"},
      {"NoMedia", {Reply(DescribeOk("v=0\r\ns=empty\r\n")), Reply(OkReply(2))}, "no media"},
      {"PlayRefused",
       {Reply(DescribeOk()), Reply(OkReply(2)), Reply(OkReply(3, "Session: 1\r\n")),
        Reply("RTSP/1.0 454 Session Not Found\r\nCSeq: 4\r\n\r\n")},
       "PLAY"},
      {"ServerHangsUp", {CloseConnection()}, "closed"},
      {"ChosenMediaSetupRefused",
       {Reply(DescribeOk()), Reply(OkReply(2)),
        Reply("RTSP/1.0 461 Unsupported transport\r\nCSeq: 3\r\n\r\n")},
       "RTSP 461 Unsupported transport on SETUP"},
      {"StatusWithoutCode", {Reply("RTSP/1.0 abc\r\nCSeq: 1\r\n\r\n")},
       "no valid status code on DESCRIBE"},
  };
  return cases;
}

TEST_P(ConnectFailure, FailsWithAReasonInWords) {
  const FailureCase& c = FailureCases()[static_cast<std::size_t>(GetParam())];
  ScriptedRtspServer server(c.script);
  // Over UDP: an interleaved PLAY is not waited for, its refusal shows in the stream later.
  EXPECT_EQ(Connect(server, LIVE_METHOD_UDP), 0);
  const std::string error = manager_.GetLastConnectError(0);
  EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  MSG msg;
  EXPECT_EQ(PeekMessage(&msg, nullptr, LIVE_MSG_CONNECT, LIVE_MSG_CLOSED, PM_REMOVE), 0);
}

INSTANTIATE_TEST_SUITE_P(Scripted, ConnectFailure,
                         ::testing::Range(0, static_cast<int>(FailureCases().size())),
                         [](const auto& info) {
                           return std::string(FailureCases()[static_cast<std::size_t>(info.param)].name);
                         });

TEST_F(ConnectSequence, RefusedConnectionFailsAtOnce) {
  std::uint16_t port;
  {
    ScriptedRtspServer closed({});
    port = closed.Port();
  }  // nothing listens there any more
  EXPECT_EQ(manager_.Connect("127.0.0.1", port, 0, nullptr, window_, "", "", LIVE_METHOD_UDP, 0, 0),
            0);
  EXPECT_NE(manager_.GetLastConnectError(0).find("connection refused"), std::string::npos)
      << manager_.GetLastConnectError(0);
}

TEST_F(ConnectSequence, ServerStringsBeyondTheLimitAreRefused) {
  const std::string longServer = "127.0.0.1/" + std::string(60, 'a');
  EXPECT_EQ(manager_.Connect(longServer.c_str(), 554, 0, nullptr, window_, "", "",
                             LIVE_METHOD_UDP, 0, 0),
            0);
  EXPECT_NE(manager_.GetLastConnectError(0).find("67"), std::string::npos);
}

TEST_F(ConnectSequence, AsynchronousConnectReportsThroughTheWindow) {
  ScriptedRtspServer server({
      Reply(DescribeOk()),
      Reply(OkReply(2)),
      Reply(OkReply(3, "Session: 42\r\n")),
      Reply(OkReply(4, "Session: 42\r\n")),
  });
  ASSERT_EQ(Connect(server, LIVE_METHOD_TCP, 1), 1);
  MSG msg;
  ASSERT_TRUE(testsupport::WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(msg.hwnd, window_);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  manager_.Disconnect(0);
  ASSERT_TRUE(testsupport::WaitForMessage(LIVE_MSG_CLOSED, &msg));
  EXPECT_EQ(msg.lParam, LIVE_CLOSE_REQUESTED);

  // A refused connect is reported with its socket error; one that reaches the server but fails
  // the sequence with LIVE_ERROR_CONNECTFAIL.
  std::uint16_t port;
  {
    ScriptedRtspServer closed({});
    port = closed.Port();
  }
  ASSERT_EQ(manager_.Connect("127.0.0.1", port, 0, nullptr, window_, "", "", LIVE_METHOD_UDP, 1, 0),
            1);
  ASSERT_TRUE(testsupport::WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(msg.lParam, ECONNREFUSED);
  EXPECT_EQ(manager_.GetLastConnectError(0), "connection refused");
  ScriptedRtspServer notFound({Reply("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n")});
  ASSERT_EQ(Connect(notFound, LIVE_METHOD_TCP, 1), 1);
  ASSERT_TRUE(testsupport::WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(msg.lParam, LIVE_ERROR_CONNECTFAIL);
  EXPECT_NE(manager_.GetLastConnectError(0).find("RTSP 404 Not Found on DESCRIBE"), std::string::npos)
      << manager_.GetLastConnectError(0);
}

// The four-channel device (its "tool:", or more than four media): the "i=current:" view picks
// the media to set up; with 8 to 12 media the view's audio after it too, past 12 none.
struct ViewCase {
  const char* name;
  const char* tool;  // session-level a=tool:, null for none
  int mediaCount;
  const char* current;
  std::vector<int> setUp;  // media indexes that get a SETUP, in order
};

class FourChannelDevice : public ConnectSequence, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(FourChannelDevice, SetsUpTheMediaOfTheCurrentView) {
  const ViewCase& c = GetParam();
  std::string sdp = "v=0\r\ns=quad\r\ni=current:" + std::string(c.current) + "\r\nt=0 0\r\n" +
                    (c.tool ? "a=tool:" + std::string(c.tool) + "\r\n" : "") +
                    "c=IN IP4 0.0.0.0\r\n";
  for (int i = 0; i < c.mediaCount; ++i) {
    sdp += i % 2 ? "m=audio 0 RTP/AVP 0\r\n" : "m=video 0 RTP/AVP 26\r\n";
    sdp += "a=control:track" + std::to_string(i) + "\r\n";
  }
  std::vector<ScriptStep> script = {Reply(DescribeOk(sdp)), Reply(OkReply(2))};
  int cseq = 3;
  for (std::size_t i = 0; i < c.setUp.size(); ++i) {
    script.push_back(Reply(OkReply(cseq++, "Session: 9\r\nTransport: RTP/AVP;unicast;"
                                      "client_port=8000-8001;server_port=7000-7001\r\n")));
  }
  script.push_back(Reply(OkReply(cseq, "Session: 9\r\n")));
  ScriptedRtspServer server(script);
  ASSERT_EQ(Connect(server, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3 + c.setUp.size());
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live";
  for (std::size_t i = 0; i < c.setUp.size(); ++i) {
    EXPECT_EQ(requests[2 + i].text.rfind("SETUP " + url + "/track" + std::to_string(c.setUp[i]) +
                                             " RTSP/1.0\r\n",
                                         0),
              0u)
        << requests[2 + i].text;
  }
  EXPECT_EQ(requests.back().text.rfind("PLAY ", 0), 0u) << requests.back().text;
  manager_.Disconnect(0);
}

INSTANTIATE_TEST_SUITE_P(
    Views, FourChannelDevice,
    ::testing::Values(ViewCase{"QuadOfTenMedia", "ZELKOR kTM4CH", 10, "Quad", {8, 9}},
                      ViewCase{"Channel3OfFiveMedia", nullptr, 5, "Channel3", {2}},
                      ViewCase{"DeviceWithFewMedia", "ZELKOR kTM4CH", 4, "Channel2", {1}},
                      ViewCase{"UnknownViewIsTheFirst", "ZELKOR kTM4CH", 8, "Other", {0, 1}},
                      ViewCase{"ThirteenMediaSetUpNothing", "ZELKOR kTM4CH", 13, "Quad", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The connect sequence run directly on a socket the slot names as its connecting socket, as
// Connect and the asynchronous path hand it over.
class SequenceProbe : public SessionManager {
 public:
  int Run(int fd, std::uint16_t port) { return Run(fd, port, Generation()); }
  int Run(int fd, std::uint16_t port, std::uint32_t generation) {
    {
      vantrel::MutexLock lock(Slot(0)->stateMutex);
      Slot(0)->connectingSocket = fd;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return _Connect(fd, 0, address, "127.0.0.1/live", nullptr, nullptr, "", "", LIVE_METHOD_UDP,
                    generation);
  }
  std::uint32_t Generation() { return ConnectGeneration(*Slot(0)); }
  int ConnectingSocket() {
    vantrel::MutexLock lock(Slot(0)->stateMutex);
    return Slot(0)->connectingSocket;
  }
  std::uint32_t AudioSsrc() {
    std::lock_guard lock(Slot(0)->lock);
    return Slot(0)->receive.audioSsrc;
  }
};

TEST_F(ConnectSequence, FailedSequenceLetsGoOfItsSocketBeforeClosingIt) {
  // A Disconnect from another thread shuts down whatever the slot names; once the sequence has
  // closed the socket, that number may already belong to a new connection elsewhere.
  ScriptedRtspServer server({Reply("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n")});
  SequenceProbe probe;
  ASSERT_EQ(probe.Initialize(1, 1), 1);
  const int fd = server.Connect();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(probe.Run(fd, server.Port()), 0);
  EXPECT_EQ(probe.ConnectingSocket(), -1);
}

// A server that answers everything but holds the PLAY reply until gate 1 opens (over UDP the
// sequence waits for that reply).
std::vector<ScriptStep> PlayHeldAtGate() {
  ScriptStep heldPlay;
  heldPlay.actions.push_back({corvane::test::ScriptAction::Kind::kWaitGate, "", 1});
  heldPlay.actions.push_back({corvane::test::ScriptAction::Kind::kWrite, OkReply(4, "Session: 42\r\n"), 0});
  return {Reply(DescribeOk()), Reply(OkReply(2)),
          Reply(OkReply(3, "Session: 42\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;"
                      "server_port=7000-7001\r\n")),
          heldPlay};
}

// Drains the calling thread's queue; true when a successful LIVE_MSG_CONNECT was in it.
bool ConnectedMessagePending() {
  MSG msg;
  bool connected = false;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == LIVE_MSG_CONNECT && msg.lParam == 0) connected = true;
  }
  return connected;
}

TEST_F(ConnectSequence, ConnectDisconnectedBeforeItsSequenceStartsNeverRuns) {
  // A Disconnect that lands between Connect's own disconnect and the first request (or during
  // the name resolution of the asynchronous path) cancels that connect.
  ScriptedRtspServer server(PlayHeldAtGate());
  server.OpenGate(1);
  SequenceProbe probe;
  ASSERT_EQ(probe.Initialize(1, 1), 1);
  const std::uint32_t generation = probe.Generation();
  probe.Disconnect(0);
  const int fd = server.Connect();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(probe.Run(fd, server.Port(), generation), 0);
  EXPECT_NE(probe.GetLastConnectError(0).find("disconnected"), std::string::npos)
      << probe.GetLastConnectError(0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(probe.ConnectingSocket(), -1);
}

TEST(ConnectConcurrency, DestroyDuringTheConnectSequenceNeverActivatesTheSlot) {
  // The pump is inside the sequence, waiting for the PLAY reply, when the manager is destroyed;
  // the reply arrives while Destroy runs. The slot must not become active on completion
  // threads that are gone (the socket entries would then outlive their io_context).
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  if (!IsWindowClassRegistered("ConnectNotify")) RegisterWindowClass("ConnectNotify", NotifyProc);
  HWND window = CreateWindowEx("ConnectNotify", nullptr);
  ScriptedRtspServer server(PlayHeldAtGate());
  {
    CVantrel manager;
    ASSERT_EQ(manager.Initialize(1, 2), 1);
    ASSERT_EQ(manager.Connect("127.0.0.1/live", server.Port(), 0, nullptr, window, "", "",
                              LIVE_METHOD_UDP, 1, 0),
              1);
    ASSERT_TRUE(server.WaitForRequests(4));
    std::thread destroyer([&manager] { manager.Destroy(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.OpenGate(1);
    destroyer.join();
  }
  EXPECT_FALSE(ConnectedMessagePending());
  DestroyWindow(window);
}

TEST(ConnectConcurrency, DestroyWithAnAsynchronousConnectStillWaiting) {
  // A listener whose accept queue is full leaves the next connect unanswered, so the
  // asynchronous connector is still waiting on the completion threads' io_context when the
  // manager goes.
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  {
    CVantrel manager;
    ASSERT_EQ(manager.Initialize(2, 2), 1);
    for (unsigned long channel = 0; channel < 2; ++channel) {
      ASSERT_EQ(manager.Connect("127.0.0.1/live", ntohs(address.sin_port), channel, nullptr,
                                nullptr, "", "", LIVE_METHOD_UDP, 1, 0),
                1);
    }
  }  // the destructor destroys the manager with both connectors pending
  EXPECT_FALSE(ConnectedMessagePending());
  close(filler);
  close(listener);
}

// A listening socket on a free port of 127.0.0.1 with the given backlog; its port in `address`.
int Listener(int backlog, sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return fd;
}

TEST(ConnectConcurrency, EndOfAReplacedAsynchronousConnectLeavesTheNewConnectAlone) {
  // The connect thread runs one sequence at a time. While it waits in channel 1's, the end of
  // channel 0's TCP connect waits behind it; channel 0 is connected again meanwhile, to a server
  // that does not answer yet. The old end, run at last, must not take the new connect for its
  // own (it would run the sequence on a socket still connecting and report the new connect as
  // failed). Channel 2's connect, queued after it, tells when it has run.
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  if (!IsWindowClassRegistered("ConnectNotify")) RegisterWindowClass("ConnectNotify", NotifyProc);
  HWND window = CreateWindowEx("ConnectNotify", nullptr);
  ScriptedRtspServer busy(PlayHeldAtGate());
  ScriptedRtspServer marker({Reply("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n")});
  sockaddr_in answering{}, stalled{};
  const int answeringListener = Listener(4, answering);
  const int stalledListener = Listener(0, stalled);
  ASSERT_GE(answeringListener, 0);
  ASSERT_GE(stalledListener, 0);
  // Fills the accept queue: the next connect to it stays unanswered.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&stalled), sizeof stalled), 0);
  {
    CVantrel manager;
    ASSERT_EQ(manager.Initialize(3, 2), 1);
    const auto connect = [&](unsigned long channel, std::uint16_t port) {
      return manager.Connect("127.0.0.1/live", port, channel, nullptr, window, "", "",
                             LIVE_METHOD_UDP, 1, 0);
    };
    ASSERT_EQ(connect(1, busy.Port()), 1);
    ASSERT_TRUE(busy.WaitForRequests(4));  // the connect thread waits for the PLAY reply
    ASSERT_EQ(connect(0, ntohs(answering.sin_port)), 1);
    // Nothing tells when the end of that TCP connect is queued; were it not yet, the connect
    // below would drop it and the test would pass without showing anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(connect(0, ntohs(stalled.sin_port)), 1);
    ASSERT_EQ(connect(2, marker.Port()), 1);
    busy.OpenGate(1);

    std::vector<LPARAM> channel0;
    bool markerDone = false;
    MSG msg;
    while (!markerDone && testsupport::WaitForMessage(LIVE_MSG_CONNECT, &msg)) {
      if (msg.wParam == 0) channel0.push_back(msg.lParam);
      markerDone = msg.wParam == 2;
    }
    ASSERT_TRUE(markerDone);
    EXPECT_TRUE(channel0.empty()) << "channel 0 was told " << channel0.front();
    EXPECT_EQ(manager.GetLastConnectError(0), "");
  }  // destroyed with channel 0's new connect still waiting
  DestroyWindow(window);
  close(filler);
  close(stalledListener);
  close(answeringListener);
}

TEST_F(ConnectSequence, AudioKeepsItsSsrcBesideAMetadataMedia) {
  // Video + audio + metadata, as many cameras describe themselves: every SETUP names an SSRC,
  // and audio packets are filtered by the audio one.
  const std::string sdp =
      "v=0\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
      "m=audio 0 RTP/AVP 0\r\na=control:track2\r\n"
      "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
      "a=control:track3\r\n";
  const auto setupOk = [](int cseq, const char* ssrc) {
    return Reply(OkReply(cseq, std::string("Session: 9\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;"
                                      "server_port=7000-7001;ssrc=") + ssrc + "\r\n"));
  };
  ScriptedRtspServer server({Reply(DescribeOk(sdp)), Reply(OkReply(2)), setupOk(3, "0000000A"),
                             setupOk(4, "0000000B"), setupOk(5, "0000000C"),
                             Reply(OkReply(6, "Session: 9\r\n"))});
  SequenceProbe probe;
  ASSERT_EQ(probe.Initialize(1, 1), 1);
  ASSERT_EQ(probe.Connect("127.0.0.1/live", server.Port(), 0, nullptr, window_, "", "",
                          LIVE_METHOD_UDP, 0, 0),
            1)
      << probe.GetLastConnectError(0);
  EXPECT_EQ(probe.AudioSsrc(), 0x0Bu);
  probe.Disconnect(0);
}

TEST_F(ConnectSequence, RepliesAndDescriptionWithLfLineEndsPlay) {
  // A server whose every line ends with LF alone.
  const std::string sdp =
      "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=cam\nt=0 0\nc=IN IP4 0.0.0.0\n"
      "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=control:trackID=1\n";
  const auto lf = [](int cseq, const std::string& headers) {
    return Reply("RTSP/1.0 200 OK\nCSeq: " + std::to_string(cseq) + "\n" + headers + "\n");
  };
  // The description follows the DESCRIBE reply's empty line.
  ScriptedRtspServer withBody(
      {Reply("RTSP/1.0 200 OK\nCSeq: 1\nContent-Type: application/sdp\nContent-Length: " +
             std::to_string(sdp.size()) + "\n\n" + sdp),
       lf(2, ""),
       lf(3, "Session: 5\nTransport: RTP/AVP;unicast;client_port=8000-8001;server_port=7000-7001\n"),
       lf(4, "Session: 5\n")});
  ASSERT_EQ(Connect(withBody, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
  EXPECT_EQ(withBody.Requests().size(), 4u);
  manager_.Disconnect(0);
}

TEST_F(ConnectSequence, RefusedAudioSetupLeavesTheAudioOut) {
  const std::string sdp = kSdp + "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
  ScriptedRtspServer server(
      {Reply(DescribeOk(sdp)), Reply(OkReply(2)),
       Reply(OkReply(3, "Session: 9\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;"
                   "server_port=7000-7001\r\n")),
       Reply("RTSP/1.0 461 Unsupported transport\r\nCSeq: 4\r\n\r\n"),
       Reply(OkReply(5, "Session: 9\r\n"))});
  ASSERT_EQ(Connect(server, LIVE_METHOD_UDP), 1) << manager_.GetLastConnectError(0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].text.rfind("PLAY ", 0), 0u);
  MSG msg;
  ASSERT_TRUE(testsupport::WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(msg.lParam, 0);
  manager_.Disconnect(0);
}

TEST_F(ConnectSequence, FourChannelDeviceOverTcpAsksForTheInterleavedTransport) {
  std::string sdp = "v=0\r\ns=quad\r\ni=current:Channel2\r\nt=0 0\r\na=tool:ZELKOR kTM4CH\r\n"
                    "c=IN IP4 0.0.0.0\r\n";
  for (int i = 0; i < 4; ++i) {
    sdp += "m=video 0 RTP/AVP 26\r\na=control:track" + std::to_string(i) + "\r\n";
  }
  ScriptedRtspServer server({Reply(DescribeOk(sdp)), Reply(OkReply(2)),
                             Reply(OkReply(3, "Session: 9\r\nTransport: RTP/AVP/TCP;unicast;"
                                         "interleaved=0-1\r\n")),
                             Reply(OkReply(4, "Session: 9\r\n"))});
  ASSERT_EQ(Connect(server, LIVE_METHOD_TCP), 1) << manager_.GetLastConnectError(0);
  ASSERT_TRUE(server.WaitForRequests(4));
  const auto requests = server.Requests();
  EXPECT_NE(requests[2].text.find("/track1 RTSP/1.0\r\n"), std::string::npos) << requests[2].text;
  EXPECT_NE(requests[2].text.find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
            std::string::npos)
      << requests[2].text;
  manager_.Disconnect(0);
}

// A server that rotates its Digest nonce refuses the next keep-alive with a new challenge; the
// keep-alive goes again at once with the new nonce, over either path of the replies.
class KeepAliveNonce : public ConnectSequence,
                       public ::testing::WithParamInterface<LIVE_CONNECTION_METHOD> {};

TEST_P(KeepAliveNonce, RenewedNonceIsTakenUpAtOnce) {
  const LIVE_CONNECTION_METHOD method = GetParam();
  const auto unauthorized = [](int cseq, const char* nonce, const char* extra) {
    return Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(cseq) +
                 "\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"" + nonce + "\"" + extra +
                 "\r\n\r\n");
  };
  const std::string transport = method == LIVE_METHOD_TCP
                                    ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                                    : "Transport: RTP/AVP;unicast;client_port=8000-8001;"
                                      "server_port=7000-7001\r\n";
  ScriptedRtspServer server({unauthorized(1, "n1", ""), Reply(DescribeOk()), Reply(OkReply(3)),
                             Reply(OkReply(4, "Session: 9;timeout=6\r\n" + transport)),
                             Reply(OkReply(5, "Session: 9\r\n")), unauthorized(6, "n2", ", stale=true"),
                             Reply(OkReply(7)), Reply(OkReply(8))});
  ASSERT_EQ(manager_.Connect("127.0.0.1/live", server.Port(), 0, nullptr, window_, "admin",
                             "s3cret", method, 0, 0),
            1)
      << manager_.GetLastConnectError(0);
  ASSERT_TRUE(server.WaitForRequests(8, std::chrono::milliseconds(8000)));
  const auto requests = server.Requests();
  EXPECT_NE(requests[5].text.find("nonce=\"n1\""), std::string::npos) << requests[5].text;
  // The one sent again at once; the supervision's own keep-alive may come between when its
  // pass falls on the same moment.
  const bool renewed = requests[6].text.find("nonce=\"n2\"") != std::string::npos ||
                       requests[7].text.find("nonce=\"n2\"") != std::string::npos;
  EXPECT_TRUE(renewed) << requests[6].text << requests[7].text;
  EXPECT_EQ(requests[6].text.rfind("OPTIONS * RTSP/1.0\r\n", 0), 0u) << requests[6].text;
  manager_.Disconnect(0);
}

INSTANTIATE_TEST_SUITE_P(Paths, KeepAliveNonce,
                         ::testing::Values(LIVE_METHOD_UDP, LIVE_METHOD_TCP),
                         [](const auto& info) {
                           return std::string(info.param == LIVE_METHOD_TCP ? "Interleaved"
                                                                            : "RtspConnection");
                         });

namespace {

std::string Refused461(int cseq) {
  return "RTSP/1.0 461 Unsupported transport\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

// An interleaved session's script from its DESCRIBE on (CSeq from `cseq`).
std::vector<ScriptStep> InterleavedSession(int cseq) {
  return {Reply(DescribeOk().replace(DescribeOk().find("CSeq: 1"), 7,
                                     "CSeq: " + std::to_string(cseq))),
          Reply(OkReply(cseq + 1)),
          Reply(OkReply(cseq + 2, "Session: 9\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
          Reply(OkReply(cseq + 3, "Session: 9\r\n"))};
}

struct AutomaticCase {
  const char* name;
  std::vector<ScriptStep> script;
  LIVE_CONNECTION_METHOD plays;
  int connections;         // one per method tried (the tunnel: two)
  bool teardown;           // the silent UDP session was ended with a TEARDOWN
};

std::vector<AutomaticCase> AutomaticCases() {
  auto join = [](std::vector<ScriptStep> a, const std::vector<ScriptStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<ScriptStep> udpRefused = {Reply(DescribeOk()), Reply(OkReply(2)),
                                              Reply(Refused461(3))};
  const std::vector<ScriptStep> udpSilent = {
      Reply(DescribeOk()), Reply(OkReply(2)),
      Reply(OkReply(3, "Session: 8\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;"
                  "server_port=6970-6971\r\n")),
      Reply(OkReply(4, "Session: 8\r\n")),
      corvane::test::NoReply()};  // the TEARDOWN
  const std::vector<ScriptStep> tcpRefused = {Reply(DescribeOk()), Reply(OkReply(2)),
                                              Reply(Refused461(3))};
  const std::vector<ScriptStep> tunnel = {
      Reply("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n")};
  return {
      {"UdpRefusedPlaysOverTcp", join(udpRefused, InterleavedSession(1)), LIVE_METHOD_TCP, 2,
       false},
      {"UdpSilentPlaysOverTcp", join(udpSilent, InterleavedSession(1)), LIVE_METHOD_TCP, 2, true},
      // The GET of the tunnel counts as its first request.
      {"TcpRefusedTooPlaysOverHttp",
       join(join(join(udpRefused, tcpRefused), tunnel), InterleavedSession(2)), LIVE_METHOD_HTTP,
       4, false},
  };
}

class AutomaticTransport : public ConnectSequence,
                           public ::testing::WithParamInterface<std::size_t> {};

}  // namespace

// Method 0 tries UDP, then TCP, then the HTTP tunnel, each on a connection of its own, and
// reports the method that plays.
TEST_P(AutomaticTransport, FallsBackToTheNextMethod) {
  const AutomaticCase c = AutomaticCases()[GetParam()];
  ScriptedRtspServer server(c.script);
  ASSERT_EQ(Connect(server, LIVE_METHOD_AUTO), 1) << manager_.GetLastConnectError(0);
  EXPECT_EQ(manager_.GetReception(0).method, c.plays);
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_NE(requests[2].text.find("Transport: RTP/AVP/UDP;unicast;client_port="), std::string::npos)
      << requests[2].text;
  std::string lastSetup;
  for (const auto& r : requests) {
    if (r.text.rfind("SETUP ", 0) == 0) lastSetup = r.text;
  }
  EXPECT_NE(lastSetup.find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1"), std::string::npos)
      << lastSetup;
  EXPECT_EQ(server.ConnectionCount(), c.connections);
  EXPECT_EQ(requests[4].text.rfind("TEARDOWN ", 0) == 0, c.teardown) << requests[4].text;
  if (c.teardown) {
    EXPECT_NE(requests[4].text.find("Session: 8\r\n"), std::string::npos);
  }
  manager_.Disconnect(0);
  EXPECT_EQ(manager_.GetReception(0).method, 0);
}

INSTANTIATE_TEST_SUITE_P(Scripted, AutomaticTransport,
                         ::testing::Range<std::size_t>(0, AutomaticCases().size()),
                         [](const auto& info) { return std::string(AutomaticCases()[info.param].name); });

// Failures another transport would not mend end an automatic connect as they end any other.
TEST_F(ConnectSequence, AutomaticDoesNotRetryWhatNoTransportMends) {
  ScriptedRtspServer server({Reply("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n")});
  EXPECT_EQ(Connect(server, LIVE_METHOD_AUTO), 0);
  EXPECT_NE(manager_.GetLastConnectError(0).find("404"), std::string::npos)
      << manager_.GetLastConnectError(0);
  EXPECT_EQ(server.ConnectionCount(), 1);
}
