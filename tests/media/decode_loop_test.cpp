#include "media/decode_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decode_loop_stand_ins.h"
#include "media/colour_convert.h"
#include "media/video_renderer.h"

namespace media {
namespace {

using namespace testing;
using Ids = std::vector<std::uint8_t>;

constexpr std::uint32_t kChannel = 0;
constexpr int kMpeg4Id = 12, kH264Id = 27;
constexpr int kWidth = 704, kHeight = 480;

enum class Codec { kH264, kMpeg4 };

// A unit of the tests: 'K' key frame, 'P' other frame, 'Z' key frame announcing size (0, 0).
struct Unit {
  char type;
  std::uint32_t second = 0;  // arrival time, and the clock when it is processed (0: now)
};

class DecodeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.now = 100;
    state.drawWidth = 640;
    state.drawHeight = 480;
    MakeLoop();
  }
  void MakeLoop() {
    loop = std::make_unique<CDecodeLoop>(DecodeLoopParts{queue, state, decoder, renderer, player,
                                                         drawMode, poster, clock, kChannel,
                                                         kMpeg4Id, kH264Id});
  }

  // Appends one unit whose first byte is its id (1, 2, ... in push order).
  void PushVideo(Codec codec, char type, std::uint32_t arrival, std::vector<std::uint8_t> tail = {},
                 int width = kWidth, int height = kHeight) {
    std::vector<std::uint8_t> bytes{++lastId};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    LIVE_FRAME f{};
    f.channel = kChannel;
    f.kind = codec == Codec::kH264 ? LIVE_CODEC_H264 : LIVE_CODEC_MPEG4;
    const bool key = type == 'K' || type == 'Z';
    f.frameType = codec == Codec::kH264 ? (key ? 10 : 11) : (key ? 0 : 1);
    f.width = type == 'Z' ? 0 : width;
    f.height = type == 'Z' ? 0 : height;
    f.arrivalTime = arrival;
    f.data = bytes.data();
    f.length = std::uint32_t(bytes.size());
    queue.Push(f);
  }
  void PushOther(LIVE_CODEC kind, std::vector<std::uint8_t> bytes, std::uint32_t clockRate = 8000,
                 std::uint32_t bitsPerSample = 0) {
    LIVE_FRAME f{};
    f.kind = kind;
    f.clockRate = clockRate;
    f.bitsPerSample = bitsPerSample;
    f.arrivalTime = clock.now;
    f.data = bytes.data();
    f.length = std::uint32_t(bytes.size());
    queue.Push(f);
  }
  // A unit that is discarded, so that every unit before it gets processed.
  void PushFiller() { PushOther(LIVE_CODEC_JPEG, {0xEE}); }

  // Pushes the units and processes all of them, each with the clock at its second.
  void Play(Codec codec, const std::vector<Unit>& units) {
    queue.Clear();  // the filler of an earlier Play
    for (const Unit& u : units) PushVideo(codec, u.type, u.second ? u.second : clock.now);
    PushFiller();
    for (const Unit& u : units) {
      if (u.second) clock.now = u.second;
      ASSERT_TRUE(loop->RunOnce());
    }
  }
  void Play(Codec codec, const std::string& types) {
    std::vector<Unit> units;
    for (char t : types) units.push_back({t});
    Play(codec, units);
  }

  CFrameQueue queue;
  LiveViewState state;
  StandInDecoder decoder;
  RecordingRenderer renderer;
  RecordingPlayer player;
  SettableDrawMode drawMode;
  RecordingPoster poster;
  FakeClock clock;
  std::unique_ptr<CDecodeLoop> loop;
  std::uint8_t lastId = 0;
};

// The page's latency starts at the arrival of the unit a picture was decoded from: each drawn
// picture carries the stamp the queue gave its own unit, also the extra pictures of a unit.
TEST_F(DecodeLoopTest, EachPictureCarriesTheArrivalOfItsUnit) {
  decoder.extraPicturesPerUnit = 1;
  std::vector<std::int64_t> between{SteadyNowNs()};
  for (int i = 0; i < 3; ++i) {
    PushVideo(Codec::kH264, i == 0 ? 'K' : 'P', clock.now);
    between.push_back(SteadyNowNs());
  }
  PushFiller();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop->RunOnce());
  ASSERT_EQ(renderer.draws.size(), 6u);
  for (std::size_t d = 0; d < renderer.draws.size(); ++d) {
    const auto& draw = renderer.draws[d];
    const std::size_t unit = draw.id - 1u;
    ASSERT_LT(unit, 3u);
    EXPECT_GE(draw.arrivalNs, between[unit]) << "draw " << d;
    EXPECT_LE(draw.arrivalNs, between[unit + 1]) << "draw " << d;
  }
}

TEST_F(DecodeLoopTest, AUnitWaitsForItsSuccessor) {
  PushVideo(Codec::kH264, 'K', clock.now);
  EXPECT_FALSE(loop->RunOnce());
  EXPECT_TRUE(decoder.decoded.empty());
  PushVideo(Codec::kH264, 'P', clock.now);
  EXPECT_TRUE(loop->RunOnce());
  EXPECT_EQ(decoder.decoded, Ids{1});
  EXPECT_FALSE(loop->RunOnce());
  EXPECT_EQ(queue.Size(), 1u);
}

