// The H.265 depacketiser on its own: packet sequences in, pictures or reasons out. Run with
// CORVANE_WRITE_CORPUS=1 the table also writes the seed corpus of fuzz_h265_depacketizer (the
// description text of a seed is "sprop-vps;sprop-sps;sprop-pps").
#include "rtp/h265_depacketizer.h"

#include "rtp/rtp_packet.h"
#include "support/corpus_writer.h"
#include "support/depacketize.h"
#include "support/rtp_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvane::test::Bytes;
using corvane::test::operator+;
using corvane::test::PushRtp;
using corvane::test::RtpPacket;

// Parameter sets of a 704 x 480 4:2:0 stream made by x265 (Main profile); the description rows
// carry the same three without their "=" padding.
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                    0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5A, 0x95, 0x98, 0x09};
const Bytes kSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                    0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5A, 0xA0, 0x05, 0x82, 0x01,
                    0xE1, 0x65, 0x95, 0x9A, 0x49, 0x32, 0xBC, 0x05, 0xA0, 0x20, 0x00,
                    0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};
const Bytes kPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
// These texts feed SetDescriptionParameterSets, and the expected units prepend kVps, kSps and
// kPps. Each text must therefore decode to exactly its byte vector, or every description row
// fails.
constexpr const char* kVpsText = "QAEMAf//AWAAAAMAkAAAAwAAAwBalZgJ";
constexpr const char* kSpsText = "QgEBAWAAAAMAkAAAAwAAAwBaoAWCAeFllZpJMrwFoCAAAAMAIAAAAwMh";
constexpr const char* kPpsText = "RAHBcrRiQA";
// NAL unit headers: type << 1, then layer 0 and temporal id 1.
const Bytes kIdr = {0x26, 0x01, 0xAF, 0x1D, 0x10};    // IDR_W_RADL (19)
// CleanRandomAccessIsAKeyFrame and DescriptionSetsBeforeEveryKeyFrame rely on this type counting
// as a key frame, just like the IDR slice.
const Bytes kCra = {0x2A, 0x01, 0xAF, 0x09};          // CRA_NUT (21)
// A slice type that is not a key frame: after the first picture it must get no description sets,
// which is how the rows tell the two kinds of picture apart.
const Bytes kSlice = {0x02, 0x01, 0xD0, 0x11, 0x57};  // TRAIL_R (1)
// Every output unit, parameter sets included, is expected to start with this four-byte start code.
const Bytes kStart = {0, 0, 0, 1};

// One packet of a case. In the rows, a unit is emitted only when a marker packet completes a
// picture; unmarked packets only add to it.
struct Packet {
  Bytes payload;
  bool marker = false;
};

// P leaves the marker off unless told otherwise; M is the shorthand for a marked packet.
Packet P(Bytes payload, bool marker = false) { return {std::move(payload), marker}; }
Packet M(Bytes payload) { return {std::move(payload), true}; }

// Aggregation packet (type 48) without decoding order numbers.
Bytes Ap(const std::vector<Bytes>& nals) {
  // The payload header is type 48 shifted left one, 48 << 1 = 0x60, followed by layer 0 and
  // temporal id 1.
  Bytes out = {0x60, 0x01};
  for (const Bytes& nal : nals) {
    // Each unit is preceded by its size as a two-byte big-endian number; the 42-byte kSps gives
    // 0x00 0x2A.
    out.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(nal.size()));
    out = out + nal;
  }
  return out;
}

// Fragmentation unit (type 49): payload header, FU header (S, E, the fragment's type), bytes.
Bytes Fu(bool start, bool end, std::uint8_t type, Bytes bytes) {
  // S is 0x80, E is 0x40 and the low six bits hold the fragment's type. The end of a type-1 unit
  // gives 0x40 | 0x01 = 0x41.
  const std::uint8_t header =
      static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (type & 0x3F));
  // 0x62 is the payload header of type 49 (49 << 1), with the same layer 0 and temporal id 1.
  return Bytes{0x62, 0x01, header} + bytes;
}

// The three description texts, handed to the depacketiser separately. A null member becomes an
// empty string in RunCase.
struct Sprops {
  const char* vps;
  const char* sps;
  const char* pps;
};
constexpr Sprops kDescription{kVpsText, kSpsText, kPpsText};

