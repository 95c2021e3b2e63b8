// The stream receiver: its start and stop, and a live view of the demo camera drawn onto a
// window backend that keeps what it was shown.
#include "stream_receiver.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "media/colour_convert.h"
#include "platform/recording_backend.h"
#include "support/child_process.h"
#include "vantrel/vantrel.h"
#include "viewer_settings.h"

namespace {

using namespace std::chrono_literals;

// Keeps the last picture's description and counts pictures per layout.
class PictureBackend final : public platform::RecordingWindowBackend {
 public:
  bool PresentPicture(const platform::PackedPicture& p) override {
    {
      std::lock_guard lock(mutex_);
      last_ = p;
      last_.data = nullptr;  // valid only during the call
      ++count_[p.layout];
    }
    shown_.notify_all();
    return true;
  }
  // Waits until `count` more pictures of `layout` were shown.
  bool WaitForPictures(std::uint32_t layout, int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    const int target = count_[layout] + count;
    return shown_.wait_for(lock, limit, [&] { return count_[layout] >= target; });
  }
  platform::PackedPicture Last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable shown_;
  platform::PackedPicture last_;
  std::map<std::uint32_t, int> count_;
};

// A scratch home, so that settings and snapshot folders of the tests stay in it.
class ScratchHome {
 public:
  ScratchHome() {
    char pattern[] = "/tmp/corvane-receiver-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "/tmp";
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("VANTREL_LOG_ROOT", dir_.c_str(), 1);
  }
  ~ScratchHome() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(StreamReceiverTest, StopLiveWhenNothingRunsIsHarmless) {
  CStreamReceiver receiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  receiver.StopLive();
  receiver.StopLive();
  EXPECT_FALSE(receiver.connected());
  std::vector<std::uint8_t> jpeg;
  EXPECT_FALSE(receiver.TakeSnapshot(jpeg));
}

TEST(StreamReceiverTest, UnitsWaitInTheQueueUntilStopLiveEmptiesIt) {
  CStreamReceiver receiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  std::uint8_t bytes[16] = {};
  LIVE_FRAME f{};
  f.kind = LIVE_CODEC_H264;
  f.data = bytes;
  f.length = sizeof bytes;
  for (int i = 0; i < 3; ++i) receiver.OnFrame(&f);
  EXPECT_EQ(receiver.framesQueued(), 3u);
  EXPECT_EQ(receiver.framesReceived(), 3u);
  receiver.StopLive();
  EXPECT_EQ(receiver.framesQueued(), 0u);
}

TEST(StreamReceiverTest, FreezeHoldsDecodingUntilTheNextKeyFrame) {
  CStreamReceiver receiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  receiver.ToggleFreeze();
  EXPECT_TRUE(receiver.frozen());
  EXPECT_TRUE(receiver.paused());
  receiver.ToggleFreeze();
  EXPECT_FALSE(receiver.frozen());
  EXPECT_TRUE(receiver.paused());  // the decode loop clears it at the next key frame
  receiver.SetDrawSize(640, 360);
  receiver.StopLive();
  EXPECT_FALSE(receiver.paused());
  EXPECT_EQ(receiver.drawWidth(), 640);  // kept across live views
}

TEST(StreamReceiverTest, AVolumeChosenBeforePlaybackReachesTheDevice) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  CStreamReceiver receiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  receiver.SetAudioFormat(16, 8000);
  receiver.SetPlayerVolume(0);
  receiver.SetPlaying(true);
  EXPECT_TRUE(receiver.playing());
  EXPECT_EQ(receiver.GetPlayerVolume(), 0);  // read back from the device
  receiver.SetPlayerVolume(100);
  EXPECT_EQ(receiver.GetPlayerVolume(), 100);
  receiver.SetPlaying(false);
  EXPECT_FALSE(receiver.playing());
}

// Nothing listens on the port: every Connect fails at once and the worker waits 1000 ms
// between attempts; a stop ends that wait at once.
TEST(StreamReceiverTest, StopEndsTheRetryWaitAtOnce) {
  ScratchHome home;
  CVantrel session;
  ASSERT_EQ(session.Initialize(1, 1), 1);
  CStreamReceiver receiver(&session, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(receiver.StartLive("127.0.0.1", 9, false, "", ""));
  const auto start = std::chrono::steady_clock::now();
  receiver.StopLive();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(receiver.connected());
}

std::pair<int, int> JpegSize(const std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  const int r = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height,
                                    &subsampling, &colourspace);
  tjDestroy(handle);
  return r == 0 ? std::make_pair(width, height) : std::make_pair(-1, -1);
}

class StreamReceiverLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!camera_.Start()) GTEST_SKIP() << "the demo camera is not built or does not start";
  }
  ScratchHome home_;
  testsupport::DemoCamera camera_;
};

