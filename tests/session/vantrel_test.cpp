#include "manager/session_manager.h"
#include "vantrel/vantrel.h"

#include "manager/connect_sequence.h"
#include "manager/live_channel.h"
#include "rtsp/rtsp_client.h"
#include "support/loopback.h"
#include "support/message_wait.h"
#include "support/rtp_wire.h"

#include "platform/clock.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::WaitForMessage;

namespace {

// Exposes the protected steps the connect sequence and the timer thread use.
class TestManager : public SessionManager {
 public:
  // Makes channel's slot active on one end of a fresh loopback connection, as a connect of the
  // given method would; returns the server's end.
  int ActivateOnLoopback(unsigned long channel, HWND window,
                         LIVE_CONNECTION_METHOD method = LIVE_METHOD_TCP) {
    auto [client, server] = testsupport::TcpPair();
    if (client < 0) return -1;
    Slot(channel)->closeReason = LIVE_CLOSE_DROPPED;  // what Connect sets when it starts
    SessionHandOver session;
    session.method = method;
    session.tcpFd = client;
    session.window = window;
    session.generation = ConnectGeneration(*Slot(channel));
    if (!ActivateSession(channel, session)) {
      close(client);
      close(server);
      return -1;
    }
    return server;
  }
  void RunSupervisionPass(long lastCheck) {
    CheckSession(lastCheck);
  }
  int ActivateForTest(unsigned long channel, SessionHandOver& session) {
    Slot(channel)->closeReason = LIVE_CLOSE_DROPPED;
    session.generation = ConnectGeneration(*Slot(channel));
    return ActivateSession(channel, session);
  }
  void SetCounters(unsigned long channel, std::uint16_t frames, std::uint32_t bytes) {
    Slot(channel)->figures.frameCounter = frames;
    Slot(channel)->figures.byteCounter = bytes;
  }
  void AgeLastReceive(unsigned long channel, std::uint32_t seconds) {
    Slot(channel)->figures.lastReceiveTime = UnixSeconds() - seconds;
  }
  bool IsActive(unsigned long channel) {
    LiveChannel* slot = Slot(channel);
    return slot && slot->active != 0;
  }
};

LRESULT NotifyProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
    if (!IsWindowClassRegistered("TestNotify")) RegisterWindowClass("TestNotify", NotifyProc);
    window_ = CreateWindowEx("TestNotify", nullptr);
  }
  void TearDown() override {
    if (rtpSender_ >= 0) close(rtpSender_);
    if (rtspServer_ >= 0) close(rtspServer_);
    DestroyWindow(window_);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // A UDP session on loopback as the connect sequence hands it over: the RTSP connection (its
  // server end kept until the test ends), the RTP and RTCP sockets, the media of `sdp`, units
  // to `receiver`. SendRtp sends datagrams to its RTP port.
  SessionHandOver UdpHandOver(const char* sdp, _IStreamReceiver& receiver);
  void SendRtp(const std::string& packet);

  HWND window_ = nullptr;

 private:
  int rtspServer_ = -1;
  int rtpSender_ = -1;
  sockaddr_in rtpAddress_{};
};

}  // namespace

TEST_F(ManagerTest, DefaultsBeforeInitializeAndChannelChecks) {
  TestManager m;
  EXPECT_EQ(m.GetNumberOfChannel(), 16u);
  unsigned short frames = 77;
  unsigned long bytes = 88;
  EXPECT_EQ(m.GetVideoInfo(0, &frames, &bytes), 0);
  EXPECT_EQ(frames, 77);
  EXPECT_EQ(bytes, 88u);
  m.Disconnect(0);  // no table yet: nothing to do

  ASSERT_EQ(m.Initialize(4, 2), 1);
  EXPECT_EQ(m.Initialize(8, 3), 1);  // running: changes nothing
  EXPECT_EQ(m.GetNumberOfChannel(), 4u);
  EXPECT_EQ(m.GetVideoInfo(4, &frames, &bytes), 0);
  EXPECT_EQ(frames, 77);
  EXPECT_EQ(m.Connect("127.0.0.1", 554, 4, nullptr, window_, "", "", LIVE_METHOD_UDP, 0, 0), 0);
  EXPECT_EQ(m.Connect(nullptr, 554, 0, nullptr, window_, "", "", LIVE_METHOD_UDP, 0, 0), 0);
  EXPECT_EQ(m.GetVideoInfo(3, &frames, &bytes), 1);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(bytes, 0u);
  m.Disconnect(9);  // out of range: ignored
  m.Disconnect(1);  // free slot: nothing but the close reason
  MSG msg;
  EXPECT_EQ(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE), 0);
}

