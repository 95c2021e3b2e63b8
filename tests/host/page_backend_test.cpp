// The page backend: one picture in flight, the newest replacing a waiting one, acknowledgements;
// pictures written at once from their own bytes, in part, or queued as a copy, all the same
// message; menus and the commands a page may choose from them.
#include "page_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::host {
namespace {

class RecordingOutbox : public PageOutbox {
 public:
  void SendText(std::string json) override {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(json));
  }
  bool SendBinary(std::shared_ptr<const std::string> bytes) override {
    std::lock_guard lock(mutex);
    binaries.push_back(std::move(bytes));
    return accept;
  }
  // How a socket treats SendBinaryNow: busy (refused), free (takes it all), or full after half
  // of the message (the rest from `whole`).
  enum class Now { kRefused, kWhole, kHalf };
  bool SendBinaryNow(std::span<const std::string_view> pieces,
                     const std::function<std::shared_ptr<const std::string>()>& whole) override {
    std::lock_guard lock(mutex);
    if (!accept || now == Now::kRefused) return false;
    std::string written;
    for (auto piece : pieces) written += piece;
    if (now == Now::kWhole) {
      binaries.push_back(std::make_shared<const std::string>(std::move(written)));
      return true;
    }
    auto rest = whole();
    EXPECT_TRUE(rest && *rest == written) << "the copy for the rest is not the message written";
    binaries.push_back(rest ? rest : std::make_shared<const std::string>());
    return true;
  }
  std::uint32_t Field(std::size_t message, int index) {
    std::uint32_t v = 0;
    std::memcpy(&v, binaries[message]->data() + 4 + 4 * index, 4);  // little-endian host
    return v;
  }
  // The socket finished writing: it lets go of every picture.
  void Written() { binaries.clear(); }

  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<const std::string>> binaries;
  bool accept = true;
  Now now = Now::kRefused;
};

using Now = RecordingOutbox::Now;
constexpr Now kEveryWay[] = {Now::kRefused, Now::kWhole, Now::kHalf};
const char* Name(Now now) {
  return now == Now::kRefused ? "queued" : now == Now::kWhole ? "at once" : "half at once";
}

platform::PackedPicture Picture(const std::vector<std::uint8_t>& bytes, int width, int height) {
  platform::PackedPicture p;
  p.data = bytes.data();
  p.bytes = bytes.size();
  p.width = width;
  p.height = height;
  p.stride = width * 2;
  p.layout = platform::PICTURE_YUY2;
  p.drawWidth = 640;
  p.drawHeight = 480;
  return p;
}

TEST(PageBackend, OnePictureInFlightAndTheNewestWaits) {
  for (Now now : kEveryWay) {
    SCOPED_TRACE(Name(now));
    auto outbox = std::make_shared<RecordingOutbox>();
    outbox->now = now;
    PageBackend backend(7, outbox, platform::SIZE{640, 480});
    const std::vector<std::uint8_t> a(4 * 2 * 2, 0x11), b(4 * 2 * 2, 0x22), c(4 * 2 * 2, 0x33);
    EXPECT_TRUE(backend.PresentPicture(Picture(a, 4, 2)));
    ASSERT_EQ(outbox->binaries.size(), 1u);
    EXPECT_EQ(outbox->binaries[0]->substr(0, 4), "CVP1");
    EXPECT_EQ(outbox->Field(0, 0), 7u);  // ctl
    const std::uint32_t first = outbox->Field(0, 1);
    EXPECT_EQ(outbox->Field(0, 2), platform::PICTURE_YUY2);
    EXPECT_EQ(outbox->Field(0, 3), 4u);
    EXPECT_EQ(outbox->Field(0, 6), 640u);
    EXPECT_EQ(outbox->Field(0, 8), a.size());
    EXPECT_EQ(outbox->binaries[0]->size(), kPictureHeaderBytes + a.size());
    outbox->Written();

    EXPECT_TRUE(backend.PresentPicture(Picture(b, 4, 2)));   // waits for the acknowledgement
    EXPECT_FALSE(backend.PresentPicture(Picture(c, 4, 2)));  // replaces b: b is dropped
    EXPECT_TRUE(outbox->binaries.empty());
    backend.PictureAcknowledged(first + 100);                 // not the one in flight
    EXPECT_TRUE(outbox->binaries.empty());
    backend.PictureAcknowledged(first);
    ASSERT_EQ(outbox->binaries.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>((*outbox->binaries[0])[kPictureHeaderBytes]), 0x33);
  }
}

