// Every payload format over every connection method, against the GStreamer RTSP server.
#include "session_harness.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct InteropCase {
  const char* name;
  const char* mount;
  LIVE_CONNECTION_METHOD method;
  std::uint32_t videoKind;
  const char* videoFile;          // what ffmpeg is given to decode
  int audioKind;                  // -1: no audio
  std::uint32_t audioBits;        // linear PCM only
};

class Interop : public ::testing::TestWithParam<InteropCase> {};

TEST_P(Interop, PicturesArriveWithTheirSizeAndKindAndDecode) {
  const InteropCase& c = GetParam();
  UseTestLogRoot();
  DemoCamera camera;
  ASSERT_TRUE(camera.Start({"--mpeg4-file", Mpeg4Clip()}));

  CollectingReceiver receiver;
  CVantrel manager;
  ASSERT_EQ(manager.Initialize(4, 2), 1);
  const std::string server = std::string("127.0.0.1") + c.mount;
  ASSERT_EQ(manager.Connect(server.c_str(), camera.port(), 0, &receiver, nullptr, "", "",
                            c.method, 0, 0),
            1)
      << manager.GetLastConnectError(0);
  ASSERT_TRUE(receiver.WaitFor(c.videoKind, 30, 20s)) << "video units: " << receiver.Units(c.videoKind);
  if (c.audioKind >= 0) {
    ASSERT_TRUE(receiver.WaitFor(static_cast<std::uint32_t>(c.audioKind), 5, 10s));
    if (c.audioKind == LIVE_CODEC_PCM) {
      EXPECT_EQ(receiver.AudioFormat(), std::make_pair(c.audioBits, 8000u));
    }
  }
  manager.Disconnect(0);

  EXPECT_EQ(receiver.Size(), std::make_pair(704, 480));
  const auto types = receiver.FrameTypes();
  if (c.videoKind == LIVE_CODEC_H264 || c.videoKind == LIVE_CODEC_H265) {
    EXPECT_TRUE(types.count(10)) << "no key frame marked";
  }
  if (c.videoKind == LIVE_CODEC_MPEG4) {
    EXPECT_TRUE(types.count(0) && types.count(1));
  }
  const std::string file = receiver.SaveVideo(std::string(c.name) + c.videoFile);
  EXPECT_GT(DecodedFrames(file), 0) << file;
}

constexpr InteropCase kCases[] = {
    {"H264Udp", "/h264", LIVE_METHOD_UDP, LIVE_CODEC_H264, ".h264", -1, 0},
    {"H264Tcp", "/h264", LIVE_METHOD_TCP, LIVE_CODEC_H264, ".h264", -1, 0},
    {"H264Http", "/h264", LIVE_METHOD_HTTP, LIVE_CODEC_H264, ".h264", -1, 0},
    {"H265Udp", "/h265", LIVE_METHOD_UDP, LIVE_CODEC_H265, ".h265", -1, 0},
    {"H265Tcp", "/h265", LIVE_METHOD_TCP, LIVE_CODEC_H265, ".h265", -1, 0},
    {"H265Http", "/h265", LIVE_METHOD_HTTP, LIVE_CODEC_H265, ".h265", -1, 0},
    {"Mpeg4Udp", "/mpeg4", LIVE_METHOD_UDP, LIVE_CODEC_MPEG4, ".m4v", -1, 0},
    {"Mpeg4Tcp", "/mpeg4", LIVE_METHOD_TCP, LIVE_CODEC_MPEG4, ".m4v", -1, 0},
    {"Mpeg4Http", "/mpeg4", LIVE_METHOD_HTTP, LIVE_CODEC_MPEG4, ".m4v", -1, 0},
    {"JpegUdp", "/jpeg", LIVE_METHOD_UDP, LIVE_CODEC_JPEG, ".jpg", -1, 0},
    {"JpegTcp", "/jpeg", LIVE_METHOD_TCP, LIVE_CODEC_JPEG, ".jpg", -1, 0},
    {"JpegHttp", "/jpeg", LIVE_METHOD_HTTP, LIVE_CODEC_JPEG, ".jpg", -1, 0},
    {"L16Udp", "/h264-l16", LIVE_METHOD_UDP, LIVE_CODEC_H264, ".h264", LIVE_CODEC_PCM, 16},
    {"L16Tcp", "/h264-l16", LIVE_METHOD_TCP, LIVE_CODEC_H264, ".h264", LIVE_CODEC_PCM, 16},
    {"PcmuUdp", "/h264-pcmu", LIVE_METHOD_UDP, LIVE_CODEC_H264, ".h264", LIVE_CODEC_PCMU, 0},
    {"PcmuHttp", "/h264-pcmu", LIVE_METHOD_HTTP, LIVE_CODEC_H264, ".h264", LIVE_CODEC_PCMU, 0},
    {"PcmaTcp", "/h264-pcma", LIVE_METHOD_TCP, LIVE_CODEC_H264, ".h264", LIVE_CODEC_PCMA, 0},
};