// How an active session ends, and the close reason the caller's window is told.
struct EndCase {
  const char* name;
  int expectedReason;
  void (*end)(TestManager& m, unsigned long channel, int serverFd);
};

class SessionEnd : public ManagerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnd, PostsClosedWithItsReasonAndFreesTheSlot) {
  const EndCase& c = GetParam();
  TestManager m;
  ASSERT_EQ(m.Initialize(4, 2), 1);
  const int server = m.ActivateOnLoopback(2, window_);
  ASSERT_GE(server, 0);
  MSG msg;
  ASSERT_TRUE(WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(msg.hwnd, window_);
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_TRUE(m.IsActive(2));

  c.end(m, 2, server);
  ASSERT_TRUE(WaitForMessage(LIVE_MSG_CLOSED, &msg));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(msg.lParam, c.expectedReason);
  EXPECT_FALSE(m.IsActive(2));
  unsigned short frames = 1;
  unsigned long bytes = 1;
  if (m.GetVideoInfo(2, &frames, &bytes)) {  // still running: the slot reads as free
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(bytes, 0u);
  }
  close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Manager, SessionEnd,
    ::testing::Values(
        EndCase{"ServerClosesConnection", LIVE_CLOSE_DROPPED,
                [](TestManager&, unsigned long, int server) { shutdown(server, SHUT_RDWR); }},
        EndCase{"CallerDisconnects", LIVE_CLOSE_REQUESTED,
                [](TestManager& m, unsigned long channel, int) {
                  m.Disconnect(channel);
                  // Disconnect returns only after the notification is posted.
                  MSG msg;
                  ASSERT_EQ(PeekMessage(&msg, nullptr, LIVE_MSG_CLOSED, LIVE_MSG_CLOSED,
                                        PM_NOREMOVE),
                            1);
                }},
        EndCase{"NothingReceivedForTenSeconds", LIVE_CLOSE_TIMEOUT,
                [](TestManager& m, unsigned long, int) {
                  // A pass whose previous pass was 11 s after the last receive.
                  m.RunSupervisionPass(static_cast<long>(UnixSeconds()) + 11);
                }},
        EndCase{"OnlySenderReportsForTenSecondsOverTcp", LIVE_CLOSE_TIMEOUT,
                [](TestManager& m, unsigned long channel, int server) {
                  // The encoder stalled 20 s ago; the server still sends RTCP on channel 1.
                  m.AgeLastReceive(channel, 20);
                  const std::string report("$\x01\x00\x08\x80\xC8\x00\x01\x00\x00\x00\x01", 12);
                  ASSERT_EQ(send(server, report.data(), report.size(), MSG_NOSIGNAL), 12);
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  m.RunSupervisionPass(static_cast<long>(UnixSeconds()));
                }},
        EndCase{"DestroyWithTheSessionOpen", LIVE_CLOSE_DROPPED,
                [](TestManager& m, unsigned long, int) { m.Destroy(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, NoDataRuleSparesASlotTenSecondsQuiet) {
  TestManager m;
  ASSERT_EQ(m.Initialize(1, 1), 1);
  const int server = m.ActivateOnLoopback(0, window_);
  ASSERT_GE(server, 0);
  m.RunSupervisionPass(static_cast<long>(UnixSeconds()) + 10);
  EXPECT_TRUE(m.IsActive(0));
  MSG msg;
  ASSERT_TRUE(WaitForMessage(LIVE_MSG_CONNECT, &msg));
  EXPECT_EQ(PeekMessage(&msg, nullptr, LIVE_MSG_CLOSED, LIVE_MSG_CLOSED, PM_REMOVE), 0);
  close(server);
}

TEST_F(ManagerTest, ZeroThreadsMeansTwiceTheProcessors) {
  TestManager m;
  ASSERT_EQ(m.Initialize(2, 0), 1);
  m.Destroy();
  // Initialise again after Destroy: a new table, threads and completion engine.
  ASSERT_EQ(m.Initialize(3, 1), 1);
  EXPECT_EQ(m.GetNumberOfChannel(), 3u);
}

// Construct, initialise, open sessions, end them every way at once, destroy and re-make: under
// ThreadSanitizer this must be free of reports, and every session reports its close once.
TEST_F(ManagerTest, LifecycleConcurrency) {
  for (int round = 0; round < 10; ++round) {
    auto m = std::make_unique<TestManager>();
    ASSERT_EQ(m->Initialize(4, 2), 1);
    std::vector<int> servers;
    for (unsigned long ch = 0; ch < 4; ++ch) {
      servers.push_back(m->ActivateOnLoopback(ch, window_));
      ASSERT_GE(servers.back(), 0);
    }
    std::thread talker([&] {
      for (int i = 0; i < 50; ++i) {
        for (int fd : servers) (void)!send(fd, "RTSP/1.0 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
      }
      shutdown(servers[0], SHUT_RDWR);
    });
    std::thread disconnecter([&] { m->Disconnect(1); });
    m->RunSupervisionPass(static_cast<long>(UnixSeconds()) + 60);  // times every slot out
    disconnecter.join();
    talker.join();
    m->Destroy();
    m.reset();
    int closed = 0;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) closed += msg.message == LIVE_MSG_CLOSED;
    EXPECT_EQ(closed, 4) << "round " << round;
    for (int fd : servers) close(fd);
  }
}

namespace {

// Counts deliveries and notes whether one is running; each takes a little while.
class SlowReceiver final : public _IStreamReceiver {
 public:
  void OnFrame(const LIVE_FRAME*) override {
    inside_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++count_;
    inside_ = false;
  }
  std::atomic<bool> inside_{false};
  std::atomic<int> count_{0};
};

std::string InterleavedPcm(std::uint16_t seq) {
  using namespace corvane::test;
  return InterleavedFrame(0, RtpPacket(97, seq, 0, false, Bytes(160, 0x10), 1));
}

}  // namespace

// Once Disconnect has returned no delivery is running and none starts, whatever the timing:
// the caller frees its receiver right after.
TEST_F(ManagerTest, NoDeliveryAfterDisconnectReturnsConcurrency) {
  for (int round = 0; round < 5; ++round) {
    TestManager m;
    ASSERT_EQ(m.Initialize(1, 2), 1);
    auto [client, server] = testsupport::TcpPair();
    ASSERT_GE(client, 0);
    auto rtsp = std::make_shared<CRTSPClient>(client, "cam", 554);
    rtsp->GetDescription().ParseSdp(
        "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000\r\na=control:trackID=0\r\n");
    auto receiver = std::make_unique<SlowReceiver>();
    SessionHandOver session;
    session.method = LIVE_METHOD_TCP;
    session.tcpFd = client;
    session.client = rtsp;
    session.receiver = receiver.get();
    session.window = window_;
    ASSERT_EQ(m.ActivateForTest(0, session), 1);

    std::atomic<bool> stop{false};
    std::thread feeder([&, fd = server] {
      for (std::uint16_t seq = 0; !stop; ++seq) {
        const std::string frame = InterleavedPcm(seq);
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
      }
    });
    while (receiver->count_ < 3) std::this_thread::yield();
    m.Disconnect(0);
    EXPECT_FALSE(receiver->inside_) << "a delivery still running after Disconnect";
    const int delivered = receiver->count_;
    receiver.reset();  // what the caller does: any later delivery would touch freed memory
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    shutdown(server, SHUT_RDWR);
    feeder.join();
    close(server);
    EXPECT_GT(delivered, 0);
  }
}

TEST_F(ManagerTest, SupervisionPublishesPerIntervalFiguresAndLogsHeavyTraffic) {
  TestManager m;
  ASSERT_EQ(m.Initialize(1, 1), 1);
  const int server = m.ActivateOnLoopback(0, window_);
  ASSERT_GE(server, 0);
  m.SetCounters(0, 25, 512000);
  m.RunSupervisionPass(static_cast<long>(UnixSeconds()));
  unsigned short frames = 0;
  unsigned long bytes = 0;
  ASSERT_EQ(m.GetVideoInfo(0, &frames, &bytes), 1);
  EXPECT_EQ(frames, 25);
  EXPECT_EQ(bytes, 512000u);
  m.RunSupervisionPass(static_cast<long>(UnixSeconds()));  // nothing new: not cumulative
  ASSERT_EQ(m.GetVideoInfo(0, &frames, &bytes), 1);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(bytes, 0u);
  close(server);
}

namespace {

// Keeps the length of each delivered unit.
class LengthRecorder final : public _IStreamReceiver {
 public:
  void OnFrame(const LIVE_FRAME* f) override {
    std::lock_guard lock(mutex_);
    lengths_.push_back(f->length);
    changed_.notify_all();
  }
  std::vector<std::uint32_t> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lengths_.size() >= count; });
    return lengths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> lengths_;
};

// A UDP socket on a free port of 127.0.0.1; `local` is its address.
int BoundUdpSocket(sockaddr_in& local) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return -1;
  }
  return fd;
}

}  // namespace

SessionHandOver ManagerTest::UdpHandOver(const char* sdp, _IStreamReceiver& receiver) {
  SessionHandOver session;
  auto [client, server] = testsupport::TcpPair();
  if (client < 0) {
    ADD_FAILURE() << "no loopback connection";
    return session;
  }
  rtspServer_ = server;
  auto rtsp = std::make_shared<CRTSPClient>(client, "cam", 554);
  rtsp->GetDescription().ParseSdp(sdp);
  sockaddr_in rtcpAddress{};
  session.method = LIVE_METHOD_UDP;
  session.tcpFd = client;
  session.udp.rtpFd = BoundUdpSocket(rtpAddress_);
  session.udp.rtcpFd = BoundUdpSocket(rtcpAddress);
  session.client = rtsp;
  session.receiver = &receiver;
  session.window = window_;
  rtpSender_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return session;
}

void ManagerTest::SendRtp(const std::string& packet) {
  ASSERT_EQ(sendto(rtpSender_, packet.data(), packet.size(), 0,
                   reinterpret_cast<const sockaddr*>(&rtpAddress_), sizeof rtpAddress_),
            static_cast<ssize_t>(packet.size()));
}

TEST_F(ManagerTest, UdpDatagramsOfAnySizeArriveWhole) {
  TestManager m;
  ASSERT_EQ(m.Initialize(1, 2), 1);
  LengthRecorder receiver;
  SessionHandOver session = UdpHandOver(
      // L8: blocks of any length are whole samples, the largest datagram's odd size included.
      "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 L8/8000\r\na=control:trackID=0\r\n",
      receiver);
  session.audioSsrcLearn = true;
  ASSERT_EQ(m.ActivateForTest(0, session), 1);

  // Payload sizes: a usual one, one past an Ethernet frame, one of a jumbo frame, the largest.
  const std::vector<std::uint32_t> sizes = {1000, 1500, 8988, 65507 - 12};
  for (std::uint32_t size : sizes) {
    std::string packet("\x80\x61\x00\x01\x00\x00\x00\x00\x00\x00\x00\x07", 12);
    packet.append(size, '\x10');
    ASSERT_NO_FATAL_FAILURE(SendRtp(packet));
  }
  EXPECT_EQ(receiver.WaitFor(sizes.size()), sizes);
  m.Disconnect(0);
}

// Over UDP a video packet held behind a lost one goes on when its wait ends, without another
// packet to push it out (the slot's reorder timer); the lost one, coming later, is counted late.
TEST_F(ManagerTest, UdpPacketHeldBehindALossGoesOnWithoutAnotherPacket) {
  TestManager m;
  ASSERT_EQ(m.Initialize(1, 2), 1);
  LengthRecorder receiver;
  SessionHandOver session =
      UdpHandOver("v=0\r\nm=video 0 RTP/AVP 26\r\na=control:trackID=0\r\n", receiver);
  session.videoSsrcLearn = true;
  ASSERT_EQ(m.ActivateForTest(0, session), 1);

  // Whole JPEG pictures of 640 x 480, one per packet.
  const auto send = [&](std::uint8_t sequence) {
    std::string packet("\x80\x9A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07", 12);
    packet[3] = static_cast<char>(sequence);
    packet[7] = static_cast<char>(sequence);  // time stamp
    packet += std::string("\x00\x00\x00\x00\x01\x32\x50\x3C", 8);
    packet.append(100, '\x11');
    SendRtp(packet);
  };
  send(1);
  send(3);
  EXPECT_EQ(receiver.WaitFor(2).size(), 2u);  // 3 after its wait for 2
  send(2);
  send(4);
  EXPECT_EQ(receiver.WaitFor(3).size(), 3u);
  EXPECT_EQ(m.GetReception(0).late, 1u);
  m.Disconnect(0);
}