// A lost acknowledgement (or a page that threw while drawing) does not freeze the view: after
// the answer time-out the picture in flight counts as lost and the newest goes out.
TEST(PageBackend, AnUnansweredPictureIsGivenUpAfterTheTimeOut) {
  auto outbox = std::make_shared<RecordingOutbox>();
  outbox->now = Now::kWhole;
  PageBackend backend(3, outbox, platform::SIZE{640, 480});
  std::int64_t now = 5'000'000'000;
  backend.SetAnswerClock([&now] { return now; });
  const std::vector<std::uint8_t> a(16, 0x11), b(16, 0x22), c(16, 0x33);
  ASSERT_TRUE(backend.PresentPicture(Picture(a, 4, 2)));
  const std::uint32_t first = outbox->Field(0, 1);
  outbox->Written();
  now += kPictureAnswerTimeoutNs - 1;
  backend.PresentPicture(Picture(b, 4, 2));  // still waits for the answer
  EXPECT_TRUE(outbox->binaries.empty());
  now += 1;
  backend.PresentPicture(Picture(c, 4, 2));  // the first is given up; c goes out
  ASSERT_EQ(outbox->binaries.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>((*outbox->binaries[0])[kPictureHeaderBytes]), 0x33);
  const std::uint32_t third = outbox->Field(0, 1);
  outbox->Written();
  backend.PictureAcknowledged(first);  // late: ignored, c is still in flight
  backend.PresentPicture(Picture(a, 4, 2));
  EXPECT_TRUE(outbox->binaries.empty());
  backend.PictureAcknowledged(third);
  EXPECT_EQ(outbox->binaries.size(), 1u);
  JsonWriter w;
  backend.WritePictureStats(w);
  EXPECT_NE(w.Take().find("\"unanswered\":1"), std::string::npos);
}

// Units of a stream the page plays itself: a baseline key frame (SPS, PPS, IDR) and a
// following frame, as the session library delivers them.
const std::vector<std::uint8_t> kKeyUnit = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xB0,
                                            0, 0, 0, 1, 0x68, 0xCB, 0x83, 0xCB, 0x20,
                                            0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
const std::vector<std::uint8_t> kOtherUnit = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x0C};

platform::CompressedUnit Unit(const std::vector<std::uint8_t>& bytes, std::uint32_t rtp,
                              bool follows = true) {
  platform::CompressedUnit u;
  u.data = bytes.data();
  u.bytes = bytes.size();
  u.key = &bytes == &kKeyUnit;
  u.follows = follows;
  u.rtpTimestamp = rtp;
  u.width = 704;
  u.height = 480;
  u.drawWidth = 704;
  u.drawHeight = 480;
  return u;
}

struct SentUnit {
  std::uint32_t seq, flags, initBytes, fragmentBytes;
  std::uint64_t decodeTime;
  std::string codec;
};

SentUnit ReadUnit(const std::string& m) {
  const auto u32 = [&m](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, m.data() + at, 4);
    return v;
  };
  EXPECT_EQ(m.substr(0, 4), "CVU1");
  EXPECT_EQ(m.size(), kUnitHeaderBytes + u32(40) + u32(44));
  return {u32(8), u32(12), u32(40), u32(44), u32(32) | std::uint64_t(u32(36)) << 32,
          std::string(m.c_str() + 48)};
}

TEST(PageBackend, UnitsGoOutFromAKeyFrameOnOnceThePagePlaysThem) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(4, outbox, platform::SIZE{704, 480});
  EXPECT_FALSE(backend.TakesUnits(platform::UNIT_H264));
  backend.UnitsAccepted(platform::UNIT_H264);
  EXPECT_TRUE(backend.TakesUnits(platform::UNIT_H264));
  EXPECT_FALSE(backend.TakesUnits(platform::UNIT_JPEG));

  EXPECT_FALSE(backend.PresentUnit(Unit(kOtherUnit, 0, false)));  // waits for a key frame
  EXPECT_TRUE(outbox->binaries.empty());
  ASSERT_TRUE(backend.PresentUnit(Unit(kKeyUnit, 1000)));
  ASSERT_TRUE(backend.PresentUnit(Unit(kOtherUnit, 4600)));
  ASSERT_TRUE(backend.PresentUnit(Unit(kOtherUnit, 8200)));
  ASSERT_EQ(outbox->binaries.size(), 3u);
  const SentUnit key = ReadUnit(*outbox->binaries[0]);
  EXPECT_EQ(key.flags, 3u);  // key frame, initialisation segment first
  EXPECT_GT(key.initBytes, 0u);
  EXPECT_EQ(key.codec, "avc1.42c01e");
  EXPECT_EQ(key.decodeTime, 0u);
  const SentUnit second = ReadUnit(*outbox->binaries[1]);
  const SentUnit third = ReadUnit(*outbox->binaries[2]);
  EXPECT_EQ(second.flags, 0u);
  EXPECT_EQ(second.initBytes, 0u);
  EXPECT_EQ(second.seq, key.seq + 1);
  EXPECT_EQ(third.decodeTime - second.decodeTime, 3600u);  // the time stamps' step

  // The page showed the third: the units before it are shown too.
  backend.PictureAcknowledged(third.seq);
  JsonWriter w;
  backend.WritePictureStats(w);
  const std::string stats = w.Take();
  EXPECT_NE(stats.find("\"acknowledged\":3"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"units\":3"), std::string::npos) << stats;

  // A unit the live view did not present this way breaks the chain: the next key frame again.
  outbox->Written();
  EXPECT_FALSE(backend.PresentUnit(Unit(kOtherUnit, 11800, false)));
  EXPECT_TRUE(backend.PresentUnit(Unit(kKeyUnit, 15400)));
  ASSERT_EQ(outbox->binaries.size(), 1u);
  EXPECT_EQ(ReadUnit(*outbox->binaries[0]).flags, 3u);

  // The page cannot play them (any more): pictures from now on.
  backend.UnitsAccepted(0);
  EXPECT_FALSE(backend.TakesUnits(platform::UNIT_H264));
  EXPECT_FALSE(backend.PresentUnit(Unit(kKeyUnit, 19000)));
}

