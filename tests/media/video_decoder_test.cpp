/*
 * Tests CVideoDecoder and the shared CodecBinding against short solid-colour clips that ffmpeg
 * makes once per suite. SetUpTestSuite writes the clips, splits each into access units, and keeps
 * them in the static clips_ shared by every test, the concurrency subclass included. SetUp skips
 * any test when those clips are missing. Each test opens a decoder, feeds units to Decode, and
 * drains leftovers with Decode(nullptr, 0) while HasPendingInput is set. It then reads the picture
 * back through ConvertPicture, ConvertPictureCopy or LatestPlanes. The CodecBinding tests check
 * that the library is loaded with the first decoder and unloaded with the last.
 */
#include "media/video_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "clip_maker.h"
#include "media/codec_binding.h"
#include "media/colour_convert.h"

namespace media {
namespace {

using testing::Bytes;

// 176x144 pictures, ten per clip; each split clip holds one access unit per frame, and that count
// is what SetUp checks.
constexpr int kWidth = 176, kHeight = 144, kFrames = 10;
// The clips are a solid 0x3080C0: R 48, G 128, B 192.
constexpr int kRed = 48, kGreen = 128, kBlue = 192;
// Chroma subsampling and the two RGB<->YUV round trips cost a few levels.
constexpr int kColourTolerance = 6;

// Access units of each clip, one Bytes per unit, kept for the whole suite.
struct Clips {
  std::vector<Bytes> h264, mpeg4, h265;
  std::vector<Bytes> h264Larger;  // the same colour at twice the size
};

class VideoDecoderTest : public ::testing::Test {
 protected:
  // Returns leaving clips_ null when ffmpeg is absent, so SetUp then skips every test instead of
  // crashing.
  static void SetUpTestSuite() {
    if (!testing::FfmpegAvailable()) return;
    const std::string dir = testing::MakeTempDir();
    clips_ = new Clips;
    clips_->h264 = testing::SplitH264(testing::MakeH264Clip(dir, "0x3080C0", kWidth, kHeight, kFrames));
    clips_->h265 = testing::SplitH265(testing::MakeH265Clip(dir, "0x3080C0", kWidth, kHeight, kFrames));
    clips_->mpeg4 = testing::SplitMpeg4(testing::MakeMpeg4Clip(dir, "0x3080C0", kWidth, kHeight, kFrames));
    clips_->h264Larger = testing::SplitH264(testing::MakeClip(
        dir, "larger.h264", "0x3080C0", 2 * kWidth, 2 * kHeight, 2,
        "-c:v libx264 -bf 0 -x264-params aud=1 -f h264"));
    // The units are already in memory, so the directory of clip files can go.
    std::system(("rm -rf " + dir).c_str());
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  // Runs before each test; a partly made clip set (wrong unit count) skips the test rather than
  // failing on ffmpeg's behalf.
  void SetUp() override {
    if (!clips_ || clips_->h264.size() != kFrames || clips_->mpeg4.size() != kFrames)
      GTEST_SKIP() << "ffmpeg could not make the test clips";
  }

  // Checks the decoded size, then the colour in BGRA byte order (B, G, R, A), where a zero alpha
  // byte is what the conversion writes.
  static void ExpectClipColour(CVideoDecoder& decoder, int width = kWidth, int height = kHeight) {
    ASSERT_EQ(decoder.PictureWidth(), width);
    ASSERT_EQ(decoder.PictureHeight(), height);
    const std::uint8_t* bgra = decoder.ConvertPicture(LAYOUT_BGRA);
    ASSERT_NE(bgra, nullptr);
    // The last pixel: a buffer sized for a smaller picture would end before it.
    const std::uint8_t* last = bgra + (std::size_t(height) * width - 1) * 4;
    EXPECT_NEAR(last[0], kBlue, kColourTolerance);
    // At 176x144 the centre pixel is (72 * 176 + 88) * 4 = byte 51040, and the last pixel is (144
    // * 176 - 1) * 4 = byte 101372.
    const std::uint8_t* centre = bgra + (std::size_t(height / 2) * width + width / 2) * 4;
    EXPECT_NEAR(centre[0], kBlue, kColourTolerance);
    EXPECT_NEAR(centre[1], kGreen, kColourTolerance);
    EXPECT_NEAR(centre[2], kRed, kColourTolerance);
    EXPECT_EQ(centre[3], 0);
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
  static Clips* clips_;
};

Clips* VideoDecoderTest::clips_ = nullptr;

// One row of the codec table: the decoder's codec id and, as a pointer to member, which Clips
// vector holds that codec's units.
struct CodecCase {
  const char* name;
  int codecId;
  std::vector<Bytes> Clips::*units;
};

const CodecCase kCodecs[] = {
    {"H264", VIDEO_CODEC_H264, &Clips::h264},
    {"Mpeg4", VIDEO_CODEC_MPEG4, &Clips::mpeg4},
    {"H265", VIDEO_CODEC_HEVC, &Clips::h265},
};

// One unit in, exactly one picture out, with nothing left pending, for every unit of every codec.
TEST_F(VideoDecoderTest, EachAccessUnitGivesOnePictureOfTheClipColour) {
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.name);
    CVideoDecoder decoder;
    ASSERT_EQ(decoder.Open(kWidth, kHeight, c.codecId), 1);
    int pictures = 0;
    for (const Bytes& unit : clips_->*c.units) {
      const int got = decoder.Decode(unit.data(), int(unit.size()));
      EXPECT_EQ(got, 1) << "unit " << pictures;
      EXPECT_EQ(decoder.HasPendingInput(), 0);
      if (got) {
        ++pictures;
        ExpectClipColour(decoder);
      }
    }
    EXPECT_EQ(pictures, kFrames);
  }
}

// Three H.264 units joined into one buffer: the first Decode returns one picture and reports the
// rest as pending.
TEST_F(VideoDecoderTest, SeveralH264PicturesFromOneAccessUnit) {
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  const Bytes three = testing::Concat({clips_->h264[0], clips_->h264[1], clips_->h264[2]});
  ASSERT_EQ(decoder.Decode(three.data(), int(three.size())), 1);
  EXPECT_EQ(decoder.HasPendingInput(), 1);
  ExpectClipColour(decoder);
  int pictures = 1;
  // Each Decode(nullptr, 0) decodes more of the held input; the guard ends the loop after 10 calls
  // should the pending flag never clear.
  for (int guard = 0; decoder.HasPendingInput() && guard < 10; ++guard)
    pictures += decoder.Decode(nullptr, 0);
  EXPECT_EQ(pictures, 3);
  EXPECT_EQ(decoder.HasPendingInput(), 0);
  // The next unit decodes as usual.
  EXPECT_EQ(decoder.Decode(clips_->h264[3].data(), int(clips_->h264[3].size())), 1);
}

// Some servers send the parameter sets as a unit of their own before the key frame.
TEST_F(VideoDecoderTest, H264ParameterSetsInTheirOwnUnit) {
  const Bytes& first = clips_->h264[0];
  // Offsets of NAL units whose type (the low five bits of the header byte) is 5, an IDR slice in
  // H.264; everything before the first one is the parameter sets.
  const auto idr = testing::StartCodes(first, [](std::uint8_t b) { return (b & 0x1F) == 5; });
  ASSERT_FALSE(idr.empty());
  const Bytes parameterSets(first.begin(), first.begin() + idr.front());
  const Bytes keyFrame(first.begin() + idr.front(), first.end());
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  // Parameter sets alone complete no picture and leave nothing pending, so there is still no
  // picture to convert.
  EXPECT_EQ(decoder.Decode(parameterSets.data(), int(parameterSets.size())), 0);
  EXPECT_EQ(decoder.HasPendingInput(), 0);
  EXPECT_EQ(decoder.ConvertPicture(LAYOUT_BGRA), nullptr);
  ASSERT_EQ(decoder.Decode(keyFrame.data(), int(keyFrame.size())), 1);
  ExpectClipColour(decoder);
  for (std::size_t i = 1; i < clips_->h264.size(); ++i)
    EXPECT_EQ(decoder.Decode(clips_->h264[i].data(), int(clips_->h264[i].size())), 1) << i;
}

// Most cameras send no access unit delimiters: each unit starts with parameter sets or a slice.
TEST_F(VideoDecoderTest, H264UnitsWithoutDelimiters) {
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  int pictures = 0;
  for (const Bytes& unit : clips_->h264) {
    // Finds the first NAL unit that is not type 9, an access unit delimiter; slicing from there
    // drops a leading delimiter if the unit has one.
    const auto nals = testing::StartCodes(unit, [](std::uint8_t b) { return (b & 0x1F) != 9; });
    ASSERT_FALSE(nals.empty());
    const Bytes withoutDelimiter(unit.begin() + nals.front(), unit.end());
    pictures += decoder.Decode(withoutDelimiter.data(), int(withoutDelimiter.size()));
    EXPECT_EQ(decoder.HasPendingInput(), 0);
  }
  EXPECT_EQ(pictures, kFrames);
  ExpectClipColour(decoder);
}

TEST_F(VideoDecoderTest, Mpeg4NeverReportsPendingInput) {
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_MPEG4), 1);
  const Bytes two = testing::Concat({clips_->mpeg4[0], clips_->mpeg4[1]});
  // Two MPEG-4 units in one call still give one picture and no pending input.
  EXPECT_EQ(decoder.Decode(two.data(), int(two.size())), 1);
  EXPECT_EQ(decoder.HasPendingInput(), 0);
  // A new unit drops what was left of the previous one.
  EXPECT_EQ(decoder.Decode(clips_->mpeg4[2].data(), int(clips_->mpeg4[2].size())), 1);
}

