// Talk-back from the microphone: SDL's disk driver plays a known tone into the capture device,
// and the packets of a real UDP session (scripted server) must carry the same samples, in
// blocks of 1300 bytes, in network byte order.
#include "stream_receiver.h"

#include "support/scripted_rtsp_server.h"
#include "support/udp_receiver.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using corvane::test::kVideoAudioSdp;
using corvane::test::OkReply;
using corvane::test::Reply;
using corvane::test::ScriptedRtspServer;
using corvane::test::ScriptStep;
using testsupport::UdpReceiver;

namespace {

// Scripted replies with CSeq 1 to 5, all in session 9: the video-and-audio description, a plain
// OK, the first SETUP with fixed server ports, then the second SETUP, whose server_port pair
// (audioPort and audioPort+1) is the test's UDP receiver, so talk-back packets land there. A final
// OK follows.
std::vector<ScriptStep> UdpSession(std::uint16_t audioPort) {
  return {Reply(OkReply(1, "", kVideoAudioSdp)), Reply(OkReply(2)),
          Reply(OkReply(3, "Session: 9\r\nTransport: RTP/AVP;unicast;server_port=6970-6971\r\n")),
          Reply(OkReply(4, "Session: 9\r\nTransport: RTP/AVP;unicast;server_port=" +
                          std::to_string(audioPort) + "-" + std::to_string(audioPort + 1) +
                          ";ssrc=0A0B0C0D\r\n")),
          Reply(OkReply(5, "Session: 9\r\n"))};
}

// 16-bit little-endian mono samples of a 440 Hz tone at 8000 samples per second.
std::string Tone(std::size_t samples) {
  std::string bytes;
  for (std::size_t i = 0; i < samples; ++i) {
    // Amplitude 12000 stays well inside 16 bits. 8000 samples make one second holding 440 cycles,
    // and at i = 5 the value is about 11850.
    const auto s = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    // Low byte first, so the input file holds little-endian samples.
    bytes.push_back(static_cast<char>(s & 0xFF));
    bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  return bytes;
}

// Swaps each byte pair, turning the little-endian tone into the network order the payloads must
// carry. An odd final byte stays where it is.
std::string Swapped(std::string bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// Each test gets a scratch folder for the session's logs and SDL's disk files. The session is
// destroyed before that folder is removed.
class TalkBackCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-talkback-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("VANTREL_LOG_ROOT", dir_.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ + "/out.raw").c_str(), 1);
    ASSERT_EQ(session_.Initialize(1, 1), 1);
  }
  void TearDown() override {
    session_.Destroy();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The capture device's input. SDL_DISKAUDIOFILEIN must point at this path before SetSending
  // opens the microphone.
  std::string WriteInput(const std::string& bytes) {
    const std::string path = dir_ + "/in.raw";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // Connects channel 0 over UDP straight on the session, without the receiver's StartLive.
  int Connect(ScriptedRtspServer& server) {
    return session_.Connect("127.0.0.1/live", server.Port(), 0, nullptr, nullptr, "", "",
                            LIVE_METHOD_UDP, 0, 0);
  }

  std::string dir_;
  CVantrel session_;
};

}  // namespace

TEST_F(TalkBackCapture, ToneGoesOutInBlocksOf1300BytesInNetworkOrder) {
  // 16000 bytes, enough for the four 1300-byte blocks (5200 bytes) checked below.
  const std::string tone = Tone(8000);
  setenv("SDL_DISKAUDIOFILEIN", WriteInput(tone).c_str(), 1);
  UdpReceiver audio;
  ScriptedRtspServer server(UdpSession(audio.Port()));
  ASSERT_EQ(Connect(server), 1) << session_.GetLastConnectError(0);

  CStreamReceiver receiver(&session_, 0, nullptr, nullptr, nullptr, nullptr);
  receiver.SetAudioFormat(16, 8000);
  ASSERT_TRUE(receiver.SetSending(true));
  EXPECT_TRUE(receiver.sending());
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::string packet = audio.Receive();
    // A 12-byte RTP header plus exactly one 1300-byte block.
    ASSERT_EQ(packet.size(), 12u + 1300) << "packet " << i;
    // The marker bit is clear and the payload type is 97.
    EXPECT_EQ(static_cast<std::uint8_t>(packet[1]), 97);
    // Sequence numbers start at 0 and rise by one per packet.
    EXPECT_EQ((static_cast<std::uint8_t>(packet[2]) << 8) | static_cast<std::uint8_t>(packet[3]),
              static_cast<int>(i));
    const std::uint32_t timestamp = (std::uint32_t(std::uint8_t(packet[4])) << 24) |
                                    (std::uint32_t(std::uint8_t(packet[5])) << 16) |
                                    (std::uint32_t(std::uint8_t(packet[6])) << 8) |
                                    std::uint8_t(packet[7]);
    // The timestamp advances by 1300 per packet, the block's byte count, not its 650 samples: 1300
    // for packet 0, 2600 for packet 1.
    EXPECT_EQ(timestamp, 1300 * (i + 1));
    // Packet i carries tone bytes 1300*i to 1300*i+1299, byte-swapped.
    EXPECT_EQ(packet.substr(12), Swapped(tone.substr(1300 * i, 1300))) << "packet " << i;
  }
  // A stop of the live view ends the microphone too.
  receiver.StopLive();
  EXPECT_FALSE(receiver.sending());
}