// The session's first unit carries the description's parameter sets before a frame that is no
// key frame; a key frame of a camera that changed its sets (level 3.1 instead of 3.0).
const std::vector<std::uint8_t> kFirstUnit = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xB0,
                                              0, 0, 0, 1, 0x68, 0xCB, 0x83, 0xCB, 0x20,
                                              0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x0C};
const std::vector<std::uint8_t> kOtherSetsKeyUnit = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xD9, 0x00, 0xB0,
                                                     0, 0, 0, 1, 0x68, 0xCB, 0x83, 0xCB, 0x20,
                                                     0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};

platform::CompressedUnit Prepared(const std::vector<std::uint8_t>& bytes) {
  platform::CompressedUnit u = Unit(bytes, 0, false);
  u.key = false;
  u.prepare = true;
  return u;
}

// Ahead of the stream's first key frame, its initialisation segment alone (the page sets up
// its decoder meanwhile); the key frame then comes without one unless its sets differ or the
// page lost what was prepared.
TEST(PageBackend, AStreamPreparedAheadStartsWithoutAnotherInitialisationSegment) {
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* ahead;
    bool prepared;
    bool pictureBetween;
    const std::vector<std::uint8_t>* key;
    std::uint32_t keyFlags;
    const char* codec;
  };
  const Case cases[] = {
      {"the key frame has the sets prepared", &kFirstUnit, true, false, &kKeyUnit, 1, "avc1.42c01e"},
      {"the key frame has other sets", &kFirstUnit, true, false, &kOtherSetsKeyUnit, 3, "avc1.42c01f"},
      {"the unit ahead has no sets", &kOtherUnit, false, false, &kKeyUnit, 3, "avc1.42c01e"},
      {"a picture went to the page in between", &kFirstUnit, true, true, &kKeyUnit, 3, "avc1.42c01e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outbox = std::make_shared<RecordingOutbox>();
    PageBackend backend(4, outbox, platform::SIZE{704, 480});
    backend.UnitsAccepted(platform::UNIT_H264);
    EXPECT_EQ(backend.PresentUnit(Prepared(*c.ahead)), c.prepared);
    ASSERT_EQ(outbox->binaries.size(), c.prepared ? 1u : 0u);
    if (c.prepared) {
      const SentUnit ahead = ReadUnit(*outbox->binaries[0]);
      EXPECT_EQ(ahead.flags, 10u);  // initialisation segment, prepare
      EXPECT_EQ(ahead.seq, 0u);
      EXPECT_GT(ahead.initBytes, 0u);
      EXPECT_EQ(ahead.fragmentBytes, 0u);
      EXPECT_EQ(ahead.codec, "avc1.42c01e");
    }
    outbox->Written();
    if (c.pictureBetween) {
      const std::vector<std::uint8_t> yuy2(4 * 2 * 2, 0x11);
      ASSERT_TRUE(backend.PresentPicture(Picture(yuy2, 4, 2)));
      outbox->Written();
    }
    // Frames before the key frame still wait for it.
    EXPECT_FALSE(backend.PresentUnit(Unit(kOtherUnit, 0, false)));
    platform::CompressedUnit key = Unit(*c.key, 3600, false);
    key.key = true;
    ASSERT_TRUE(backend.PresentUnit(key));
    ASSERT_TRUE(backend.PresentUnit(Unit(kOtherUnit, 7200)));
    ASSERT_EQ(outbox->binaries.size(), 2u);
    const SentUnit sent = ReadUnit(*outbox->binaries[0]);
    EXPECT_EQ(sent.flags, c.keyFlags);
    EXPECT_EQ(sent.initBytes > 0, (c.keyFlags & 2) != 0);
    EXPECT_GT(sent.fragmentBytes, 0u);
    EXPECT_EQ(sent.codec, c.codec);
    EXPECT_EQ(ReadUnit(*outbox->binaries[1]).flags, 0u);

    // Once the stream plays, nothing more is prepared ahead of it.
    outbox->Written();
    EXPECT_FALSE(backend.PresentUnit(Prepared(kFirstUnit)));
    EXPECT_TRUE(outbox->binaries.empty());
  }
}

