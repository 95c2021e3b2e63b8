// Playback of the demo camera's audio (a 440 Hz sine from GStreamer as L16, G.711 mu-law and
// A-law): SDL's disk driver writes what the player plays, which must be the tone at the
// stream's rate.
#include "stream_receiver.h"

#include "support/child_process.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ToneCase {
  const char* name;
  const char* path;
};

const ToneCase kToneCases[] = {
    {"L16", "/h264-l16"},
    {"MuLaw", "/h264-pcmu"},
    {"ALaw", "/h264-pcma"},
};

// The 16-bit samples the device played, in the machine's order.
std::vector<std::int16_t> ReadSamples(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct ToneFigures {
  double frequency = 0;
  int peak = 0;
};

// Frequency from the upward zero crossings of one second of sound from the middle of what was
// played (away from the silence before the first block), and the peak level there.
ToneFigures Measure(const std::vector<std::int16_t>& samples, int rate) {
  std::size_t first = 0;
  while (first < samples.size() && std::abs(samples[first]) < 1000) ++first;
  ToneFigures figures;
  const std::size_t start = first + rate / 2;
  if (start + rate > samples.size()) return figures;
  int crossings = 0;
  for (std::size_t i = start + 1; i < start + rate; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    figures.peak = std::max(figures.peak, std::abs(int(samples[i])));
  }
  figures.frequency = crossings;
  return figures;
}

class TonePlayback : public ::testing::TestWithParam<ToneCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-playback-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("VANTREL_LOG_ROOT", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ + "/played.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // the device takes sound at real-time pace
    if (!camera_.Start()) GTEST_SKIP() << "the demo camera is not built or does not start";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  testsupport::DemoCamera camera_;
};

TEST_P(TonePlayback, PlaysTheSourceToneAtTheStreamRate) {
  CVantrel session;
  ASSERT_EQ(session.Initialize(1, 2), 1);
  {
    CStreamReceiver receiver(&session, 0, nullptr, nullptr, nullptr, nullptr);
    // The page's format differs on purpose: the player follows the stream's 8000 Hz.
    receiver.SetAudioFormat(16, 16000);
    ASSERT_TRUE(receiver.StartLive(std::string("127.0.0.1") + GetParam().path, camera_.port(),
                                   false, "", ""));
    receiver.SetPlaying(true);
    // The sound is measured, so it is listened to for a while: connecting, the second the
    // worker holds back, then about three seconds of tone at real-time pace.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(receiver.connected());
    receiver.StopLive();
  }
  session.Destroy();
  const ToneFigures figures = Measure(ReadSamples(dir_ + "/played.raw"), 8000);
  EXPECT_NEAR(figures.frequency, 440, 20);
  // audiotestsrc's default volume is 0.8 of full scale; G.711 keeps it within a few percent.
  EXPECT_GT(figures.peak, 24000);
  EXPECT_LT(figures.peak, 28500);
}

INSTANTIATE_TEST_SUITE_P(Demo, TonePlayback, ::testing::ValuesIn(kToneCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