// ConvertPicture gives null both before Open and after Open until a picture is decoded.
TEST_F(VideoDecoderTest, NoPictureBeforeTheFirstDecode) {
  CVideoDecoder decoder;
  EXPECT_EQ(decoder.ConvertPicture(LAYOUT_BGRA), nullptr);
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  EXPECT_EQ(decoder.ConvertPicture(LAYOUT_BGRA), nullptr);
  std::unique_ptr<std::uint8_t[]> copy;
  // Without a picture, the copy returns 0 bytes and leaves the pointer null.
  EXPECT_EQ(decoder.ConvertPictureCopy(copy, LAYOUT_BGR), 0u);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(VideoDecoderTest, SnapshotCopyIsBgrOfThePictureSize) {
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  ASSERT_EQ(decoder.Decode(clips_->h264[0].data(), int(clips_->h264[0].size())), 1);
  std::unique_ptr<std::uint8_t[]> copy;
  // BGR is 3 bytes per pixel: 176 * 144 * 3 = 76032 bytes.
  ASSERT_EQ(decoder.ConvertPictureCopy(copy, LAYOUT_BGR), std::size_t(kWidth) * kHeight * 3);
  const std::uint8_t* last = copy.get() + (std::size_t(kWidth) * kHeight - 1) * 3;
  EXPECT_NEAR(last[0], kBlue, kColourTolerance);
  EXPECT_NEAR(last[1], kGreen, kColourTolerance);
  EXPECT_NEAR(last[2], kRed, kColourTolerance);
}

// The stream's pictures are larger than the size announced at Open: the output buffer grows
// with them instead of being written past (the sanitizer builds check the latter).
TEST_F(VideoDecoderTest, PictureLargerThanAnnouncedGetsALargerBuffer) {
  // Open is told 16x16, yet ExpectClipColour reads all 176x144 pixels, so the output buffer must
  // follow the stream's size.
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.name);
    CVideoDecoder decoder;
    ASSERT_EQ(decoder.Open(16, 16, c.codecId), 1);
    const Bytes& unit = (clips_->*c.units)[0];
    ASSERT_EQ(decoder.Decode(unit.data(), int(unit.size())), 1);
    ExpectClipColour(decoder);
  }
}