TEST(PageBackend, APageThatStopsAnsweringGetsTheNextKeyFrame) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(4, outbox, platform::SIZE{704, 480});
  std::int64_t now = 1'000'000'000;
  backend.SetAnswerClock([&now] { return now; });
  backend.UnitsAccepted(platform::UNIT_H264);
  ASSERT_TRUE(backend.PresentUnit(Unit(kKeyUnit, 0)));
  // Too many unanswered: held back until a key frame once the page answered.
  std::uint32_t rtp = 0;
  while (backend.PresentUnit(Unit(kOtherUnit, rtp += 3600))) {
  }
  EXPECT_EQ(outbox->binaries.size(), kMaxUnitsInFlight);
  EXPECT_FALSE(backend.PresentUnit(Unit(kKeyUnit, rtp += 3600)));  // still no room
  backend.PictureAcknowledged(ReadUnit(*outbox->binaries.back()).seq);
  outbox->Written();
  EXPECT_FALSE(backend.PresentUnit(Unit(kOtherUnit, rtp += 3600)));
  EXPECT_TRUE(backend.PresentUnit(Unit(kKeyUnit, rtp += 3600)));
  EXPECT_EQ(ReadUnit(*outbox->binaries.back()).flags, 3u);
  // No answer for the answer time-out: the units in flight are given up, a key frame restarts.
  outbox->Written();
  now += kUnitAnswerTimeoutNs;
  EXPECT_FALSE(backend.PresentUnit(Unit(kOtherUnit, rtp += 3600)));
  EXPECT_TRUE(backend.PresentUnit(Unit(kKeyUnit, rtp += 3600)));
  EXPECT_TRUE(backend.PresentUnit(Unit(kOtherUnit, rtp += 3600)));
  EXPECT_EQ(outbox->binaries.size(), 2u);
}

// A JPEG picture goes as it is, as a picture: one in flight, the newest waiting in its place.
TEST(PageBackend, JpegPicturesGoAsTheyAreOneInFlight) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(5, outbox, platform::SIZE{704, 480});
  backend.UnitsAccepted(platform::UNIT_JPEG);
  EXPECT_TRUE(backend.TakesUnits(platform::UNIT_JPEG));
  EXPECT_FALSE(backend.TakesUnits(platform::UNIT_H264));
  const std::vector<std::uint8_t> a{0xFF, 0xD8, 0x01, 0xFF, 0xD9}, b{0xFF, 0xD8, 0x02, 0xFF, 0xD9},
      c{0xFF, 0xD8, 0x03, 0xFF, 0xD9};
  const auto jpeg = [](const std::vector<std::uint8_t>& bytes) {
    platform::CompressedUnit u;
    u.codec = platform::UNIT_JPEG;
    u.data = bytes.data();
    u.bytes = bytes.size();
    u.key = true;
    u.width = 704;
    u.height = 480;
    u.drawWidth = 352;
    u.drawHeight = 240;
    return u;
  };
  ASSERT_TRUE(backend.PresentUnit(jpeg(a)));
  ASSERT_EQ(outbox->binaries.size(), 1u);
  EXPECT_EQ(outbox->binaries[0]->substr(0, 4), "CVP1");
  EXPECT_EQ(outbox->Field(0, 2), kPictureJpeg);
  EXPECT_EQ(outbox->Field(0, 3), 704u);
  EXPECT_EQ(outbox->Field(0, 6), 352u);
  EXPECT_EQ(outbox->Field(0, 8), a.size());
  EXPECT_EQ(outbox->binaries[0]->substr(kPictureHeaderBytes), std::string(a.begin(), a.end()));
  const std::uint32_t first = outbox->Field(0, 1);
  outbox->Written();
  EXPECT_TRUE(backend.PresentUnit(jpeg(b)));
  EXPECT_FALSE(backend.PresentUnit(jpeg(c)));  // replaces b
  EXPECT_TRUE(outbox->binaries.empty());
  backend.PictureAcknowledged(first);
  ASSERT_EQ(outbox->binaries.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>((*outbox->binaries[0])[kPictureHeaderBytes + 2]), 0x03);
}

TEST(PageBackend, AHeldPictureTellsThePageOnlyOfANewDrawSize) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(4, outbox, platform::SIZE{704, 480});
  backend.UnitsAccepted(platform::UNIT_H264);
  ASSERT_TRUE(backend.PresentUnit(Unit(kKeyUnit, 0)));
  outbox->Written();
  platform::CompressedUnit hold;
  hold.drawWidth = 704;
  hold.drawHeight = 480;
  EXPECT_TRUE(backend.PresentUnit(hold));
  EXPECT_TRUE(outbox->binaries.empty());
  hold.drawWidth = 352;
  hold.drawHeight = 240;
  EXPECT_TRUE(backend.PresentUnit(hold));
  ASSERT_EQ(outbox->binaries.size(), 1u);
  const SentUnit held = ReadUnit(*outbox->binaries[0]);
  EXPECT_EQ(held.flags, 4u);
  EXPECT_EQ(held.seq, 0u);
  EXPECT_EQ(held.fragmentBytes, 0u);
}