struct GatingCase {
  const char* name;
  Codec codec;
  const char* units;
  Ids decoded;
  std::size_t opens;
};

class KeyFrameGating : public DecodeLoopTest, public ::testing::WithParamInterface<GatingCase> {};

TEST_P(KeyFrameGating, DecodesFromTheFirstKeyFrameWithASize) {
  const GatingCase& c = GetParam();
  Play(c.codec, c.units);
  EXPECT_EQ(decoder.decoded, c.decoded);
  EXPECT_EQ(decoder.opens.size(), c.opens);
  for (const auto& open : decoder.opens) {
    EXPECT_EQ(open.codecId, c.codec == Codec::kH264 ? kH264Id : kMpeg4Id);
    EXPECT_TRUE(open.width == kWidth || open.width == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyFrameGating,
    ::testing::Values(
        GatingCase{"H264StartsWithOtherFrames", Codec::kH264, "PPKPP", {3, 4, 5}, 1},
        GatingCase{"Mpeg4StartsWithOtherFrames", Codec::kMpeg4, "PPKPP", {3, 4, 5}, 1},
        GatingCase{"H264KeyFrameOfSizeZeroSetsNothingUp", Codec::kH264, "ZPKP", {3, 4}, 1},
        GatingCase{"Mpeg4KeyFrameOfSizeZeroAtStart", Codec::kMpeg4, "ZPKP", {3, 4}, 1},
        GatingCase{"H264KeyFrameOfSizeZeroKeepsTheSetup", Codec::kH264, "KPZP", {1, 2, 3, 4}, 1},
        // The renderer cannot be set up for (0, 0): nothing until the next key frame with a size.
        GatingCase{"Mpeg4KeyFrameOfSizeZeroAfterSetup", Codec::kMpeg4, "KPZPKP", {1, 2, 5, 6}, 3},
        GatingCase{"SameSizeKeyFramesOpenOnce", Codec::kH264, "KPKPK", {1, 2, 3, 4, 5}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeLoopTest, DecoderOpenFailureAfterASetupIsRetriedAtTheNextKeyFrame) {
  Play(Codec::kH264, "KP");
  decoder.openResult = 0;
  drawMode.mode = 1;  // makes the next key frame set up again
  Play(Codec::kH264, "KP");
  decoder.openResult = 1;
  Play(Codec::kH264, "KP");
  EXPECT_EQ(decoder.decoded, (Ids{1, 2, 5, 6}));
  EXPECT_EQ(decoder.opens.size(), 3u);
}

TEST_F(DecodeLoopTest, DecoderOpenFailureIsRetriedAtTheNextKeyFrame) {
  decoder.openResult = 0;
  Play(Codec::kH264, "KP");
  EXPECT_TRUE(decoder.decoded.empty());
  EXPECT_EQ(state.pictureWidth.load(), 0);
  decoder.openResult = 1;
  Play(Codec::kH264, "KP");
  EXPECT_EQ(decoder.decoded, (Ids{3, 4}));
  EXPECT_EQ(decoder.opens.size(), 2u);
}

TEST_F(DecodeLoopTest, RendererSetupFailureIsRetriedAtTheNextKeyFrameOfTheSameSize) {
  renderer.setupResult = 0;
  Play(Codec::kMpeg4, "KP");
  EXPECT_TRUE(decoder.decoded.empty());
  renderer.setupResult = 1;
  Play(Codec::kMpeg4, "KP");
  EXPECT_EQ(decoder.decoded, (Ids{3, 4}));
  EXPECT_EQ(renderer.setups.size(), 2u);
}

TEST_F(DecodeLoopTest, DrawSizeZeroDecodesButShowsNothing) {
  RecordingSurface surface;
  CVideoRenderer real;
  real.AttachSurface(&surface);
  CDecodeLoop withRealRenderer(DecodeLoopParts{queue, state, decoder, real, player, drawMode,
                                               poster, clock, kChannel, kMpeg4Id, kH264Id});
  state.drawWidth = 0;
  state.drawHeight = 0;
  for (int i = 0; i < 4; ++i) PushVideo(Codec::kH264, i == 0 ? 'K' : 'P', clock.now);
  while (withRealRenderer.RunOnce()) {
  }
  EXPECT_EQ(decoder.decoded, (Ids{1, 2, 3}));
  EXPECT_TRUE(surface.presented.empty());
  EXPECT_TRUE(surface.stages.empty());
}

// A 1080-line H.264 stream announces 1088 coded lines; the picture shown has the decoder's 1080.
TEST_F(DecodeLoopTest, PicturesAreShownAtTheDecodersSize) {
  RecordingSurface surface;
  CVideoRenderer real;
  real.AttachSurface(&surface);
  CDecodeLoop withRealRenderer(DecodeLoopParts{queue, state, decoder, real, player, drawMode,
                                               poster, clock, kChannel, kMpeg4Id, kH264Id});
  decoder.realWidth = 1920;
  decoder.realHeight = 1080;
  PushVideo(Codec::kH264, 'K', clock.now, {}, 1920, 1088);
  PushVideo(Codec::kH264, 'P', clock.now, {}, 1920, 1088);
  ASSERT_TRUE(withRealRenderer.RunOnce());
  EXPECT_EQ(state.pictureHeight.load(), 1088);
  ASSERT_EQ(surface.presented.size(), 1u);
  EXPECT_EQ(surface.presented[0].width, 1920);
  EXPECT_EQ(surface.presented[0].height, 1080);
  EXPECT_EQ(surface.presented[0].bytes, 1920u * 1080 * 2);
  EXPECT_EQ(surface.presented[0].layout, LAYOUT_YUY2);
}

TEST_F(DecodeLoopTest, AnAccessUnitWithSeveralPicturesDrawsEach) {
  decoder.extraPicturesPerUnit = 2;
  Play(Codec::kH264, "KP");
  EXPECT_EQ(renderer.DrawnIds(), (Ids{1, 1, 1, 2, 2, 2}));
}

struct StaleCase {
  const char* name;
  Codec codec;
  std::vector<Unit> live;  // after the stale key frame (unit 1) and its flushed backlog (2-4)
  Ids decoded;
  Ids drawn;
};

class StaleFlush : public DecodeLoopTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleFlush, DropsTheBacklogAndResynchronisesOnKeyFrames) {
  const StaleCase& c = GetParam();
  // Arrived three seconds ago: stale for both codecs.
  PushVideo(c.codec, 'K', clock.now - 3);
  for (int i = 0; i < 3; ++i) PushVideo(c.codec, 'P', clock.now - 3);
  ASSERT_TRUE(loop->RunOnce());
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(loop->ResyncCount(), 1);
  Play(c.codec, c.live);
  EXPECT_EQ(decoder.decoded, c.decoded);
  EXPECT_EQ(renderer.DrawnIds(), c.drawn);
}

// Units 5, 6, ... follow the flush; the clock starts at second 100.
INSTANTIATE_TEST_SUITE_P(
    Table, StaleFlush,
    ::testing::Values(
        StaleCase{"H264FirstKeyThenWaitForTheNext", Codec::kH264,
                  {{'P', 100}, {'P', 100}, {'K', 100}, {'P', 100}, {'K', 100}, {'P', 100}},
                  {1, 7, 9, 10},
                  {1, 7, 9, 10}},
        // MPEG-4 shows the last picture again for every skipped frame.
        StaleCase{"Mpeg4FirstKeyThenWaitForTheNext", Codec::kMpeg4,
                  {{'P', 100}, {'P', 100}, {'K', 100}, {'P', 100}, {'K', 100}, {'P', 100}},
                  {1, 7, 9, 10},
                  {1, 1, 1, 7, 7, 9, 10}},
        // A new second lets one key frame through without ending the resynchronisation.
        StaleCase{"H264CatchUpOneKeyFramePerSecond", Codec::kH264,
                  {{'P', 100}, {'K', 101}, {'P', 101}, {'P', 102}, {'K', 102}, {'P', 102},
                   {'K', 102}, {'P', 102}, {'K', 102}, {'P', 102}},
                  {1, 6, 9, 11, 13, 14},
                  {1, 6, 9, 11, 13, 14}},
        StaleCase{"Mpeg4CatchUpOneKeyFramePerSecond", Codec::kMpeg4,
                  {{'P', 100}, {'K', 101}, {'P', 101}, {'P', 102}, {'K', 102}, {'P', 102},
                   {'K', 102}, {'P', 102}, {'K', 102}, {'P', 102}},
                  {1, 6, 9, 11, 13, 14},
                  {1, 1, 6, 6, 6, 9, 9, 11, 11, 13, 14}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeLoopTest, H264IsStaleAfterTwoSecondsMpeg4AfterOne) {
  PushVideo(Codec::kH264, 'K', clock.now - 2);
  PushVideo(Codec::kH264, 'P', clock.now - 2);
  PushVideo(Codec::kH264, 'P', clock.now);
  ASSERT_TRUE(loop->RunOnce());
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(loop->ResyncCount(), 0);

  queue.Clear();
  PushVideo(Codec::kMpeg4, 'K', clock.now - 2);
  PushVideo(Codec::kMpeg4, 'P', clock.now);
  PushVideo(Codec::kMpeg4, 'P', clock.now);
  ASSERT_TRUE(loop->RunOnce());
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(loop->ResyncCount(), 1);
}

TEST_F(DecodeLoopTest, DrawModeChangeSetsUpAgainAtTheNextKeyFrame) {
  Play(Codec::kH264, "KP");
  ASSERT_EQ(renderer.setups.size(), 1u);
  EXPECT_EQ(renderer.setups[0].drawMode, 0);
  drawMode.mode = 1;
  Play(Codec::kH264, "PPKP");
  // The two frames before the key frame show the last picture again without decoding.
  EXPECT_EQ(decoder.decoded, (Ids{1, 2, 5, 6}));
  EXPECT_EQ(renderer.DrawnIds(), (Ids{1, 2, 2, 2, 5, 6}));
  ASSERT_EQ(renderer.setups.size(), 2u);
  EXPECT_EQ(renderer.setups[1].drawMode, 1);
  EXPECT_EQ(decoder.opens.size(), 2u);
  EXPECT_EQ(decoder.layouts.front(), LAYOUT_YUY2);
  EXPECT_EQ(decoder.layouts.back(), LAYOUT_BGRA);
  EXPECT_FALSE(state.pause);
}

struct DepthCase {
  const char* name;
  int depth;
  unsigned layout;
};

class RgbLayout : public DecodeLoopTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(RgbLayout, FollowsTheRenderersDepth) {
  drawMode.mode = 1;
  state.drawModeAtStart = 1;
  renderer.rgbDepth = GetParam().depth;
  Play(Codec::kMpeg4, "KP");
  ASSERT_FALSE(decoder.layouts.empty());
  EXPECT_EQ(decoder.layouts.back(), GetParam().layout);
  EXPECT_EQ(state.displayDepth.load(), GetParam().depth);
}

INSTANTIATE_TEST_SUITE_P(Table, RgbLayout,
                         ::testing::Values(DepthCase{"Depth32", 32, LAYOUT_BGRA},
                                           DepthCase{"Depth24", 24, LAYOUT_BGR},
                                           DepthCase{"Depth16", 16, LAYOUT_RGB565},
                                           DepthCase{"Depth15", 15, LAYOUT_RGB555}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the surface plays H.264 itself the loop hands it the units it decided to show, by
// the same rules as pictures, and converts and draws nothing; the units are kept from the last
// key frame on and decoded only when a picture is needed (a snapshot, or pictures drawn here
// again). A unit that could not go that way breaks the chain: the next one says so.
TEST_F(DecodeLoopTest, UnitsTheSurfacePlaysGoAsTheyAreAndAreDecodedWhenAPictureIsNeeded) {
  renderer.takesUnits = true;
  Play(Codec::kH264, "PKPP");  // 1 before any key frame: nothing shown (PrepareUnits only)
  ASSERT_EQ(renderer.units.size(), 3u);
  EXPECT_EQ(renderer.units[0].id, 2);
  EXPECT_TRUE(renderer.units[0].key);
  EXPECT_FALSE(renderer.units[0].follows);  // the first of the stream
  EXPECT_TRUE(renderer.units[1].follows && renderer.units[2].follows);
  EXPECT_TRUE(renderer.draws.empty());
  EXPECT_TRUE(decoder.decoded.empty());
  EXPECT_EQ(state.undecoded.Count(), 3u);
  EXPECT_TRUE(state.undecoded.DecodeAll(decoder));  // as a snapshot does
  EXPECT_EQ(decoder.decoded, (std::vector<std::uint8_t>{2, 3, 4}));
  EXPECT_TRUE(decoder.layouts.empty());  // nothing converted

  // Draw size (0, 0): the unit is not shown, and the next one does not follow a shown one.
  state.drawWidth = 0;
  state.drawHeight = 0;
  Play(Codec::kH264, "P");
  state.drawWidth = 320;
  state.drawHeight = 240;
  Play(Codec::kH264, "P");
  ASSERT_EQ(renderer.units.size(), 5u);
  EXPECT_FALSE(renderer.units[4].follows);
  EXPECT_EQ(renderer.units[4].drawWidth, 320);

  // Frozen: holds (no unit) at the draw size; decoding resumes at the next key frame.
  state.frozen = true;
  state.pause = true;
  Play(Codec::kH264, "P");
  EXPECT_EQ(renderer.units.back().id, 0xFF);
  state.frozen = false;
  Play(Codec::kH264, "PK");
  EXPECT_EQ(renderer.units[renderer.units.size() - 2].id, 0xFF);  // still paused
  EXPECT_EQ(renderer.units.back().id, lastId);
  EXPECT_TRUE(renderer.units.back().key);
  EXPECT_TRUE(renderer.draws.empty());
  EXPECT_EQ(state.undecoded.Count(), 1u);  // a key frame lets go of what came before

  // Pictures drawn here again: the decoder catches up on what it kept, then decodes and draws.
  Play(Codec::kH264, "P");
  const std::uint8_t kept = lastId;
  renderer.takesUnits = false;
  Play(Codec::kH264, "P");
  EXPECT_TRUE(state.undecoded.Empty());
  const std::vector<std::uint8_t> tail(decoder.decoded.end() - 3, decoder.decoded.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{std::uint8_t(kept - 1), kept, lastId}));
  ASSERT_EQ(renderer.draws.size(), 1u);
  EXPECT_EQ(renderer.draws[0].id, lastId);
}

// The stream's first key frame goes to PrepareKeyFrame as soon as it is queued (left alone after
// a round, its successor not there yet), once; the loop then shows it as ever when its successor
// has arrived. Not while frozen, nor during a resynchronisation, nor once a stream is set up
// (a later key frame, the second stream of a loop).
TEST_F(DecodeLoopTest, TheFirstKeyFrameIsHandedOverAheadOfItsSuccessor) {
  struct Case {
    const char* name;
    bool frozen;
    int pictureWidth;  // set up already
    std::vector<std::uint8_t> ahead;
  };
  const Case cases[] = {
      {"nothing set up", false, 0, {3}},
      {"frozen", true, 0, {}},
      {"a stream set up already", false, kWidth, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue.Clear();
    renderer.keysAhead.clear();
    renderer.units.clear();
    renderer.takesUnits = true;
    state.frozen = c.frozen;
    state.pause = c.frozen;
    state.pictureWidth = c.pictureWidth;
    state.pictureHeight = c.pictureWidth ? kHeight : 0;
    MakeLoop();
    const std::uint8_t first = lastId + 1;
    // Units arrive one by one; after each the loop runs a round.
    for (char type : std::string("PPKPKP")) {
      PushVideo(Codec::kH264, type, clock.now);
      loop->RunOnce();
      if (lastId == first + 2) {  // the key frame has arrived, its successor has not
        std::vector<std::uint8_t> ahead;
        for (const auto& k : renderer.keysAhead) ahead.push_back(std::uint8_t(k.id - first + 1));
        EXPECT_EQ(ahead, c.ahead);
      }
    }
    EXPECT_EQ(renderer.keysAhead.size(), c.ahead.size());  // not the second key frame
    for (const auto& k : renderer.keysAhead) {
      EXPECT_TRUE(k.key);
      EXPECT_EQ(k.drawWidth, 640);
    }
    if (!c.ahead.empty()) {
      ASSERT_FALSE(renderer.units.empty());
      EXPECT_EQ(renderer.units[0].id, first + 2);  // the key frame, shown once its successor came
      EXPECT_TRUE(renderer.units[0].key);
    }
  }
  state.frozen = state.pause = false;
}

// The loop's first video unit goes to PrepareUnits (the session's first unit carries the
// stream's parameter sets; Run hands it over as soon as it is there, RunOnce when it processes
// it and nothing is set up yet): nothing is set up, decoded or shown, and the key frame after
// it is shown as ever. Only the first unit: later ones carry no sets.
TEST_F(DecodeLoopTest, TheFirstUnitBeforeAKeyFrameIsHandedOverToPrepareTheSurface) {
  struct Case {
    const char* name;
    std::string types;
    int firstWidth;
    bool prepared;
  };
  const Case cases[] = {
      {"frames before the key frame", "PPKP", kWidth, true},
      {"the key frame first", "KPP", kWidth, false},
      {"a first frame without a size", "PPKP", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue.Clear();
    state.pictureWidth = 0;
    state.pictureHeight = 0;
    renderer.prepared.clear();
    renderer.units.clear();
    renderer.setups.clear();
    renderer.draws.clear();
    renderer.takesUnits = true;
    decoder.decoded.clear();
    MakeLoop();
    const std::uint8_t first = lastId + 1;
    for (std::size_t i = 0; i < c.types.size(); ++i)
      PushVideo(Codec::kH264, c.types[i], clock.now, {}, i == 0 ? c.firstWidth : kWidth,
                i == 0 && c.firstWidth == 0 ? 0 : kHeight);
    PushFiller();
    for (std::size_t i = 0; i < c.types.size(); ++i) ASSERT_TRUE(loop->RunOnce());
    if (c.prepared) {
      ASSERT_EQ(renderer.prepared.size(), 1u);
      EXPECT_EQ(renderer.prepared[0].id, first);
      EXPECT_FALSE(renderer.prepared[0].key);
      EXPECT_EQ(renderer.prepared[0].drawWidth, 640);
      EXPECT_EQ(renderer.preparedSize, std::make_pair(kWidth, kHeight));
    } else {
      EXPECT_TRUE(renderer.prepared.empty());
    }
    // Shown from the key frame on, set up once, as without the preparation.
    const std::size_t key = c.types.find('K');
    ASSERT_EQ(renderer.units.size(), c.types.size() - key);
    EXPECT_EQ(renderer.units[0].id, first + key);
    EXPECT_TRUE(renderer.units[0].key);
    EXPECT_EQ(renderer.setups.size(), 1u);
    EXPECT_TRUE(renderer.draws.empty());
  }
}

// JPEG pictures each stand alone: every one goes to a surface that shows JPEG itself (none is
// decoded here), a frozen view holds, and a new size sets the renderer up again.
TEST_F(DecodeLoopTest, JpegPicturesGoAsTheyAreToASurfaceThatShowsThem) {
  renderer.takesUnits = true;
  const auto push = [&](int width) {
    const std::vector<std::uint8_t> bytes{++lastId, 0xD8};
    LIVE_FRAME f{};
    f.kind = LIVE_CODEC_JPEG;
    f.width = width;
    f.height = 240;
    f.arrivalTime = clock.now;
    f.data = bytes.data();
    f.length = std::uint32_t(bytes.size());
    queue.Push(f);
  };
  for (int width : {320, 320, 640, 640}) push(width);
  PushFiller();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop->RunOnce());
  state.frozen = true;
  ASSERT_TRUE(loop->RunOnce());
  ASSERT_EQ(renderer.units.size(), 4u);
  EXPECT_EQ(renderer.units[0].id, 1);
  EXPECT_TRUE(renderer.units[0].key);
  EXPECT_FALSE(renderer.units[0].follows);
  EXPECT_TRUE(renderer.units[1].follows);
  EXPECT_FALSE(renderer.units[2].follows);  // a new size: set up again
  EXPECT_EQ(renderer.units[3].id, 0xFF);    // frozen: held
  ASSERT_EQ(renderer.setups.size(), 2u);
  EXPECT_EQ(renderer.setups[1].width, 640);
  EXPECT_TRUE(decoder.opens.empty());
  EXPECT_TRUE(decoder.decoded.empty());
  EXPECT_TRUE(renderer.draws.empty());
}

TEST_F(DecodeLoopTest, FreezeShowsTheLastPictureAndResumesAtAKeyFrame) {
  Play(Codec::kH264, "KP");
  state.frozen = true;
  state.pause = true;
  Play(Codec::kH264, "KPP");
  EXPECT_EQ(decoder.decoded, (Ids{1, 2}));
  EXPECT_TRUE(state.pause);  // a key frame while frozen leaves decoding held
  state.frozen = false;
  Play(Codec::kH264, "PKP");
  EXPECT_EQ(decoder.decoded, (Ids{1, 2, 7, 8}));
  EXPECT_EQ(renderer.DrawnIds(), (Ids{1, 2, 2, 2, 2, 2, 7, 8}));
}

// Frozen on a picture, a key frame of a new size reopens the decoder, whose buffer the old
// picture lived in: nothing stale is drawn from it.
TEST_F(DecodeLoopTest, ReopeningTheDecoderForgetsTheOldPicture) {
  Play(Codec::kH264, "KP");
  state.frozen = true;
  state.pause = true;
  queue.Clear();
  PushVideo(Codec::kH264, 'K', clock.now, {}, 352, 288);
  PushFiller();
  ASSERT_TRUE(loop->RunOnce());
  EXPECT_EQ(decoder.opens.size(), 2u);
  EXPECT_EQ(renderer.DrawnIds(), (Ids{1, 2}));
}

// Trailer of an MPEG-4 frame: 27 bytes starting 00 00 01 B2; byte 6 bit 0 alarm, byte 9
// bits 0-1 state.
std::vector<std::uint8_t> Trailer(bool startCode, std::uint8_t alarmByte, std::uint8_t stateByte) {
  std::vector<std::uint8_t> t(27, 0x55);
  if (startCode) t[0] = 0, t[1] = 0, t[2] = 1, t[3] = 0xB2;
  t[6] = alarmByte;
  t[9] = stateByte;
  return t;
}

struct TrailerUnit {
  bool startCode;
  std::uint8_t alarmByte, stateByte;
};

struct TrailerCase {
  const char* name;
  std::vector<TrailerUnit> units;
  std::vector<RecordingPoster::Posted> posts;
};

class TrailerPosts : public DecodeLoopTest, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(TrailerPosts, ReportChangesOnly) {
  bool first = true;
  for (const TrailerUnit& u : GetParam().units) {
    PushVideo(Codec::kMpeg4, first ? 'K' : 'P', clock.now,
              Trailer(u.startCode, u.alarmByte, u.stateByte));
    first = false;
  }
  PushFiller();
  while (loop->RunOnce()) {
  }
  EXPECT_EQ(poster.posts, GetParam().posts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrailerPosts,
    ::testing::Values(
        TrailerCase{"ZerosPostNothing", {{true, 0, 0}, {true, 0xFE, 0xFC}}, {}},
        TrailerCase{"AlarmOnThenOff",
                    {{true, 1, 0}, {true, 1, 0}, {true, 0, 0}},
                    {{STREAM_MSG_ALARM, kChannel, 1}, {STREAM_MSG_ALARM, kChannel, 0}}},
        TrailerCase{"StateValuesInTheLowTwoBits",
                    {{true, 0, 0xF2}, {true, 0, 0x02}, {true, 0, 0x07}},
                    {{STREAM_MSG_STATE, kChannel, 2}, {STREAM_MSG_STATE, kChannel, 3}}},
        TrailerCase{"BothInOneFrame",
                    {{true, 0x03, 0x01}},
                    {{STREAM_MSG_ALARM, kChannel, 1}, {STREAM_MSG_STATE, kChannel, 1}}},
        TrailerCase{"WithoutStartCodeNothing", {{false, 1, 3}, {false, 1, 3}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeLoopTest, TrailersAreNotReadFromH264OrShortFrames) {
  PushVideo(Codec::kH264, 'K', clock.now, Trailer(true, 1, 3));
  PushVideo(Codec::kMpeg4, 'K', clock.now, std::vector<std::uint8_t>(25, 0));  // 26 bytes
  PushFiller();
  while (loop->RunOnce()) {
  }
  EXPECT_TRUE(poster.posts.empty());
}

struct PcmCase {
  const char* name;
  bool playing;
  unsigned bits;  // configured by the page
  std::vector<std::uint8_t> in;
  std::vector<std::vector<std::uint8_t>> played;
  LIVE_CODEC kind = LIVE_CODEC_PCM;
  std::uint32_t clockRate = 8000;
  std::uint32_t streamBits = 0;  // from the description; 0: not announced
  std::uint32_t refused = 0;
};

class PcmPlayback : public DecodeLoopTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(PcmPlayback, PlaysWholeSamplesInMachineOrder) {
  const PcmCase& c = GetParam();
  state.playing = c.playing;
  state.bitsPerSample = c.bits;
  PushOther(c.kind, c.in, c.clockRate, c.streamBits);
  PushFiller();
  ASSERT_TRUE(loop->RunOnce());
  EXPECT_EQ(player.blocks, c.played);
  EXPECT_EQ(state.refusedAudioUnits.load(), c.refused);
}

// Little-endian bytes of 16-bit samples, as the player takes them on this machine.
std::vector<std::uint8_t> Le16(std::initializer_list<int> samples) {
  std::vector<std::uint8_t> out;
  for (int s : samples) {
    out.push_back(std::uint8_t(s & 0xFF));
    out.push_back(std::uint8_t((s >> 8) & 0xFF));
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PcmPlayback,
    ::testing::Values(
        PcmCase{"Sixteen", true, 16, {0x12, 0x34, 0xAB, 0xCD}, {{0x34, 0x12, 0xCD, 0xAB}}},
        // Half a sample would shift every later one by a byte: it is left out.
        PcmCase{"SixteenOddTailLeftOut", true, 16, {0x12, 0x34, 0x56}, {{0x34, 0x12}}},
        PcmCase{"Eight", true, 8, {0x12, 0x34, 0xAB}, {{0x12, 0x34, 0xAB}}},
        PcmCase{"NotPlaying", false, 16, {0x12, 0x34}, {}},
        // The description's L16 wins over a page that configured 8 bits.
        PcmCase{"StreamSixteenOverPageEight", true, 8, {0x12, 0x34}, {{0x34, 0x12}},
                LIVE_CODEC_PCM, 16000, 16},
        PcmCase{"ClockRateZeroRefused", true, 16, {0x12, 0x34}, {}, LIVE_CODEC_PCM, 0, 16, 1},
        PcmCase{"ClockRateAbsurdRefused", true, 16, {0x12, 0x34}, {}, LIVE_CODEC_PCM, 4000000, 16, 1},
        PcmCase{"TwelveBitsRefused", true, 12, {0x12, 0x34}, {}, LIVE_CODEC_PCM, 8000, 0, 1},
        // G.711: silence, the extremes, and a rate of 0 taken as G.711's own 8000.
        PcmCase{"MuLaw", true, 16, {0xFF, 0x00, 0x80}, {Le16({0, -32124, 32124})}, LIVE_CODEC_PCMU},
        PcmCase{"ALaw", true, 16, {0xD5, 0x55, 0xAA}, {Le16({8, -8, 32256})}, LIVE_CODEC_PCMA, 0},
        PcmCase{"MuLawNotPlaying", false, 16, {0xFF}, {}, LIVE_CODEC_PCMU}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeLoopTest, LongUnitsArePlayedInPlayerBlocks) {
  state.playing = true;
  PushOther(LIVE_CODEC_PCM, std::vector<std::uint8_t>(3200, 0x01), 48000, 16);  // 1500 + 1500 + 200
  PushOther(LIVE_CODEC_PCMU, std::vector<std::uint8_t>(800, 0xFF));          // 1500 + 100
  PushFiller();
  while (loop->RunOnce()) {
  }
  std::vector<std::size_t> sizes;
  for (const auto& b : player.blocks) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1500, 1500, 200, 1500, 100}));
  // The player follows the stream from L16 at 48000 to G.711 at 8000.
  EXPECT_EQ(player.formats, (std::vector<std::pair<std::uint32_t, unsigned>>{{48000, 16}, {8000, 16}}));
}

TEST_F(DecodeLoopTest, JpegIsNotPlayed) {
  PushOther(LIVE_CODEC_JPEG, {0xFF, 0xD8});
  PushFiller();
  state.playing = true;
  while (loop->RunOnce()) {
  }
  EXPECT_TRUE(decoder.decoded.empty());
  EXPECT_TRUE(player.blocks.empty());
}

// In draw mode YUV a renderer that takes planes gets the decoder's planes, unconverted, at
// the picture's own size whatever the draw size; every other picture is converted.
struct PlanarCase {
  const char* name;
  bool rendererTakes;
  int drawMode;
  bool decoderHasPlanes;
  bool planar;
};

class DecodeLoopPlanar : public DecodeLoopTest,
                         public ::testing::WithParamInterface<PlanarCase> {};

TEST_P(DecodeLoopPlanar, PlanesGoUnconvertedWhereTheyAreTaken) {
  const PlanarCase& c = GetParam();
  renderer.takesPlanes = c.rendererTakes;
  decoder.planesResult = c.decoderHasPlanes;
  drawMode.mode = c.drawMode;
  state.drawModeAtStart = c.drawMode;
  state.drawWidth = 704;
  state.drawHeight = 480;
  queue.Clear();
  PushVideo(Codec::kH264, 'K', clock.now, {}, 1920, 1080);
  PushFiller();
  ASSERT_TRUE(loop->RunOnce());
  ASSERT_EQ(renderer.draws.size(), 1u);
  const auto& draw = renderer.draws[0];
  EXPECT_EQ(draw.id, 1);
  EXPECT_EQ(draw.planar, c.planar);
  EXPECT_EQ(decoder.layouts.size(), c.planar ? 0u : 1u);  // conversions
  EXPECT_EQ(draw.width, 1920);
  EXPECT_EQ(draw.height, 1080);
  EXPECT_EQ(draw.drawWidth, 704);
  EXPECT_EQ(draw.drawHeight, 480);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLoopPlanar,
    ::testing::Values(PlanarCase{"Taken", true, 0, true, true},
                      PlanarCase{"RendererDoesNotTakeThem", false, 0, true, false},
                      PlanarCase{"RgbMode", true, 1, true, false},
                      PlanarCase{"DecoderHasNone", true, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A frozen picture is drawn again in the form the renderer takes now: the motion grid switched
// on (no planes taken) converts the held picture, switched off hands its planes again.
TEST_F(DecodeLoopTest, FrozenPictureFollowsTheFormTheRendererTakes) {
  renderer.takesPlanes = true;
  Play(Codec::kH264, "K");
  ASSERT_EQ(renderer.draws.size(), 1u);
  EXPECT_TRUE(renderer.draws[0].planar);
  state.frozen = true;
  renderer.takesPlanes = false;
  Play(Codec::kH264, "P");
  ASSERT_EQ(renderer.draws.size(), 2u);
  EXPECT_FALSE(renderer.draws[1].planar);
  EXPECT_EQ(renderer.draws[1].id, 1);  // the frozen picture, not the new unit
  EXPECT_EQ(decoder.layouts, std::vector<unsigned>{LAYOUT_YUY2});
  renderer.takesPlanes = true;
  Play(Codec::kH264, "P");
  ASSERT_EQ(renderer.draws.size(), 3u);
  EXPECT_TRUE(renderer.draws[2].planar);
  EXPECT_EQ(renderer.draws[2].id, 1);
  EXPECT_EQ(decoder.decoded, std::vector<std::uint8_t>{1});
}

TEST_F(DecodeLoopTest, RunEndsAtTheStopRequest) {
  queue.RequestStop();
  loop->Run();  // returns at once
  SUCCEED();
}

// The library's receiving thread appends while the worker runs: every unit but the last is
// processed once, in order, and the stop request ends the worker while it waits.
TEST(DecodeLoopConcurrency, UnitsFromAReceivingThreadReachTheWorkerInOrder) {
  CFrameQueue queue;
  LiveViewState state;
  state.drawWidth = 320;
  state.drawHeight = 240;
  StandInDecoder decoder;
  RecordingRenderer renderer;
  RecordingPlayer player;
  SettableDrawMode drawMode;
  RecordingPoster poster;
  FakeClock clock;
  CDecodeLoop loop(DecodeLoopParts{queue, state, decoder, renderer, player, drawMode, poster,
                                   clock, kChannel, kMpeg4Id, kH264Id});
  std::thread worker([&] { loop.Run(); });

  constexpr int kUnits = 200;
  std::thread receiver([&] {
    std::vector<std::uint8_t> bytes(1500);
    for (int i = 0; i < kUnits; ++i) {
      bytes[0] = std::uint8_t(i);
      LIVE_FRAME f{};
      f.kind = LIVE_CODEC_H264;
      f.frameType = i % 25 == 0 ? 10 : 11;
      f.width = 320;
      f.height = 240;
      f.arrivalTime = clock.now;
      f.data = bytes.data();
      f.length = std::uint32_t(bytes.size());
      queue.Push(f);
    }
  });
  receiver.join();
  renderer.WaitForDraws(kUnits - 1);
  state.frozen = true;  // the control's thread writes flags while the worker reads them
  queue.RequestStop();
  worker.join();

  const Ids drawn = renderer.DrawnIds();
  ASSERT_EQ(drawn.size(), std::size_t(kUnits - 1));
  for (int i = 0; i < kUnits - 1; ++i) EXPECT_EQ(drawn[i], std::uint8_t(i)) << i;
  EXPECT_EQ(queue.Size(), 1u);
  // The first unit went ahead to PrepareUnits as soon as it was there (a key frame here), once,
  // and, being the first key frame, to PrepareKeyFrame too.
  ASSERT_EQ(renderer.prepared.size(), 1u);
  EXPECT_EQ(renderer.prepared[0].id, 0);
  ASSERT_EQ(renderer.keysAhead.size(), 1u);
  EXPECT_EQ(renderer.keysAhead[0].id, 0);
}

// A snapshot on the control's thread copies the decoder's picture under the decode lock while
// the worker decodes into it: the two never overlap (ThreadSanitizer sees any overlap).
TEST(DecodeLoopConcurrency, SnapshotsNeverOverlapADecode) {
  CFrameQueue queue;
  LiveViewState state;
  state.drawWidth = 320;
  state.drawHeight = 240;
  StandInDecoder decoder;
  RecordingRenderer renderer;
  RecordingPlayer player;
  SettableDrawMode drawMode;
  RecordingPoster poster;
  FakeClock clock;
  CDecodeLoop loop(DecodeLoopParts{queue, state, decoder, renderer, player, drawMode, poster,
                                   clock, kChannel, kMpeg4Id, kH264Id});
  std::thread worker([&] { loop.Run(); });

  constexpr int kCopies = 100;
  std::atomic<bool> copied{false};
  std::thread snapshots([&] {
    // The lock alone keeps the two apart (pause only holds further decodes back).
    for (int copies = 0; copies < kCopies;) {
      std::lock_guard lock(state.decodeLock);
      if (state.havePicture) {
        decoder.CopyPicture();
        ++copies;
      }
    }
    copied = true;
  });
  std::vector<std::uint8_t> bytes(64);
  for (int i = 0; !copied; ++i) {
    bytes[0] = std::uint8_t(i % 200);
    LIVE_FRAME f{};
    f.kind = LIVE_CODEC_MPEG4;
    f.frameType = i % 10 == 0 ? 0 : 1;
    f.width = 320;
    f.height = 240;
    f.arrivalTime = clock.now;
    f.data = bytes.data();
    f.length = std::uint32_t(bytes.size());
    queue.Push(f);
    if (queue.Size() > 64) std::this_thread::yield();  // lets the worker catch up
  }
  snapshots.join();
  queue.RequestStop();
  worker.join();
  EXPECT_FALSE(decoder.decoded.empty());
}

}  // namespace
}  // namespace media
