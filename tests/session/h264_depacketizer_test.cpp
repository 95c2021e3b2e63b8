// The H.264 depacketiser on its own: packet sequences in, pictures or reasons out. Run with
// CORVANE_WRITE_CORPUS=1 the table also writes the seed corpus of fuzz_h264_depacketizer.
#include "rtp/h264_depacketizer.h"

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

// Parameter sets of a 704 x 480 baseline stream made by GStreamer's x264enc; the description
// below carries the same two without their "=" padding.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0xC0, 0xF6, 0xC0, 0x5A, 0x83, 0x03, 0x03,
                    0x52, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x47, 0x8B, 0x17, 0x50};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
constexpr const char* kSprop = "Z0LAHtoCwPbAWoMDA1KAAAADAIAAABlHixdQ,aM48gA";
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9A, 0x02};
const Bytes kStart = {0, 0, 0, 1};

struct Packet {
  Bytes payload;
  bool marker = false;
};

Packet P(Bytes payload, bool marker = false) { return {std::move(payload), marker}; }
Packet M(Bytes payload) { return {std::move(payload), true}; }

Bytes StapA(const std::vector<Bytes>& nals) {
  Bytes out = {0x78};
  for (const Bytes& nal : nals) {
    out.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(nal.size()));
    out = out + nal;
  }
  return out;
}

struct H264Case {
  const char* name;
  const char* sprop;  // sprop-parameter-sets of the description, or null
  std::vector<Packet> packets;
  std::vector<Bytes> units;
  const char* lastReason;  // reason of the last packet's drop, or null
};