// The page starts talk-back right after its Connect, while the session is still being made: the
// blocks go out once it is up, without another call from the page.
TEST_F(TalkBackCapture, StartedWhileConnectingGoesOutOnceConnected) {
  const std::string tone = Tone(8000);
  setenv("SDL_DISKAUDIOFILEIN", WriteInput(tone).c_str(), 1);
  UdpReceiver audio;
  auto steps = UdpSession(audio.Port());
  // The description is held back until the microphone runs.
  steps[0] = corvane::test::ReplyThenAfterGate("", 1, OkReply(1, "", kVideoAudioSdp));
  ScriptedRtspServer server(steps);

  CStreamReceiver receiver(&session_, 0, nullptr, nullptr, nullptr, nullptr);
  receiver.SetAudioFormat(16, 8000);
  ASSERT_TRUE(receiver.StartLive("127.0.0.1/live", server.Port(), false, "", ""));
  ASSERT_TRUE(receiver.SetSending(true));
  // Opening the gate lets the session finish. The first packet must then arrive without any
  // further call.
  server.OpenGate(1);
  const std::string packet = audio.Receive();
  ASSERT_EQ(packet.size(), 12u + 1300);
  EXPECT_EQ(static_cast<std::uint8_t>(packet[1]), 97);
  receiver.StopLive();
  EXPECT_FALSE(receiver.sending());
}

TEST_F(TalkBackCapture, NoDeviceOrAnUnusableFormatSendsNothing) {
  // No input file exists, so the capture device cannot open.
  setenv("SDL_DISKAUDIOFILEIN", (dir_ + "/missing.raw").c_str(), 1);
  CStreamReceiver receiver(&session_, 0, nullptr, nullptr, nullptr, nullptr);
  receiver.SetAudioFormat(16, 8000);
  EXPECT_FALSE(receiver.SetSending(true));
  EXPECT_FALSE(receiver.sending());

  setenv("SDL_DISKAUDIOFILEIN", WriteInput(Tone(800)).c_str(), 1);
  // 12 bits and a rate of 0 are both refused, even with a working input.
  for (auto [bits, rate] : {std::pair{12, 8000}, std::pair{16, 0}}) {
    receiver.SetAudioFormat(bits, rate);
    EXPECT_FALSE(receiver.SetSending(true)) << bits << " bits, " << rate << " Hz";
  }
  // 8-bit capture is accepted, and turning sending off also returns true.
  receiver.SetAudioFormat(8, 8000);
  EXPECT_TRUE(receiver.SetSending(true));
  EXPECT_TRUE(receiver.SetSending(false));
  EXPECT_FALSE(receiver.sending());
}
