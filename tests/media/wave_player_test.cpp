#include "media/wave_player.h"

#include "platform/audio_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "clip_maker.h"

namespace media {
namespace {

using namespace platform;
using testing::Bytes;

// Plays through SDL's disk driver, which writes what the device would play into a file at
// about real-time pace (one device buffer per `delayMs`).
class WavePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ + "/played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    UseDeviceDelay(2);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  static void UseDeviceDelay(int ms) { setenv("SDL_DISKAUDIODELAY", std::to_string(ms).c_str(), 1); }

  static bool WaitUntilPlayed(const CWavePlayer& player) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player.BlocksInUse() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string dir_, file_;
};

TEST_F(WavePlayerTest, OpensMonoPcmOfTheConfiguredFormat) {
  CWavePlayer player;
  EXPECT_EQ(player.OpenDevice(8000, 16), 1);
  ASSERT_TRUE(player.IsOpen());
  const WAVEFORMATEX f = player.Format();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 1);
  EXPECT_EQ(f.nSamplesPerSec, 8000u);
  EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(f.nBlockAlign, 2);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
  EXPECT_EQ(player.GetVolume(), 100);  // the device starts at full level
}

TEST_F(WavePlayerTest, UnsupportedFormatLeavesThePlayerClosed) {
  CWavePlayer player;
  EXPECT_EQ(player.OpenDevice(8000, 12), 1);  // still reported as success
  EXPECT_FALSE(player.IsOpen());
  const std::uint8_t block[4] = {1, 2, 3, 4};
  player.PlayBlock(block, sizeof block);
  EXPECT_EQ(player.WriteIndex(), 0);
  EXPECT_EQ(player.BlocksInUse(), 0);
}