// The latest picture's own planes: the same pixels as its YUY2 conversion; they stay while
// later calls complete no picture (a frozen view draws them again) and go with a new Open.
TEST_F(VideoDecoderTest, LatestPlanesAreThePictureItself) {
  CVideoDecoder decoder;
  PictureView view;
  // LatestPlanes fails before Open and again after Open until a picture has been decoded.
  EXPECT_FALSE(decoder.LatestPlanes(view));  // no decoder, no picture
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  EXPECT_FALSE(decoder.LatestPlanes(view));
  ASSERT_EQ(decoder.Decode(clips_->h264[0].data(), int(clips_->h264[0].size())), 1);
  const std::uint8_t* whole = decoder.ConvertPicture(LAYOUT_YUY2);
  ASSERT_NE(whole, nullptr);
  // A copy of the YUY2 picture, 176 * 144 * 2 = 50688 bytes, so later calls on the decoder cannot
  // change the reference.
  const Bytes yuy2(whole, whole + std::size_t(kWidth) * kHeight * 2);
  const auto expectSamePixels = [&] {
    ASSERT_TRUE(decoder.LatestPlanes(view));
    EXPECT_TRUE(view.planar);
    EXPECT_EQ(view.width, kWidth);
    EXPECT_EQ(view.height, kHeight);
    ASSERT_GE(view.stride, kWidth);
    ASSERT_GE(view.chromaStride, kWidth / 2);
    // Samples every 7th row and each pair of pixels; YUY2 stores a pair as Y0 U Y1 V.
    for (int y = 0; y < kHeight; y += 7) {
      for (int x = 0; x < kWidth; x += 2) {
        const std::uint8_t* pair = yuy2.data() + (std::size_t(y) * kWidth + x) * 2;
        ASSERT_EQ(view.data[std::size_t(y) * view.stride + x], pair[0]) << x << "," << y;
        ASSERT_EQ(view.data[std::size_t(y) * view.stride + x + 1], pair[2]) << x << "," << y;
        // Chroma planes are half size both ways; for x = 10, y = 14 the chroma index is 7 *
        // chromaStride + 5.
        const std::size_t c = std::size_t(y / 2) * view.chromaStride + x / 2;
        ASSERT_EQ(view.chroma[0][c], pair[1]) << x << "," << y;
        ASSERT_EQ(view.chroma[1][c], pair[3]) << x << "," << y;
      }
    }
  };
  expectSamePixels();
  const std::uint8_t junk[] = {0, 0, 0, 1, 0x09, 0xF0};  // an access unit delimiter only
  // The delimiter-only unit completes no picture, so ConvertPicture gives null while LatestPlanes
  // still returns the last picture.
  EXPECT_EQ(decoder.Decode(junk, sizeof junk), 0);
  EXPECT_EQ(decoder.ConvertPicture(LAYOUT_YUY2), nullptr);
  expectSamePixels();
  // A new Open drops the kept planes.
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  EXPECT_FALSE(decoder.LatestPlanes(view));
}