const std::vector<H264Case>& Cases() {
  static const std::vector<H264Case> cases = {
      {"ParameterSetsAndSliceMakeOnePicture", nullptr, {P(kSps), P(kPps), M(kIdr)},
       {kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr},
      {"NothingBeforeTheFirstParameterSet", nullptr, {M(kIdr), M(kSlice)}, {},
       "no sequence parameter set yet"},
      {"EmptyPayload", nullptr, {P(kSps), M({})}, {}, "empty payload"},
      // FU-A of an IDR slice with nal_ref_idc 3: indicator 0x7C, starts 0x85, middle 0x05,
      // end 0x45.
      {"FragmentsRebuildOneUnit", nullptr,
       {P(kSps), P({0x7C, 0x85, 1, 2}), P({0x7C, 0x05, 3}), M({0x7C, 0x45, 4})},
       {kStart + kSps + kStart + Bytes{0x65, 1, 2, 3, 4}}, nullptr},
      {"FragmentWithoutItsHeader", nullptr, {P(kSps), M({0x7C})}, {kStart + kSps},
       nullptr},
      // The start of the fragmented unit was lost: its rest is not glued to the unit before.
      {"ContinuationWithoutItsStartIsDropped", nullptr,
       {P(kSps), M(kIdr), P({0x7C, 0x05, 3}), M({0x7C, 0x45, 4})},
       {kStart + kSps + kStart + kIdr}, "FU-A continuation without its start"},
      {"ContinuationAfterAWholeNalIsDropped", nullptr,
       {P(kSps), P(kSlice), P({0x7C, 0x05, 3}), M({0x7C, 0x45, 4})},
       {kStart + kSps + kStart + kSlice}, nullptr},
      // The end of a fragmented unit was lost: the part of it goes, the units around it stay.
      {"FragmentWithoutItsEndIsDropped", nullptr,
       {P(kSps), P({0x7C, 0x85, 1, 2}), M(kSlice)}, {kStart + kSps + kStart + kSlice}, nullptr},
      {"NewStartReplacesAnOpenFragment", nullptr,
       {P(kSps), P({0x7C, 0x85, 1, 2}), P({0x7C, 0x85, 7}), M({0x7C, 0x45, 8})},
       {kStart + kSps + kStart + Bytes{0x65, 7, 8}}, nullptr},
      {"AggregateUnpacked", nullptr, {P(StapA({kSps, kPps})), M(kIdr)},
       {kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr},
      {"AggregateRunningPastThePacket", nullptr, {P(kSps), M({0x78, 0x00, 0x09, 0x67})}, {},
       "malformed STAP-A"},
      {"AggregateWithZeroSize", nullptr, {P(kSps), M({0x78, 0x00, 0x00})}, {}, "malformed STAP-A"},
      {"TypeNotHandledEndsNoPicture", nullptr, {P(kSps), M(kIdr), M({0x5D, 0x80, 1})},
       {kStart + kSps + kStart + kIdr}, "H.264 packet type not handled"},
      // Sets only in the description: before the first picture and every key frame.
      {"DescriptionSetsBeforeEveryKeyFrame", kSprop, {M(kIdr), M(kSlice), M(kIdr)},
       {kStart + kSps + kStart + kPps + kStart + kIdr, kStart + kSlice,
        kStart + kSps + kStart + kPps + kStart + kIdr},
       nullptr},
      {"DescriptionSetsBeforeTheFirstPicture", kSprop, {M(kSlice), M(kSlice)},
       {kStart + kSps + kStart + kPps + kStart + kSlice, kStart + kSlice}, nullptr},
      {"KeyFrameWithItsOwnSetsKeepsThem", kSprop, {P(kSps), P(kPps), M(kIdr)},
       {kStart + kSps + kStart + kPps + kStart + kIdr}, nullptr},
      {"FragmentedKeyFrameGetsTheSets", kSprop, {M(kSlice), P({0x7C, 0x85, 1}), M({0x7C, 0x45, 2})},
       {kStart + kSps + kStart + kPps + kStart + kSlice,
        kStart + kSps + kStart + kPps + kStart + Bytes{0x65, 1, 2}},
       nullptr},
      {"UnreadableSetIsSkipped", "!!!!,Z0LAHtoCwPbAWoMDA1KAAAADAIAAABlHixdQ", {M(kIdr)},
       {kStart + kSps + kStart + kIdr}, nullptr},
  };
  return cases;
}

Bytes Rtp(std::uint16_t seq, const Packet& packet) {
  return RtpPacket(96, seq, 3600, packet.marker, packet.payload);
}

class H264Table : public ::testing::TestWithParam<int> {};

TEST_P(H264Table, UnitsOrReasons) {
  const H264Case& c = Cases()[static_cast<std::size_t>(GetParam())];
  H264Depacketizer depacketizer;
  if (c.sprop) depacketizer.SetDescriptionParameterSets(c.sprop);
  std::vector<Bytes> units;
  std::vector<Bytes> wire;
  const char* lastReason = nullptr;
  std::uint16_t seq = 1;
  for (const Packet& packet : c.packets) {
    wire.push_back(Rtp(seq++, packet));
    lastReason = PushRtp(depacketizer, wire.back(), units);
  }
  EXPECT_EQ(units, c.units);
  EXPECT_STREQ(lastReason, c.lastReason);
  corvane::test::WriteSeed("h264_depacketizer", c.name, c.sprop ? c.sprop : "", wire);
}

INSTANTIATE_TEST_SUITE_P(H264Depacketizer, H264Table,
                         ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) {
                           return std::string(Cases()[static_cast<std::size_t>(info.param)].name);
                         });

TEST(H264DepacketizerState, SizeFromTheDescriptionAndReset) {
  H264Depacketizer depacketizer;
  depacketizer.SetDescriptionParameterSets(kSprop);
  EXPECT_TRUE(depacketizer.HasParameterSet());
  EXPECT_EQ(depacketizer.Width(), 704);
  EXPECT_EQ(depacketizer.Height(), 480);
  // A loss in the middle of a picture drops what was assembled.
  const Bytes first = Rtp(1, P(kIdr));
  CRTPPacket view;
  ASSERT_TRUE(view.Parse(first.data(), first.size()));
  EXPECT_EQ(depacketizer.Push(view).status, DepacketizeStatus::kNeedMore);
  depacketizer.Reset();
  const Bytes second = Rtp(3, M(kSlice));
  ASSERT_TRUE(view.Parse(second.data(), second.size()));
  ASSERT_EQ(depacketizer.Push(view).status, DepacketizeStatus::kUnit);
  const auto unit = depacketizer.Unit();
  EXPECT_EQ(Bytes(unit.begin(), unit.end()), kStart + kSps + kStart + kPps + kStart + kSlice);
}

}  // namespace
