// The MPEG-4 depacketiser on its own: packet sequences (with losses) in, pictures or reasons
// out. Run with CORVANE_WRITE_CORPUS=1 the table also writes the seed corpus of
// fuzz_mpeg4_depacketizer.
#include "rtp/mpeg4_depacketizer.h"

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

// Configuration headers (visual object sequence, visual object, video object layer) of a
// 704 x 480 stream from GStreamer's avenc_mpeg4, as the description's config= writes them.
constexpr const char* kConfigHex =
    "000001b001000001b58913000001000000012000c48d8ffffd16043c1463000001b24c61766335392e33372e31"
    "3030";
const Bytes kConfig = [] {
  Bytes out;
  for (const char* p = kConfigHex; p[0] && p[1]; p += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}();
// VOP start code, then the coding type in the top two bits of the next byte.
const Bytes kIVop = {0, 0, 1, 0xB6, 0x10, 0xAA};
const Bytes kPVop = {0, 0, 1, 0xB6, 0x50, 0xBB};

struct Packet {
  Bytes payload;
  bool marker = false;
  bool lostBefore = false;  // the packet before this one never arrived
};

Packet P(Bytes payload) { return {std::move(payload), false, false}; }
Packet M(Bytes payload) { return {std::move(payload), true, false}; }
Packet AfterLoss(Packet p) {
  p.lostBefore = true;
  return p;
}

struct Mpeg4Case {
  const char* name;
  const char* config;  // config= of the description (hex), or null
  std::vector<Packet> packets;
  std::vector<Bytes> units;
  const char* lastReason;  // reason of the last packet's drop, or null
};

const std::vector<Mpeg4Case>& Cases() {
  static const std::vector<Mpeg4Case> cases = {
      {"PayloadsUpToTheMarkerMakeOnePicture", nullptr,
       {P({0, 0, 1}), P({0xB6, 0x50}), M({0xBB}), M(kPVop)}, {kPVop, kPVop}, nullptr},
      {"EmptyPicture", nullptr, {M({})}, {}, "empty picture"},
      // Headers only in the description: before the first picture and every key picture.
      {"DescriptionConfigurationBeforeFirstAndKeyPictures", kConfigHex,
       {M(kPVop), M(kPVop), M(kIVop), M(kConfig + kIVop)},
       {kConfig + kPVop, kPVop, kConfig + kIVop, kConfig + kIVop}, nullptr},
      {"UnreadableConfigurationIsNotUsed", "000001B0XY", {M(kIVop)}, {kIVop}, nullptr},
      {"ConfigurationOfHalfAByteIsNotUsed", "000001B", {M(kIVop)}, {kIVop}, nullptr},
      // After a loss only a picture the decoder can start from goes out.
      {"LossWaitsForConfiguredPicture", nullptr,
       {M(kConfig + kIVop), AfterLoss(M(kPVop)), M(kPVop), M(kConfig + kIVop), M(kPVop)},
       {kConfig + kIVop, kConfig + kIVop, kPVop}, nullptr},
      {"LossEndsAtKeyPictureWithoutConfiguration", nullptr,
       {M(kIVop), AfterLoss(M(kPVop)), M(kIVop), M(kPVop)}, {kIVop, kIVop, kPVop}, nullptr},
      {"LossEndsAtKeyPictureWithDescriptionConfiguration", kConfigHex,
       {M(kPVop), AfterLoss(M(kPVop)), M(kIVop)}, {kConfig + kPVop, kConfig + kIVop}, nullptr},
      {"PredictedPicturesAfterLossAreDropped", nullptr, {M(kIVop), AfterLoss(M(kPVop))}, {kIVop},
       "waiting for a key picture after a loss"},
      // The rest of a damaged picture is not glued to what was assembled before the loss.
      {"LossInsideAPictureDropsItsRest", nullptr,
       {P({0, 0, 1, 0xB6}), AfterLoss(M({0x10, 0xAA})), M(kPVop)}, {},
       "waiting for a key picture after a loss"},
      {"LossOfTheMarkerPacket", nullptr,
       {P({0, 0, 1, 0xB6}), AfterLoss(P({0, 0})), M({1, 0xB6, 0x10, 0xAA})}, {kIVop}, nullptr},
  };
  return cases;
}

Bytes Rtp(std::uint16_t seq, const Packet& packet) {
  return RtpPacket(98, seq, 3600, packet.marker, packet.payload);
}

class Mpeg4Table : public ::testing::TestWithParam<int> {};

TEST_P(Mpeg4Table, UnitsOrReasons) {
  const Mpeg4Case& c = Cases()[static_cast<std::size_t>(GetParam())];
  Mpeg4Depacketizer depacketizer;
  if (c.config) depacketizer.SetDescriptionConfiguration(c.config);
  std::vector<Bytes> units;
  std::vector<Bytes> wire;
  const char* lastReason = nullptr;
  std::uint16_t seq = 1;
  for (const Packet& packet : c.packets) {
    // A loss is a sequence number left out, as the seeds carry it to the fuzz target.
    if (packet.lostBefore) {
      ++seq;
      depacketizer.OnLoss();
    }
    wire.push_back(Rtp(seq++, packet));
    lastReason = PushRtp(depacketizer, wire.back(), units);
  }
  EXPECT_EQ(units, c.units);
  EXPECT_STREQ(lastReason, c.lastReason);
  corvane::test::WriteSeed("mpeg4_depacketizer", c.name, c.config ? c.config : "", wire);
}

INSTANTIATE_TEST_SUITE_P(Mpeg4Depacketizer, Mpeg4Table,
                         ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) {
                           return std::string(Cases()[static_cast<std::size_t>(info.param)].name);
                         });