// One table row: the description, the packets pushed in order, the units expected, and the reason
// returned by the last push.
struct H265Case {
  const char* name;
  const Sprops* sprops;  // of the description, or null
  std::vector<Packet> packets;
  std::vector<Bytes> units;
  const char* lastReason;  // reason of the last packet's drop, or null
  // An empty list means the row does not check frame types; a non-empty one must match one type
  // per unit, in order.
  std::vector<int> frameTypes = {};  // of the units, when the row checks them
};

// A function-local static, so the table is built on first use, which is during test registration,
// and the name generator and the test body index the same vector.
const std::vector<H265Case>& Cases() {
  static const std::vector<H265Case> cases = {
      {"ParameterSetsAndSliceMakeOneKeyFrame", nullptr, {P(kVps), P(kSps), P(kPps), M(kIdr)},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr,
       {kH265KeyFrame}},
      {"NothingBeforeTheFirstParameterSet", nullptr, {M(kIdr), M(kSlice)}, {},
       "no sequence parameter set yet"},
      {"PayloadShorterThanItsHeader", nullptr, {P(kSps), M({0x26})}, {},
       "H.265 payload shorter than its header"},
      {"EmptyPayload", nullptr, {P(kSps), M({})}, {}, "H.265 payload shorter than its header"},
      {"SliceAfterKeyFrameIsNoKeyFrame", nullptr, {P(kSps), M(kIdr), M(kSlice)},
       {kStart + kSps + kStart + kIdr, kStart + kSlice}, nullptr,
       {kH265KeyFrame, kH265OtherFrame}},
      {"CleanRandomAccessIsAKeyFrame", nullptr, {P(kSps), M(kCra)}, {kStart + kSps + kStart + kCra},
       nullptr, {kH265KeyFrame}},
      // FU of an IDR slice: header 0x62 0x01, start 0x93, middle 0x13, end 0x53.
      {"FragmentsRebuildOneUnit", nullptr,
       {P(kSps), P(Fu(true, false, 19, {1, 2})), P(Fu(false, false, 19, {3})),
        M(Fu(false, true, 19, {4}))},
       {kStart + kSps + kStart + Bytes{0x26, 0x01, 1, 2, 3, 4}}, nullptr, {kH265KeyFrame}},
      {"FragmentKeepsLayerAndTemporalId", nullptr,
       {P(kSps), M({0x63, 0x0B, 0xC1, 9})},  // F 0, layer id 1 (bit 0 of byte 0), TID 3
       {kStart + kSps + kStart + Bytes{0x03, 0x0B, 9}}, nullptr},
      {"FragmentWithoutItsHeader", nullptr, {P(kSps), M({0x62, 0x01})}, {kStart + kSps},
       nullptr},
      // The start of the fragmented unit was lost: its rest is not glued to the unit before.
      {"ContinuationWithoutItsStartIsDropped", nullptr,
       {P(kSps), M(kIdr), P(Fu(false, false, 1, {3})), M(Fu(false, true, 1, {4}))},
       {kStart + kSps + kStart + kIdr}, "FU continuation without its start"},
      {"ContinuationAfterAWholeNalIsDropped", nullptr,
       {P(kSps), P(kSlice), P(Fu(false, false, 1, {3})), M(Fu(false, true, 1, {4}))},
       {kStart + kSps + kStart + kSlice}, nullptr},
      // The end of a fragmented unit was lost: the part of it goes, the units around it stay.
      {"FragmentWithoutItsEndIsDropped", nullptr,
       {P(kSps), P(Fu(true, false, 1, {1, 2})), M(kSlice)}, {kStart + kSps + kStart + kSlice},
       nullptr},
      {"NewStartReplacesAnOpenFragment", nullptr,
       {P(kSps), P(Fu(true, false, 1, {1, 2})), P(Fu(true, false, 19, {7})),
        M(Fu(false, true, 19, {8}))},
       {kStart + kSps + kStart + Bytes{0x26, 0x01, 7, 8}}, nullptr},
      {"FragmentOfAnAggregateIsDropped", nullptr, {P(kSps), M(kSlice), M(Fu(true, true, 48, {1}))},
       {kStart + kSps + kStart + kSlice}, "FU of an aggregation or fragmentation unit"},
      {"AggregateUnpacked", nullptr, {P(Ap({kVps, kSps, kPps})), M(kIdr)},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr},
      {"AggregateRunningPastThePacket", nullptr, {P(kSps), M({0x60, 0x01, 0x00, 0x09, 0x42})}, {},
       "malformed aggregation packet"},
      {"AggregateWithAUnitShorterThanItsHeader", nullptr,
       {P(kSps), M({0x60, 0x01, 0x00, 0x01, 0x42})}, {}, "malformed aggregation packet"},
      {"AggregateOfNothing", nullptr, {P(kSps), M({0x60, 0x01})}, {},
       "malformed aggregation packet"},
      {"PaciIsNotHandled", nullptr, {P(kSps), M(kIdr), M({0x64, 0x01, 0, 0})},
       {kStart + kSps + kStart + kIdr}, "H.265 packet type not handled"},
      // Sets only in the description: before the first picture and every key frame.
      {"DescriptionSetsBeforeEveryKeyFrame", &kDescription, {M(kIdr), M(kSlice), M(kCra)},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kIdr, kStart + kSlice,
        kStart + kVps + kStart + kSps + kStart + kPps + kStart + kCra},
       nullptr},
      {"DescriptionSetsBeforeTheFirstPicture", &kDescription, {M(kSlice), M(kSlice)},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kSlice, kStart + kSlice},
       nullptr},
      {"KeyFrameWithItsOwnSetsKeepsThem", &kDescription,
       {P(kVps), P(kSps), P(kPps), M(kIdr)},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr},
      {"KeyFrameWithoutItsVpsGetsTheDescriptionSets", &kDescription,
       {M(kSlice), P(kSps), P(kPps), M(kIdr)},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kSlice,
        kStart + kVps + kStart + kSps + kStart + kPps + kStart + kSps + kStart + kPps + kStart +
            kIdr},
       nullptr},
      {"FragmentedKeyFrameGetsTheSets", &kDescription,
       {M(kSlice), P(Fu(true, false, 19, {1})), M(Fu(false, true, 19, {2}))},
       {kStart + kVps + kStart + kSps + kStart + kPps + kStart + kSlice,
        kStart + kVps + kStart + kSps + kStart + kPps + kStart + Bytes{0x26, 0x01, 1, 2}},
       nullptr},
  };
  return cases;
}