// Every byte written reaches the device in order. The samples avoid 0, the silence the
// device plays between blocks, so that the file minus its zero bytes is exactly the audio.
TEST_F(WavePlayerTest, BlocksArePlayedInTheOrderWritten) {
  Bytes expected;
  {
    CWavePlayer player;
    player.OpenDevice(8000, 16);
    ASSERT_TRUE(player.IsOpen());
    const std::size_t sizes[] = {1500, 1000, 2, 1500, 640, 1498};
    for (std::size_t b = 0; b < std::size(sizes); ++b) {
      Bytes block(sizes[b]);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(1 + (b * 31 + i) % 250);
      player.PlayBlock(block.data(), block.size());
      expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(player.WriteIndex(), 6);
    ASSERT_TRUE(WaitUntilPlayed(player));
  }
  Bytes played;
  for (std::uint8_t b : testing::ReadFile(file_))
    if (b != 0) played.push_back(b);
  EXPECT_EQ(played, expected);
}

TEST_F(WavePlayerTest, Block1500IsPlayedAndBlock1501Dropped) {
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  ASSERT_TRUE(player.IsOpen());
  const Bytes block(1501, 7);
  player.PlayBlock(block.data(), 1500);
  EXPECT_EQ(player.WriteIndex(), 1);
  player.PlayBlock(block.data(), 1501);
  EXPECT_EQ(player.WriteIndex(), 1);
  ASSERT_TRUE(WaitUntilPlayed(player));
}

TEST_F(WavePlayerTest, FullRingDropsUntilCloseFreesIt) {
  UseDeviceDelay(600);  // the device takes one 512-byte buffer, then waits
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  ASSERT_TRUE(player.IsOpen());
  const Bytes block(1500, 9);
  for (int i = 0; i < CWavePlayer::kBlockCount; ++i) player.PlayBlock(block.data(), block.size());
  EXPECT_EQ(player.WriteIndex(), 0);
  EXPECT_EQ(player.BlocksInUse(), CWavePlayer::kBlockCount);
  player.PlayBlock(block.data(), block.size());  // block 0 is still at the device
  EXPECT_EQ(player.WriteIndex(), 0);
  player.CloseDevice();  // the reset hands every block back
  EXPECT_EQ(player.BlocksInUse(), 0);
  EXPECT_EQ(player.WriteIndex(), 0);
  EXPECT_FALSE(player.IsOpen());
}

// An empty block fails to be prepared; its slot is freed so the ring keeps its 48 blocks.
TEST_F(WavePlayerTest, BlockThatCannotBePreparedFreesItsSlot) {
  UseDeviceDelay(600);
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  ASSERT_TRUE(player.IsOpen());
  const std::uint8_t one[2] = {1, 1};
  for (int i = 0; i < 2 * CWavePlayer::kBlockCount; ++i) player.PlayBlock(one, 0);
  EXPECT_EQ(player.BlocksInUse(), 0);
  EXPECT_EQ(player.WriteIndex(), 0);
  for (int i = 0; i < CWavePlayer::kBlockCount; ++i) player.PlayBlock(one, sizeof one);
  EXPECT_EQ(player.BlocksInUse() + 1, CWavePlayer::kBlockCount + 1);
}

TEST_F(WavePlayerTest, StopThenStartReopensAtBlockZero) {
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  const Bytes block(100, 3);
  for (int i = 0; i < 3; ++i) player.PlayBlock(block.data(), block.size());
  EXPECT_EQ(player.WriteIndex(), 3);
  player.CloseDevice();
  EXPECT_FALSE(player.IsOpen());
  EXPECT_EQ(player.WriteIndex(), 0);
  player.OpenDevice(16000, 8);
  EXPECT_TRUE(player.IsOpen());
  EXPECT_EQ(player.WriteIndex(), 0);
  EXPECT_EQ(player.Format().nAvgBytesPerSec, 16000u);
}

struct VolumeCase {
  const char* name;
  long pageVolume;  // SetPlayVolume argument
  long readBack;    // GetPlayVolme afterwards: the device level read back, truncated
};

TEST_F(WavePlayerTest, VolumeArithmetic) {
  const VolumeCase cases[] = {
      {"Half", 3000, 2940},  // 50 % -> 32767 per channel, read back as 49 %
      {"Full", 6000, 6000},
      {"AboveFull", 7000, 6000},
      {"NegativeIsTakenAsUnsigned", -600, 6000},
      {"Silent", 0, 0},
      {"TenPercent", 600, 540},  // 10 % -> 6553, read back as 9 %
  };
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  ASSERT_TRUE(player.IsOpen());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player.SetVolume(PercentFromPageVolume(c.pageVolume));
    EXPECT_EQ(PageVolumeFromPercent(player.GetVolume()), c.readBack);
  }
  EXPECT_EQ(PercentFromPageVolume(3000), 50);
  EXPECT_EQ(PercentFromPageVolume(5999), 99);
}

// The level reaches the samples: 50 % is 32767 of 65535 per channel.
TEST_F(WavePlayerTest, VolumeScalesThePlayedSamples) {
  {
    CWavePlayer player;
    player.OpenDevice(8000, 16);
    ASSERT_TRUE(player.IsOpen());
    player.SetVolume(PercentFromPageVolume(3000));
    std::vector<std::int16_t> samples(700, 10000);
    samples[1] = -20000;
    player.PlayBlock(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2);
    ASSERT_TRUE(WaitUntilPlayed(player));
  }
  const Bytes raw = testing::ReadFile(file_);
  std::vector<std::int16_t> played;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    std::int16_t s;
    std::memcpy(&s, raw.data() + i, 2);
    if (s != 0) played.push_back(s);
  }
  ASSERT_EQ(played.size(), 700u);
  EXPECT_EQ(played[0], 10000 * 32767 / 65535);
  EXPECT_EQ(played[1], -20000 * 32767 / 65535);
}

TEST_F(WavePlayerTest, SetVolumeWhileClosedChangesNothing) {
  CWavePlayer player;
  DWORD before = 0;
  waveOutGetVolume(nullptr, &before);
  player.SetVolume(10);
  DWORD after = 0;
  waveOutGetVolume(nullptr, &after);
  EXPECT_EQ(after, before);
  player.OpenDevice(8000, 16);
  EXPECT_EQ(player.GetVolume(), int((before & 0xFFFF) * 100 / 65535));
}