// The stream switches to a larger size without a new Open: the output buffer follows.
TEST_F(VideoDecoderTest, StreamGrowsWhileDecoding) {
  // The larger clip was made with two frames.
  ASSERT_EQ(clips_->h264Larger.size(), 2u);
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  ASSERT_EQ(decoder.Decode(clips_->h264[0].data(), int(clips_->h264[0].size())), 1);
  ExpectClipColour(decoder);
  for (const Bytes& unit : clips_->h264Larger) {
    ASSERT_EQ(decoder.Decode(unit.data(), int(unit.size())), 1);
    ExpectClipColour(decoder, 2 * kWidth, 2 * kHeight);
  }
  std::unique_ptr<std::uint8_t[]> copy;
  // The copy follows the larger stream: 352 * 288 * 2 = 202752 bytes of YUY2.
  EXPECT_EQ(decoder.ConvertPictureCopy(copy, LAYOUT_YUY2), std::size_t(4) * kWidth * kHeight * 2);
}

TEST_F(VideoDecoderTest, ReopenWithAnotherCodecStartsAfresh) {
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  ASSERT_EQ(decoder.Decode(clips_->h264[0].data(), int(clips_->h264[0].size())), 1);
  // The reopen announces 352x288 with MPEG-4, but the MPEG-4 clip is 176x144; the default size in
  // ExpectClipColour shows the picture takes the stream's size.
  ASSERT_EQ(decoder.Open(kWidth * 2, kHeight * 2, VIDEO_CODEC_MPEG4), 1);
  EXPECT_EQ(decoder.ConvertPicture(LAYOUT_BGRA), nullptr);
  ASSERT_EQ(decoder.Decode(clips_->mpeg4[0].data(), int(clips_->mpeg4[0].size())), 1);
  ExpectClipColour(decoder);
}