INSTANTIATE_TEST_SUITE_P(GStreamer, Interop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AuthCase {
  const char* name;
  bool digest;
  const char* password;  // the server's is "secret"
  bool connects;
};

class Authentication : public ::testing::TestWithParam<AuthCase> {};

TEST_P(Authentication, AnswersTheServersChallenge) {
  const AuthCase& c = GetParam();
  UseTestLogRoot();
  DemoCamera camera;
  std::vector<std::string> args = {"--user", "admin", "--password", "secret"};
  if (c.digest) args.push_back("--digest");
  ASSERT_TRUE(camera.Start(args));
  CollectingReceiver receiver;
  CVantrel manager;
  ASSERT_EQ(manager.Initialize(1, 1), 1);
  for (auto method : {LIVE_METHOD_UDP, LIVE_METHOD_TCP}) {
    const int connected = manager.Connect("127.0.0.1/h264", camera.port(), 0, &receiver, nullptr,
                                          "admin", c.password, method, 0, 0);
    const std::string error = manager.GetLastConnectError(0);
    if (c.connects) {
      ASSERT_EQ(connected, 1) << error;
      // Later requests of the session (SETUP, PLAY) were answered too, or nothing would play.
      EXPECT_TRUE(receiver.WaitFor(LIVE_CODEC_H264, 10, 20s));
    } else {
      EXPECT_EQ(connected, 0);
      EXPECT_NE(error.find("401"), std::string::npos) << error;
      EXPECT_EQ(error.find(c.password), std::string::npos) << "password in the error text";
    }
    manager.Disconnect(0);
  }
}

INSTANTIATE_TEST_SUITE_P(GStreamer, Authentication,
                         ::testing::Values(AuthCase{"Basic", false, "secret", true},
                                           AuthCase{"Digest", true, "secret", true},
                                           AuthCase{"BasicWrongPassword", false, "wrong", false},
                                           AuthCase{"DigestWrongPassword", true, "wrong", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The automatic method plays a server that serves UDP over UDP, and says so.
TEST(AutomaticTransport, PlaysOverUdpWhereUdpWorks) {
  UseTestLogRoot();
  DemoCamera camera;
  ASSERT_TRUE(camera.Start({}));
  CollectingReceiver receiver;
  CVantrel manager;
  ASSERT_EQ(manager.Initialize(1, 2), 1);
  ASSERT_EQ(manager.Connect("127.0.0.1/h264", camera.port(), 0, &receiver, nullptr, "", "",
                            LIVE_METHOD_AUTO, 0, 0),
            1)
      << manager.GetLastConnectError(0);
  EXPECT_TRUE(receiver.WaitFor(LIVE_CODEC_H264, 30, 20s));
  EXPECT_EQ(manager.GetReception(0).method, LIVE_METHOD_UDP);
  manager.Disconnect(0);
}

}  // namespace