DepacketizeResult PushOne(Mpeg4Depacketizer& depacketizer, std::uint16_t seq, const Packet& p) {
  const Bytes wire = Rtp(seq, p);
  CRTPPacket view;
  EXPECT_TRUE(view.Parse(wire.data(), wire.size()));
  return depacketizer.Push(view);
}

TEST(Mpeg4DepacketizerState, SizeAndCodingType) {
  Mpeg4Depacketizer depacketizer;
  EXPECT_FALSE(depacketizer.HasSize());
  EXPECT_EQ(depacketizer.FrameType(), -1);
  EXPECT_TRUE(depacketizer.SetDescriptionConfiguration(kConfigHex));
  EXPECT_TRUE(depacketizer.HasSize());
  EXPECT_EQ(depacketizer.Width(), 704);
  EXPECT_EQ(depacketizer.Height(), 480);
  EXPECT_EQ(PushOne(depacketizer, 1, M(kPVop)).status, DepacketizeStatus::kUnit);
  EXPECT_EQ(depacketizer.FrameType(), 1);
  // A picture without a VOP header leaves the coding type as it was.
  EXPECT_EQ(PushOne(depacketizer, 2, M({1, 2, 3})).status, DepacketizeStatus::kUnit);
  EXPECT_EQ(depacketizer.FrameType(), 1);
  EXPECT_EQ(PushOne(depacketizer, 3, M(kIVop)).status, DepacketizeStatus::kUnit);
  EXPECT_EQ(depacketizer.FrameType(), 0);
  // Text that is not hex keeps no configuration.
  EXPECT_FALSE(depacketizer.SetDescriptionConfiguration("zz"));
  const auto result = PushOne(depacketizer, 4, M(kIVop));
  ASSERT_EQ(result.status, DepacketizeStatus::kUnit);
  EXPECT_EQ(Bytes(depacketizer.Unit().begin(), depacketizer.Unit().end()), kIVop);
}

TEST(Mpeg4DepacketizerState, PictureBeyondTheBoundIsDropped) {
  Mpeg4Depacketizer depacketizer;
  const Bytes big(60000, 7);
  std::uint16_t seq = 1;
  const char* reason = nullptr;
  for (std::size_t sent = 0; sent <= kMaxMpeg4PictureBytes; sent += big.size()) {
    const DepacketizeResult result = PushOne(depacketizer, seq++, P(big));
    ASSERT_LE(depacketizer.AssembledBytes(), kMaxMpeg4PictureBytes);
    if (result.status == DepacketizeStatus::kDropped) reason = result.reason;
  }
  EXPECT_STREQ(reason, "picture larger than the bound");
  // What follows starts a picture of its own.
  ASSERT_EQ(PushOne(depacketizer, seq++, M(kPVop)).status, DepacketizeStatus::kUnit);
  EXPECT_LT(depacketizer.Unit().size(), kMaxMpeg4PictureBytes);
}

}  // namespace