// Description sets that cannot be used are skipped, the others kept.
constexpr Sprops kUnreadable{"!!!!", kSpsText, "RAHBcrRiQA,AAAA"};
// The missing SPS becomes an empty text; WithoutASpsNothingPlays expects that the VPS and PPS
// alone play nothing.
constexpr Sprops kNoSps{kVpsText, nullptr, kPpsText};

// Rows whose description is partly unusable, kept out of the main table but run through the same
// RunCase.
const std::vector<H265Case>& DescriptionCases() {
  static const std::vector<H265Case> cases = {
      {"UnreadableSetsAreSkipped", &kUnreadable, {M(kIdr)},
       {kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr},
      {"WithoutASpsNothingPlays", &kNoSps, {M(kIdr)}, {}, "no sequence parameter set yet"},
  };
  return cases;
}

// Wraps one Packet as an RTP datagram with the given sequence number; every packet of a case
// shares the other fields.
Bytes Rtp(std::uint16_t seq, const Packet& packet) {
  return RtpPacket(96, seq, 3600, packet.marker, packet.payload);
}

// Feeds a row's packets in order with sequence numbers counting from 1, then compares the units,
// the last reason and, when listed, the frame types.
void RunCase(const H265Case& c) {
  H265Depacketizer depacketizer;
  std::string description;
  if (c.sprops) {
    // Turns a null text into an empty string, so an absent set is passed to the depacketiser as
    // empty text.
    const auto text = [](const char* t) { return std::string(t ? t : ""); };
    depacketizer.SetDescriptionParameterSets(text(c.sprops->vps), text(c.sprops->sps),
                                             text(c.sprops->pps));
    // The same three texts joined, kept only for the seed file.
    description = text(c.sprops->vps) + ";" + text(c.sprops->sps) + ";" + text(c.sprops->pps);
  }
  std::vector<Bytes> units;
  std::vector<int> frameTypes;
  std::vector<Bytes> wire;
  const char* lastReason = nullptr;
  std::uint16_t seq = 1;
  for (const Packet& packet : c.packets) {
    wire.push_back(Rtp(seq++, packet));
    // FrameType is read only after a push that added a unit, so frameTypes stays one-to-one with
    // units.
    const std::size_t unitsBefore = units.size();
    lastReason = PushRtp(depacketizer, wire.back(), units);
    // The frame type is read immediately after the push, before the next packet can change it.
    if (units.size() > unitsBefore) frameTypes.push_back(depacketizer.FrameType());
  }
  EXPECT_EQ(units, c.units);
  EXPECT_STREQ(lastReason, c.lastReason);
  if (!c.frameTypes.empty()) {
    EXPECT_EQ(frameTypes, c.frameTypes);
  }
  // wire holds the exact datagrams pushed, so a seed replays the same sequence.
  corvane::test::WriteSeed("h265_depacketizer", c.name, description, wire);
}

class H265Table : public ::testing::TestWithParam<int> {};
// The parameter is an index into Cases(), so a name and its row cannot drift apart.
TEST_P(H265Table, UnitsOrReasons) { RunCase(Cases()[static_cast<std::size_t>(GetParam())]); }
INSTANTIATE_TEST_SUITE_P(H265Depacketizer, H265Table,
                         ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) {
                           return std::string(Cases()[static_cast<std::size_t>(info.param)].name);
                         });