TEST(PageBackend, APictureThePageCannotTakeIsNotWaitedFor) {
  auto outbox = std::make_shared<RecordingOutbox>();
  outbox->accept = false;
  PageBackend backend(1, outbox, platform::SIZE{320, 240});
  const std::vector<std::uint8_t> a(16, 1);
  backend.PresentPicture(Picture(a, 4, 2));
  outbox->Written();
  outbox->accept = true;
  backend.PresentPicture(Picture(a, 4, 2));
  EXPECT_EQ(outbox->binaries.size(), 1u);
}

TEST(PageBackend, MalformedPicturesAreRefused) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(1, outbox, platform::SIZE{320, 240});
  const std::vector<std::uint8_t> small(8, 0);
  EXPECT_FALSE(backend.PresentPicture(Picture(small, 4, 2)));  // fewer bytes than rows
  platform::PackedPicture none;
  EXPECT_FALSE(backend.PresentPicture(none));
  EXPECT_TRUE(outbox->binaries.empty());
}

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Stats(PageBackend& backend) {
  JsonWriter w;
  backend.WritePictureStats(w);
  return w.Take();
}

// The latency buckets of a stats text: [[ms, count], ...].
std::vector<std::pair<long, long>> Latencies(const std::string& stats) {
  std::vector<std::pair<long, long>> out;
  std::size_t at = stats.find("\"latencyMs\":[");
  if (at == std::string::npos) return out;
  at += 13;
  long ms = 0, count = 0;
  int used = 0;
  while (std::sscanf(stats.c_str() + at, "[%ld,%ld]%n", &ms, &count, &used) == 2) {
    out.emplace_back(ms, count);
    at += std::size_t(used);
    if (stats[at] == ',') ++at;
  }
  return out;
}

// Right after the prepared initialisation segment, the stream's first key frame goes as soon as
// it arrived (flags: key, ahead), and the page is told to show it (key, show: the same sequence
// number, no media) when the decode loop shows that unit; the stream goes on from it. When the
// loop shows another unit first (a freeze, a setup that failed), the page is not told to show
// it, and the next key frame starts the stream again with its initialisation segment.
TEST(PageBackend, TheFirstKeyFrameGoesAheadAndIsShownWhenTheLoopShowsIt) {
  for (const bool sameUnit : {true, false}) {
    SCOPED_TRACE(sameUnit ? "the loop shows the key frame" : "the loop shows another unit first");
    auto outbox = std::make_shared<RecordingOutbox>();
    PageBackend backend(4, outbox, platform::SIZE{704, 480});
    backend.UnitsAccepted(platform::UNIT_H264);
    backend.PicturesStarting();
    platform::CompressedUnit key = Unit(kKeyUnit, 3600, false);
    key.key = true;
    key.arrivalNs = SteadyNs() - 30'000'000;  // arrived 30 ms ago
    platform::CompressedUnit ahead = key;
    ahead.prepare = true;
    EXPECT_FALSE(backend.PresentUnit(ahead));  // nothing prepared: it goes the usual way
    ASSERT_TRUE(backend.PresentUnit(Prepared(kFirstUnit)));
    outbox->Written();

    ASSERT_TRUE(backend.PresentUnit(ahead));
    EXPECT_FALSE(backend.PresentUnit(ahead));  // once
    ASSERT_EQ(outbox->binaries.size(), 1u);
    const SentUnit early = ReadUnit(*outbox->binaries[0]);
    EXPECT_EQ(early.flags, 17u);
    EXPECT_NE(early.seq, 0u);
    EXPECT_EQ(early.initBytes, 0u);
    EXPECT_GT(early.fragmentBytes, 0u);
    EXPECT_EQ(early.decodeTime, 0u);
    outbox->Written();

    if (sameUnit) {
      ASSERT_TRUE(backend.PresentUnit(key));
      ASSERT_TRUE(backend.PresentUnit(Unit(kOtherUnit, 7200)));
      ASSERT_EQ(outbox->binaries.size(), 2u);
      const SentUnit show = ReadUnit(*outbox->binaries[0]);
      EXPECT_EQ(show.flags, 33u);
      EXPECT_EQ(show.seq, early.seq);
      EXPECT_EQ(show.initBytes + show.fragmentBytes, 0u);
      const SentUnit next = ReadUnit(*outbox->binaries[1]);
      EXPECT_EQ(next.flags, 0u);
      EXPECT_EQ(next.seq, early.seq + 1);
      EXPECT_EQ(next.decodeTime, 3600u);
      backend.PictureAcknowledged(show.seq);
      const std::string stats = Stats(backend);
      EXPECT_NE(stats.find("\"presented\":2"), std::string::npos) << stats;
      EXPECT_NE(stats.find("\"acknowledged\":1"), std::string::npos) << stats;
      const auto latencies = Latencies(stats);
      ASSERT_EQ(latencies.size(), 1u) << stats;
      EXPECT_GE(latencies[0].first, 30);  // from the key frame's arrival, not from the show
    } else {
      EXPECT_FALSE(backend.PresentUnit(Unit(kOtherUnit, 7200, false)));
      platform::CompressedUnit later = Unit(kKeyUnit, 10800, false);
      later.key = true;
      ASSERT_TRUE(backend.PresentUnit(later));
      ASSERT_EQ(outbox->binaries.size(), 1u);
      const SentUnit again = ReadUnit(*outbox->binaries[0]);
      EXPECT_EQ(again.flags, 3u);  // key frame with its initialisation segment
      EXPECT_GT(again.initBytes, 0u);
      EXPECT_GT(again.seq, early.seq);
    }
  }
}