TEST_F(StreamReceiverLive, ShowsTheCameraInBothDrawModesAndTakesSnapshots) {
  CViewerSettings settings(home_.dir() + "/registry");
  settings.SetDrawMode(0);
  CVantrel session;
  ASSERT_EQ(session.Initialize(4, 2), 1);
  PictureBackend backend;
  CStreamReceiver receiver(&session, 0, nullptr, nullptr, &settings, &backend);
  receiver.SetDrawSize(352, 240);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(receiver.StartLive("127.0.0.1/h264", camera_.port(), false, "", ""));

  ASSERT_TRUE(backend.WaitForPictures(media::LAYOUT_YUY2, 1, 10s));
  // The worker waits a second after connecting before it decodes what arrived meanwhile.
  RecordProperty("first_picture_ms", int((std::chrono::steady_clock::now() - start) / 1ms));
  ASSERT_TRUE(backend.WaitForPictures(media::LAYOUT_YUY2, 10, 10s));
  EXPECT_TRUE(receiver.connected());
  platform::PackedPicture p = backend.Last();
  EXPECT_EQ(p.width, 704);
  EXPECT_EQ(p.height, 480);
  EXPECT_EQ(p.stride, 704 * 2);
  EXPECT_EQ(p.bytes, 704u * 480 * 2);
  EXPECT_EQ(p.drawWidth, 352);
  EXPECT_EQ(p.drawHeight, 240);

  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(receiver.TakeSnapshot(jpeg));
  EXPECT_EQ(JpegSize(jpeg), std::make_pair(704, 480));
  EXPECT_FALSE(receiver.paused());
  // While frozen the snapshot shows the held picture and the view stays frozen.
  receiver.ToggleFreeze();
  ASSERT_TRUE(receiver.TakeSnapshot(jpeg));
  EXPECT_EQ(JpegSize(jpeg), std::make_pair(704, 480));
  EXPECT_TRUE(receiver.frozen());
  EXPECT_TRUE(receiver.paused());
  receiver.ToggleFreeze();

  // RGB from the next key frame on (one a second).
  settings.SetDrawMode(1);
  ASSERT_TRUE(backend.WaitForPictures(media::LAYOUT_BGRA, 10, 10s));
  p = backend.Last();
  EXPECT_EQ(p.layout, media::LAYOUT_BGRA);
  EXPECT_EQ(p.bytes, 704u * 480 * 4);

  receiver.StopLive();
  EXPECT_FALSE(receiver.connected());
  EXPECT_EQ(receiver.pictureWidth(), 0);
  EXPECT_EQ(receiver.framesQueued(), 0u);
}

// A snapshot between unfreezing and the next key frame keeps decoding held: the frames before
// that key frame refer to pictures that were skipped while frozen. The camera sends one key
// frame at its start and the next only after 40 s, so none comes during the test.
TEST(StreamReceiverSnapshot, AfterUnfreezingDecodingStillWaitsForTheKeyFrame) {
  ScratchHome home;
  testsupport::DemoCamera camera;
  if (!camera.Start({"--mount", "/rare-keys",
                     "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,"
                     "framerate=25/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
                     "key-int-max=1000 ! video/x-h264,profile=baseline ! "
                     "rtph264pay name=pay0 pt=96 config-interval=-1 )"}))
    GTEST_SKIP() << "the demo camera is not built or does not start";
  CViewerSettings settings(home.dir() + "/registry");
  settings.SetDrawMode(0);
  CVantrel session;
  ASSERT_EQ(session.Initialize(4, 2), 1);
  PictureBackend backend;
  CStreamReceiver receiver(&session, 0, nullptr, nullptr, &settings, &backend);
  receiver.SetDrawSize(320, 240);
  ASSERT_TRUE(receiver.StartLive("127.0.0.1/rare-keys", camera.port(), false, "", ""));
  ASSERT_TRUE(backend.WaitForPictures(media::LAYOUT_YUY2, 5, 10s));

  receiver.ToggleFreeze();
  receiver.ToggleFreeze();
  ASSERT_TRUE(receiver.paused());
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(receiver.TakeSnapshot(jpeg));
  EXPECT_EQ(JpegSize(jpeg), std::make_pair(320, 240));
  EXPECT_TRUE(receiver.paused());
  receiver.StopLive();
}

}  // namespace
