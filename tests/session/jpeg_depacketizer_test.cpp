// The JPEG depacketiser on its own: fragment sequences in, pictures or reasons out. Run with
// CORVANE_WRITE_CORPUS=1 the table also writes the seed corpus of fuzz_jpeg_depacketizer.
#include "rtp/jpeg_depacketizer.h"

#include "rtp/rtp_packet.h"
#include "support/corpus_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One fragment of a 640 x 480 type-1 picture at Q 50 (standard tables, no restart markers):
// offset of its scan data in the picture, 10 bytes of `fill`.
struct Fragment {
  std::uint32_t offset;
  std::uint8_t fill;
  bool marker = false;
  std::size_t cut = 0;  // bytes removed from the end (a truncated packet)
};

Bytes Payload(const Fragment& f) {
  Bytes p = {0,                                          // type-specific
             static_cast<std::uint8_t>(f.offset >> 16),  // fragment offset, 24 bits
             static_cast<std::uint8_t>(f.offset >> 8), static_cast<std::uint8_t>(f.offset),
             1, 50,    // type, Q
             80, 60};  // width / 8, height / 8
  p.insert(p.end(), 10, f.fill);
  p.resize(p.size() - f.cut);
  return p;
}

struct JpegCase {
  const char* name;
  std::vector<Fragment> fragments;
  std::vector<Bytes> scans;  // the scan data of each picture delivered
  const char* lastReason;
};

Bytes Fill(std::initializer_list<std::uint8_t> fills) {
  Bytes out;
  for (std::uint8_t f : fills) out.insert(out.end(), 10, f);
  return out;
}

const std::vector<JpegCase>& Cases() {
  static const std::vector<JpegCase> cases = {
      {"OnePictureInThreeFragments", {{0, 1}, {10, 2}, {20, 3, true}}, {Fill({1, 2, 3})}, nullptr},
      {"OneFragmentPicture", {{0, 7, true}}, {Fill({7})}, nullptr},
      {"FirstFragmentLost", {{10, 2}, {20, 3, true}}, {}, "first fragment of the picture lost"},
      {"MiddleFragmentLost", {{0, 1}, {20, 3, true}}, {}, "JPEG fragment lost"},
      {"NextPictureAfterALoss", {{0, 1}, {20, 3, true}, {0, 4, true}}, {Fill({4})}, nullptr},
      {"ShorterThanItsHeader", {{0, 1, false, 11}}, {}, "shorter than the JPEG header"},
  };
  return cases;
}

class JpegTable : public ::testing::TestWithParam<int> {};

TEST_P(JpegTable, PicturesOrReasons) {
  const JpegCase& c = Cases()[static_cast<std::size_t>(GetParam())];
  JpegDepacketizer depacketizer;
  std::vector<Bytes> scans;
  std::vector<Bytes> wire;
  const char* lastReason = nullptr;
  std::uint16_t seq = 1;
  for (const Fragment& f : c.fragments) {
    Bytes packet = {0x80, static_cast<std::uint8_t>((f.marker ? 0x80 : 0) | 26),
                    static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
                    0x22, 0x22, 0x22, 0x22};
    ++seq;
    const Bytes payload = Payload(f);
    packet.insert(packet.end(), payload.begin(), payload.end());
    wire.push_back(packet);
    CRTPPacket view;
    ASSERT_TRUE(view.Parse(wire.back().data(), wire.back().size()));
    const DepacketizeResult result = depacketizer.Push(view);
    lastReason = result.reason;
    if (result.status == DepacketizeStatus::kUnit) {
      const auto unit = depacketizer.Unit();
      ASSERT_GE(unit.size(), CJpegHeaderBuilder::kHeaderLength);
      EXPECT_EQ(unit[0], 0xFF);
      EXPECT_EQ(unit[1], 0xD8);
      scans.emplace_back(unit.begin() + CJpegHeaderBuilder::kHeaderLength, unit.end());
      EXPECT_EQ(depacketizer.Width(), 640);
      EXPECT_EQ(depacketizer.Height(), 480);
    }
  }
  EXPECT_EQ(scans, c.scans);
  EXPECT_STREQ(lastReason, c.lastReason);
  corvane::test::WriteSeed("jpeg_depacketizer", c.name, "", wire);
}

INSTANTIATE_TEST_SUITE_P(JpegDepacketizer, JpegTable,
                         ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) {
                           return std::string(Cases()[static_cast<std::size_t>(info.param)].name);
                         });

}  // namespace