// A failed Open leaves the decoder closed, and Decode then returns 0 pictures.
TEST_F(VideoDecoderTest, UnknownCodecFailsToOpen) {
  CVideoDecoder decoder;
  EXPECT_EQ(decoder.Open(kWidth, kHeight, 0), 0);  // AV_CODEC_ID_NONE
  EXPECT_FALSE(decoder.IsOpen());
  EXPECT_EQ(decoder.Decode(clips_->h264[0].data(), int(clips_->h264[0].size())), 0);
}

// Garbage, truncated and corrupted units: every call returns, the drain loop ends, and a good
// key frame afterwards decodes again.
TEST_F(VideoDecoderTest, BadInputNeverLoopsAndDecodingRecovers) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 rng(3);
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.name);
    CVideoDecoder decoder;
    ASSERT_EQ(decoder.Open(kWidth, kHeight, c.codecId), 1);
    const Bytes& key = (clips_->*c.units)[0];
    std::vector<Bytes> bad;
    // Four bad units: 3000 zero bytes, 5000 random bytes, the first half of the key unit, and the
    // key unit with bytes altered.
    bad.push_back(Bytes(3000));
    Bytes noise(5000);
    for (auto& b : noise) b = std::uint8_t(rng());
    bad.push_back(noise);
    bad.push_back(Bytes(key.begin(), key.begin() + key.size() / 2));
    Bytes flipped = key;
    // XORs every 7th byte from offset 40 on, so the first 40 bytes stay as they were.
    for (std::size_t i = 40; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    bad.push_back(flipped);
    for (const Bytes& unit : bad) {
      decoder.Decode(unit.data(), int(unit.size()));
      int calls = 0;
      // The drain is capped at 100 calls; reaching the cap is the failure that the next check
      // reports.
      while (decoder.HasPendingInput() && calls < 100) {
        decoder.Decode(nullptr, 0);
        ++calls;
      }
      EXPECT_LT(calls, 100);
      // A picture left over from bad input must still have a positive width.
      if (decoder.ConvertPicture(LAYOUT_YUY2) != nullptr) {
        EXPECT_GT(decoder.PictureWidth(), 0);
      }
    }
    // The key unit is sent twice in one buffer, so at least one good picture must come out after
    // all the bad input.
    Bytes twoKeys = testing::Concat({key, key});
    int pictures = decoder.Decode(twoKeys.data(), int(twoKeys.size()));
    while (decoder.HasPendingInput()) pictures += decoder.Decode(nullptr, 0);
    EXPECT_GE(pictures, 1);
    decoder.Decode(nullptr, 0);
    // A negative size decodes nothing and returns 0.
    EXPECT_EQ(decoder.Decode(nullptr, -1), 0);
  }
}

class CodecBindingTest : public ::testing::Test {
 protected:
  // Resets the library path after each test so a path a test set cannot reach the next test.
  void TearDown() override { CodecBinding::SetLibraryPathForTesting(""); }
};