TEST(WaveSamplesTest, NetworkOrderSamplesBecomeMachineOrder) {
  std::uint8_t block[] = {0x12, 0x34, 0xAB, 0xCD, 0x77};
  NetworkToHostSamples16(block, sizeof block);
  std::int16_t first, second;
  std::memcpy(&first, block, 2);
  std::memcpy(&second, block + 2, 2);
  EXPECT_EQ(first, 0x1234);
  EXPECT_EQ(second, std::int16_t(0xABCD));
  EXPECT_EQ(block[4], 0x77);  // a trailing odd byte stays
}

// The decode loop plays blocks while the control's thread opens, closes and changes volume,
// and the device thread hands blocks back.
class WavePlayerConcurrencyTest : public WavePlayerTest {};

TEST_F(WavePlayerConcurrencyTest, PlayWhileOpeningAndClosing) {
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  std::atomic<bool> stop{false};
  std::thread decodeLoop([&] {
    const Bytes block(320, 5);
    while (!stop.load()) {
      player.PlayBlock(block.data(), block.size());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < 20; ++round) {
    player.SetVolume(round * 5);
    player.GetVolume();
    if (round % 4 == 3) player.OpenDevice(8000, 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  player.CloseDevice();
  stop.store(true);
  decodeLoop.join();
  EXPECT_EQ(player.BlocksInUse(), 0);
  EXPECT_FALSE(player.IsOpen());
}

// Sound devices are opened and closed from several threads of one process: the decode worker
// reopens the player when the stream's audio format changes while the UI thread opens and
// closes the microphone. SDL's open and close paths must never run on two threads at once.
TEST_F(WavePlayerConcurrencyTest, ReopenOnTheWorkerBesideMicrophoneOpenAndClose) {
  const std::string input = dir_ + "/microphone.raw";
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<std::uint8_t> silence(64000, 0);
    std::fwrite(silence.data(), 1, silence.size(), f);
    std::fclose(f);
  }
  setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
  CWavePlayer player;
  player.OpenDevice(8000, 16);
  constexpr int kRounds = 60;
  std::thread worker([&] {
    for (int round = 0; round < kRounds; ++round) player.FollowFormat(round % 2 ? 8000 : 16000, 16);
    platform::ReleaseAudioThreadState();  // as the decode worker does when it ends
  });
  int opened = 0;
  for (int round = 0; round < kRounds; ++round) {
    platform::AudioCapture microphone;
    if (microphone.Open(8000, 16, [](void*, std::uint8_t*, std::uint32_t) {}, nullptr)) ++opened;
    microphone.Close();
  }
  worker.join();
  EXPECT_TRUE(player.IsOpen());
  EXPECT_EQ(opened, kRounds);
  player.CloseDevice();
}

// A stream that changes format reopens the device in the new one at the listener's level, not
// at the full level a new device starts with.
TEST_F(WavePlayerTest, FollowFormatReopensAtTheSameLevel) {
  CWavePlayer player;
  player.FollowFormat(16000, 16);
  EXPECT_FALSE(player.IsOpen());  // a closed player stays closed
  player.OpenDevice(8000, 16);
  player.SetVolume(0);
  player.FollowFormat(8000, 16);  // same format: nothing happens
  EXPECT_EQ(player.Format().nSamplesPerSec, 8000u);
  player.FollowFormat(44100, 16);
  ASSERT_TRUE(player.IsOpen());
  EXPECT_EQ(player.Format().nSamplesPerSec, 44100u);
  EXPECT_EQ(player.Format().nAvgBytesPerSec, 88200u);
  EXPECT_EQ(player.GetVolume(), 0);
  EXPECT_EQ(player.WriteIndex(), 0);
}

}  // namespace
}  // namespace media