TEST(PageBackend, LatencyRunsFromTheUnitsArrivalToTheAcknowledgementOfItsPicture) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(1, outbox, platform::SIZE{320, 240});
  EXPECT_NE(Stats(backend).find("\"firstDrawnMs\":null"), std::string::npos);
  backend.PicturesStarting();
  const std::vector<std::uint8_t> bytes(16, 1);

  platform::PackedPicture a = Picture(bytes, 4, 2);
  a.arrivalNs = SteadyNs() - 50'000'000;  // its unit arrived 50 ms ago
  backend.PresentPicture(a);
  const std::uint32_t first = outbox->Field(0, 1);
  outbox->Written();
  // Waits behind a; then replaced by one of unknown arrival, whose stamp is not b's.
  platform::PackedPicture b = Picture(bytes, 4, 2);
  b.arrivalNs = SteadyNs() - 5'000'000'000;
  backend.PresentPicture(b);
  backend.PresentPicture(Picture(bytes, 4, 2));
  backend.PictureAcknowledged(first);
  ASSERT_EQ(outbox->binaries.size(), 1u);
  backend.PictureAcknowledged(outbox->Field(0, 1));

  const std::string stats = Stats(backend);
  EXPECT_NE(stats.find("\"presented\":3"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"replaced\":1"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"acknowledged\":2"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("\"firstDrawnMs\":null"), std::string::npos) << stats;
  const auto latencies = Latencies(stats);
  ASSERT_EQ(latencies.size(), 1u) << stats;
  EXPECT_GE(latencies[0].first, 50);
  EXPECT_LT(latencies[0].first, 5000);
  EXPECT_EQ(latencies[0].second, 1);
  // The first picture's unit arrived 50 ms before it was drawn.
  const auto number = [&](const char* key) {
    const std::size_t at = stats.find(key);
    return at == std::string::npos ? -1e9 : std::strtod(stats.c_str() + at + std::strlen(key), nullptr);
  };
  EXPECT_GE(number("\"firstDrawnMs\":") - number("\"firstArrivalMs\":"), 50.0) << stats;
}

// Pictures larger than their draw size in both directions are sent at the draw size, with the
// pixels the page would have picked (nearest: x = dx * width / drawWidth).
struct ScaleCase {
  const char* name;
  std::uint32_t layout;
  int width, height, drawWidth, drawHeight;
  int sentWidth, sentHeight;
  std::vector<std::uint8_t> sent;  // empty: the picture as it is
};

class PageBackendScaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PageBackendScaling, SendsWhatThePageShows) {
  const ScaleCase& c = GetParam();
  const int bpp = c.layout == platform::PICTURE_YUY2 ? 2 : 4;
  // Every byte tells its place: row * 64 + byte in the row.
  std::vector<std::uint8_t> bytes(std::size_t(c.width) * bpp * c.height);
  for (int y = 0; y < c.height; ++y)
    for (int i = 0; i < c.width * bpp; ++i) bytes[std::size_t(y) * c.width * bpp + i] = std::uint8_t(y * 64 + i);
  platform::PackedPicture p = Picture(bytes, c.width, c.height);
  p.layout = c.layout;
  p.stride = c.width * bpp;
  p.drawWidth = c.drawWidth;
  p.drawHeight = c.drawHeight;
  for (Now now : kEveryWay) {
    SCOPED_TRACE(Name(now));
    auto outbox = std::make_shared<RecordingOutbox>();
    outbox->now = now;
    PageBackend backend(1, outbox, platform::SIZE{640, 480});
    ASSERT_TRUE(backend.PresentPicture(p));
    ASSERT_EQ(outbox->binaries.size(), 1u);
    EXPECT_EQ(outbox->Field(0, 3), std::uint32_t(c.sentWidth));
    EXPECT_EQ(outbox->Field(0, 4), std::uint32_t(c.sentHeight));
    EXPECT_EQ(outbox->Field(0, 5), std::uint32_t(c.sentWidth * bpp));
    EXPECT_EQ(outbox->Field(0, 6), std::uint32_t(c.drawWidth));
    EXPECT_EQ(outbox->Field(0, 7), std::uint32_t(c.drawHeight));
    const std::string& message = *outbox->binaries[0];
    const std::vector<std::uint8_t> sent(message.begin() + kPictureHeaderBytes, message.end());
    EXPECT_EQ(sent, c.sent.empty() ? bytes : c.sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PageBackendScaling, ::testing::Values(
    // YUY2 4 x 4 at 2 x 2: rows 0 and 2; pixels 0 and 2 (lumas at bytes 0 and 4, chroma of pixel 0's pair).
    ScaleCase{"yuy2_half", platform::PICTURE_YUY2, 4, 4, 2, 2, 2, 2, {0, 1, 4, 3, 128, 129, 132, 131}},
    // BGRA 3 x 2 at 2 x 1: row 0; pixels 0 and 1 (x = 1 * 3 / 2).
    ScaleCase{"bgra_shrunk", platform::PICTURE_BGRA32, 3, 2, 2, 1, 2, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
    // Larger in one direction only, or an odd YUY2 draw width: as it is.
    ScaleCase{"wider_draw", platform::PICTURE_YUY2, 4, 4, 8, 2, 4, 4, {}},
    ScaleCase{"odd_pairs", platform::PICTURE_YUY2, 4, 4, 3, 2, 4, 4, {}},
    ScaleCase{"same_size", platform::PICTURE_BGRA32, 2, 2, 2, 2, 2, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Planar pictures go out as three tight planes (luma, U, V): whole when shown at their size or
// larger, else at the draw size by nearest pixels, each chroma sample from the source block of
// its 2 x 2 block's first pixel. Rows of the source planes are padded, as a decoder's are (a
// picture written at once goes row by row).
struct PlanarCase {
  const char* name;
  int width, height, drawWidth, drawHeight;
  int sentWidth, sentHeight;
  std::vector<std::uint8_t> sent;
};

class PageBackendPlanar : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(PageBackendPlanar, SendsThePlanesThePageShows) {
  const PlanarCase& c = GetParam();
  // Every sample tells its place: luma row * 16 + column; U 0x80 + row * 8 + column; V 0xC0 + ...
  const int stride = c.width + 3, chromaStride = (c.width + 1) / 2 + 5;
  std::vector<std::uint8_t> luma(std::size_t(stride) * c.height, 0xEE);
  std::vector<std::uint8_t> u(std::size_t(chromaStride) * ((c.height + 1) / 2), 0xEE), v = u;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) luma[std::size_t(y) * stride + x] = std::uint8_t(y * 16 + x);
  for (int y = 0; y < (c.height + 1) / 2; ++y) {
    for (int x = 0; x < (c.width + 1) / 2; ++x) {
      u[std::size_t(y) * chromaStride + x] = std::uint8_t(0x80 + y * 8 + x);
      v[std::size_t(y) * chromaStride + x] = std::uint8_t(0xC0 + y * 8 + x);
    }
  }
  platform::PackedPicture p;
  p.layout = platform::PICTURE_I420;
  p.data = luma.data();
  p.width = c.width;
  p.height = c.height;
  p.stride = stride;
  p.chroma[0] = u.data();
  p.chroma[1] = v.data();
  p.chromaStride = chromaStride;
  p.drawWidth = c.drawWidth;
  p.drawHeight = c.drawHeight;
  for (Now now : kEveryWay) {
    SCOPED_TRACE(Name(now));
    auto outbox = std::make_shared<RecordingOutbox>();
    outbox->now = now;
    PageBackend backend(1, outbox, platform::SIZE{640, 480});
    // Twice: the second picture reuses what the first one worked out.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(backend.PresentPicture(p));
      ASSERT_EQ(outbox->binaries.size(), 1u);
      EXPECT_EQ(outbox->Field(0, 2), platform::PICTURE_I420);
      EXPECT_EQ(outbox->Field(0, 3), std::uint32_t(c.sentWidth));
      EXPECT_EQ(outbox->Field(0, 4), std::uint32_t(c.sentHeight));
      EXPECT_EQ(outbox->Field(0, 5), std::uint32_t(c.sentWidth));
      EXPECT_EQ(outbox->Field(0, 6), std::uint32_t(c.drawWidth));
      EXPECT_EQ(outbox->Field(0, 7), std::uint32_t(c.drawHeight));
      EXPECT_EQ(outbox->Field(0, 8), std::uint32_t(c.sent.size()));
      const std::string& message = *outbox->binaries[0];
      EXPECT_EQ(std::vector<std::uint8_t>(message.begin() + kPictureHeaderBytes, message.end()),
                c.sent);
      backend.PictureAcknowledged(outbox->Field(0, 1));
      outbox->Written();
  }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PageBackendPlanar, ::testing::Values(
    // 4 x 2 as it is: tight rows, then U and V (2 x 1).
    PlanarCase{"whole", 4, 2, 4, 2, 4, 2, {0, 1, 2, 3, 16, 17, 18, 19, 0x80, 0x81, 0xC0, 0xC1}},
    // Odd sizes: 3 x 3 has chroma planes of 2 x 2.
    PlanarCase{"odd_sizes", 3, 3, 640, 480, 3, 3,
               {0, 1, 2, 16, 17, 18, 32, 33, 34, 0x80, 0x81, 0x88, 0x89, 0xC0, 0xC1, 0xC8, 0xC9}},
    // 6 x 4 at 3 x 2: luma rows 0 and 2, columns 0, 2, 4; chroma of pixels (0,0) and (4,0):
    // blocks 0 and 2 of chroma row 0.
    PlanarCase{"shrunk", 6, 4, 3, 2, 3, 2, {0, 2, 4, 32, 34, 36, 0x80, 0x82, 0xC0, 0xC2}},
    // 12 x 2 at 5 x 1: luma columns 0, 2, 4, 7, 9 (four picks, then one); chroma 0, 2, 4.
    PlanarCase{"shrunk_wide", 12, 2, 5, 1, 5, 1, {0, 2, 4, 7, 9, 0x80, 0x82, 0x84, 0xC0, 0xC2, 0xC4}},
    // Smaller in one direction only: as it is.
    PlanarCase{"narrower_only", 2, 2, 1, 4, 2, 2, {0, 1, 16, 17, 0x80, 0xC0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageBackend, RefusesPlanarPicturesThatDoNotHoldTheirPixels) {
  const std::vector<std::uint8_t> bytes(64, 1);
  platform::PackedPicture good;
  good.layout = platform::PICTURE_I420;
  good.data = good.chroma[0] = good.chroma[1] = bytes.data();
  good.width = 4;
  good.height = 4;
  good.stride = 4;
  good.chromaStride = 2;
  good.drawWidth = 4;
  good.drawHeight = 4;
  using Damage = void (*)(platform::PackedPicture&);
  const std::pair<const char*, Damage> damages[] = {
      {"no luma", [](platform::PackedPicture& p) { p.data = nullptr; }},
      {"no V plane", [](platform::PackedPicture& p) { p.chroma[1] = nullptr; }},
      {"luma rows shorter than the width", [](platform::PackedPicture& p) { p.stride = 3; }},
      {"chroma rows shorter than half the width",
       [](platform::PackedPicture& p) { p.chromaStride = 1; }},
      {"no height", [](platform::PackedPicture& p) { p.height = 0; }},
      {"larger than any picture", [](platform::PackedPicture& p) { p.width = p.stride = 9000; }},
  };
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(1, outbox, platform::SIZE{640, 480});
  for (const auto& [name, damage] : damages) {
    platform::PackedPicture p = good;
    damage(p);
    EXPECT_FALSE(backend.PresentPicture(p)) << name;
  }
  EXPECT_TRUE(outbox->binaries.empty());
  EXPECT_TRUE(backend.PresentPicture(good));
}

TEST(PageBackend, OnlyEnabledItemsOfTheLastMenuCanBeChosenOnce) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(1, outbox, platform::SIZE{320, 240});
  platform::MenuItem play{0x8001, "Play", true, false, false, {}};
  platform::MenuItem stop{0x8002, "Stop", false, false, false, {}};
  platform::MenuItem modes{0, "Draw mode", true, false, false,
                           {platform::MenuItem{0x8005, "YUV", true, true, false, {}}}};
  backend.TrackPopupMenu(nullptr, {play, stop, platform::MenuItem::Separator(), modes},
                         platform::POINT{5, 6});
  ASSERT_EQ(outbox->texts.size(), 1u);
  EXPECT_NE(outbox->texts[0].find(R"("x":5,"y":6)"), std::string::npos);
  EXPECT_NE(outbox->texts[0].find(R"({"separator":true})"), std::string::npos);
  EXPECT_NE(outbox->texts[0].find(R"("id":32773,"label":"YUV","enabled":true,"checked":true)"),
            std::string::npos) << outbox->texts[0];
  EXPECT_FALSE(backend.TakeMenuCommand(0x8002));  // disabled
  EXPECT_FALSE(backend.TakeMenuCommand(0x9999));  // not in the menu
  EXPECT_TRUE(backend.TakeMenuCommand(0x8005));   // in the submenu
  EXPECT_FALSE(backend.TakeMenuCommand(0x8001));  // the menu is gone after one choice
}

TEST(PageBackend, PaintBecomesFillAndTextOperations) {
  auto outbox = std::make_shared<RecordingOutbox>();
  PageBackend backend(3, outbox, platform::SIZE{320, 240});
  backend.Paint([](platform::PaintContext& dc, const platform::RECT& bounds) {
    dc.FillRect(bounds, platform::RGB(0, 0, 0));
    dc.TextOut(10, 10, "Connecting...", platform::RGB(0, 255, 0), true);
  });
  ASSERT_EQ(outbox->texts.size(), 1u);
  EXPECT_EQ(outbox->texts[0],
            R"({"op":"paint","ctl":3,"width":320,"height":240,"ops":[{"fill":[0,0,320,240],"color":"#000000"},)"
            R"({"text":"Connecting...","x":10,"y":10,"color":"#00ff00","transparent":true}]})");
}

}  // namespace
}  // namespace corvane::host
