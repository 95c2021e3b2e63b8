// A long talk-back session over the HTTP tunnel: 70 s of audio blocks every 20 ms while the
// supervision sends its keep-alives on the same POST connection. Every frame and every request
// must arrive whole (none cut into another) and the session must stay up. Label "soak": run
// apart from the quick tests (ctest -L soak).
#include "support/scripted_rtsp_server.h"
#include "vantrel/vantrel.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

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
using namespace platform;

namespace {

class CountingReceiver final : public _IStreamReceiver {
 public:
  void OnFrame(const LIVE_FRAME*) override { ++frames; }
  std::atomic<int> frames{0};
};

LRESULT NotifyProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

}  // namespace

TEST(TalkBackSoak, SeventySecondsOverTheTunnelWithKeepAlives) {
  setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1);
  if (!IsWindowClassRegistered("SoakNotify")) RegisterWindowClass("SoakNotify", NotifyProc);
  HWND window = CreateWindowEx("SoakNotify", nullptr);

  // timeout=6: a keep-alive every supervision pass (one a second).
  std::vector<ScriptStep> script = {
      Reply("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"),
      Reply(OkReply(2, "", kVideoAudioSdp)),
      Reply(OkReply(3)),
      Reply(OkReply(4, "Session: 5;timeout=6\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
      Reply(OkReply(5, "Session: 5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0A0B0C0D\r\n")),
      Reply(OkReply(6, "Session: 5\r\n"))};
  for (int cseq = 7; cseq < 200; ++cseq) script.push_back(Reply(OkReply(cseq)));
  ScriptedRtspServer server(std::move(script));

  CVantrel manager;
  ASSERT_EQ(manager.Initialize(1, 2), 1);
  CountingReceiver receiver;
  ASSERT_EQ(manager.Connect("127.0.0.1/live", server.Port(), 0, &receiver, window, "", "",
                            LIVE_METHOD_HTTP, 0, 0),
            1)
      << manager.GetLastConnectError(0);
  ASSERT_EQ(manager.InitializeSendAudio(0, 16), 1);

  // 20 ms of 8 kHz audio each way: the camera's mu-law on the GET connection (so that the
  // session is not quiet), our 16-bit blocks on the POST connection.
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(70);
  std::uint16_t sequence = 0;
  int sent = 0;
  for (auto next = start; next < end; next += std::chrono::milliseconds(20)) {
    std::this_thread::sleep_until(next);
    std::string in = "$\x02";
    in += static_cast<char>(0);
    in += static_cast<char>(172);
    in += std::string("\x80\x00", 2);
    in += static_cast<char>(sequence >> 8);
    in += static_cast<char>(sequence & 0xFF);
    in += std::string("\x00\x00\x00\x00\x0A\x0B\x0C\x0D", 8);
    in += std::string(160, '\xFF');
    ++sequence;
    server.SendRaw(0, in);
    std::string block(320, static_cast<char>(sent & 0x7F));
    manager.SendAudio(0, block.data(), block.size());
    ++sent;
  }

  ASSERT_TRUE(server.WaitForTunnelFrames(static_cast<std::size_t>(sent), std::chrono::seconds(10)));
  const auto frames = server.TunnelFrames();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(sent));
  for (int i = 0; i < sent; ++i) {
    const std::string& f = frames[i];
    ASSERT_EQ(f.size(), 4u + 12 + 320) << "frame " << i;
    EXPECT_EQ((std::uint8_t(f[6]) << 8) | std::uint8_t(f[7]), i & 0xFFFF) << "frame " << i;
    EXPECT_EQ(f.substr(16), std::string(320, static_cast<char>(i & 0x7F))) << "frame " << i;
  }
  // Every keep-alive decoded whole between the frames: one a second, give or take.
  int keepAlives = 0;
  for (const auto& request : server.Requests()) {
    if (request.tunnelled && request.text.find("Session: 5") != std::string::npos &&
        request.text.rfind("PLAY", 0) != 0) {
      ++keepAlives;
    }
  }
  EXPECT_GE(keepAlives, 60);
  EXPECT_GT(receiver.frames.load(), sent / 2);

  // Still up: no close was reported.
  MSG msg;
  bool closed = false;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) closed = closed || msg.message == LIVE_MSG_CLOSED;
  EXPECT_FALSE(closed);
  manager.Destroy();
  DestroyWindow(window);
}