TEST_F(CodecBindingTest, LibraryLoadedOnceAndReleasedWithTheLastDecoder) {
  // No decoder may be alive at the start, since constructing a CVideoDecoder takes a binding.
  ASSERT_EQ(CodecBinding::BindingCount(), 0);
  auto first = std::make_unique<CVideoDecoder>();
  EXPECT_TRUE(CodecBinding::IsLoaded());
  EXPECT_NE(CodecBinding::Entries(), nullptr);
  auto second = std::make_unique<CVideoDecoder>();
  // A second decoder adds a binding but does not load the library again; the library stays loaded
  // until the count drops to 0.
  EXPECT_EQ(CodecBinding::BindingCount(), 2);
  first.reset();
  EXPECT_TRUE(CodecBinding::IsLoaded());
  EXPECT_EQ(second->Open(kWidth, kHeight, VIDEO_CODEC_H264), 1);
  second.reset();
  EXPECT_EQ(CodecBinding::BindingCount(), 0);
  EXPECT_FALSE(CodecBinding::IsLoaded());
}

struct MissingCase {
  const char* name;
  const char* path;
  bool loads;
};

// In both cases the entry points cannot be resolved. A missing file leaves the library unloaded,
// while libz loads but lacks the entry points. Either way Open, Decode, HasPendingInput and
// ConvertPicture all fail softly.
TEST_F(CodecBindingTest, MissingLibraryOrEntryPointMakesOpenFail) {
  const MissingCase cases[] = {
      {"NoSuchFile", "/nonexistent/libavcodec.so.59", false},
      {"LibraryWithoutTheEntryPoints", "libz.so.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodecBinding::SetLibraryPathForTesting(c.path);
    {
      CVideoDecoder decoder;
      EXPECT_EQ(CodecBinding::BindingCount(), 1);
      EXPECT_EQ(CodecBinding::IsLoaded(), c.loads);
      EXPECT_EQ(CodecBinding::Entries(), nullptr);
      EXPECT_EQ(decoder.Open(kWidth, kHeight, VIDEO_CODEC_H264), 0);
      const std::uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
      EXPECT_EQ(decoder.Decode(unit, sizeof unit), 0);
      EXPECT_EQ(decoder.HasPendingInput(), 0);
      EXPECT_EQ(decoder.ConvertPicture(LAYOUT_BGRA), nullptr);
    }
    // Leaving the scope destroys the decoder, which drops the binding and unloads whatever was
    // loaded.
    EXPECT_EQ(CodecBinding::BindingCount(), 0);
    EXPECT_FALSE(CodecBinding::IsLoaded());
  }
}

// Decoders of several controls open, decode and close at the same time; opening is
// serialised by the process-wide decoder lock.
class VideoDecoderConcurrencyTest : public VideoDecoderTest {};

// Three threads each run three rounds, alternating H.264 and MPEG-4 through (t + round) % 2, so
// each thread should count 3 * 10 = 30 pictures.
TEST_F(VideoDecoderConcurrencyTest, DecodersOnSeveralThreads) {
  constexpr int kThreads = 3;
  std::vector<std::thread> threads;
  std::vector<int> pictures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &pictures] {
      for (int round = 0; round < 3; ++round) {
        CVideoDecoder decoder;
        const CodecCase& c = kCodecs[(t + round) % 2];
        if (decoder.Open(kWidth, kHeight, c.codecId) != 1) continue;
        for (const Bytes& unit : clips_->*c.units) {
          pictures[t] += decoder.Decode(unit.data(), int(unit.size()));
          // A missing picture after a unit subtracts 1000, so it cannot be hidden by an extra
          // picture elsewhere.
          if (decoder.ConvertPicture(LAYOUT_BGRA) == nullptr) pictures[t] -= 1000;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(pictures[t], 3 * kFrames) << "thread " << t;
}

}  // namespace
}  // namespace media