class H265DescriptionTable : public ::testing::TestWithParam<int> {};
// Same runner as the main table, indexing DescriptionCases() instead.
TEST_P(H265DescriptionTable, UnitsOrReasons) {
  RunCase(DescriptionCases()[static_cast<std::size_t>(GetParam())]);
}
INSTANTIATE_TEST_SUITE_P(
    H265Depacketizer, H265DescriptionTable,
    ::testing::Range(0, static_cast<int>(DescriptionCases().size())), [](const auto& info) {
      return std::string(DescriptionCases()[static_cast<std::size_t>(info.param)].name);
    });

// Checks three pieces of state in turn: the picture size read from the description, Reset
// discarding a partial picture, and the picture-size bound.
TEST(H265DepacketizerState, SizeFromTheDescriptionResetAndBound) {
  H265Depacketizer depacketizer;
  depacketizer.SetDescriptionParameterSets(kVpsText, kSpsText, kPpsText);
  EXPECT_TRUE(depacketizer.HasParameterSet());
  EXPECT_EQ(depacketizer.Width(), 704);
  EXPECT_EQ(depacketizer.Height(), 480);
  // One view is re-parsed over each buffer before it is pushed.
  CRTPPacket view;
  // A loss in the middle of a picture drops what was assembled.
  const Bytes first = Rtp(1, P(kIdr));
  ASSERT_TRUE(view.Parse(first.data(), first.size()));
  // kIdr is pushed without a marker, so the picture stays open and the push reports kNeedMore.
  EXPECT_EQ(depacketizer.Push(view).status, DepacketizeStatus::kNeedMore);
  // Reset discards the open picture. Sequence number 3 skips 2, standing in for the lost packet.
  depacketizer.Reset();
  const Bytes second = Rtp(3, M(kSlice));
  ASSERT_TRUE(view.Parse(second.data(), second.size()));
  // Reset keeps the description sets: the next picture still gets VPS, SPS and PPS in front.
  ASSERT_EQ(depacketizer.Push(view).status, DepacketizeStatus::kUnit);
  const auto unit = depacketizer.Unit();
  EXPECT_EQ(Bytes(unit.begin(), unit.end()),
            kStart + kVps + kStart + kSps + kStart + kPps + kStart + kSlice);

  // A picture that never ends is dropped at the bound, and the next one plays.
  Bytes big = kSlice;
  // A kSlice header padded to 60000 bytes and sent without a marker, so the picture keeps growing.
  big.resize(60000, 0x5A);
  const Bytes bigPacket = Rtp(4, P(big));
  DepacketizeResult result;
  // Pushes happen at sent = 0, 60000 and so on while sent stays within the bound. That is
  // floor(kMaxH265PictureBytes / 60000) + 1 pushes, which adds up to more than the bound. If no
  // push is dropped, result keeps the last status and the check below fails.
  for (std::size_t sent = 0; sent <= kMaxH265PictureBytes; sent += big.size()) {
    ASSERT_TRUE(view.Parse(bigPacket.data(), bigPacket.size()));
    result = depacketizer.Push(view);
    if (result.status == DepacketizeStatus::kDropped) break;
  }
  EXPECT_STREQ(result.reason, "picture larger than the bound");
  const Bytes after = Rtp(5, M(kSlice));
  ASSERT_TRUE(view.Parse(after.data(), after.size()));
  // A marked slice right after the drop yields a unit, so the drop clears the oversized picture
  // instead of leaving the depacketiser stuck.
  EXPECT_EQ(depacketizer.Push(view).status, DepacketizeStatus::kUnit);
}

}  // namespace
