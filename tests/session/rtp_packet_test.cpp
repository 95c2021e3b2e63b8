/*
 * Checks CRTPPacket::Parse on hand-built packets. Each PacketCase pairs raw bytes with whether
 * parsing must succeed and, if it does, where the payload starts and how long it is. Header builds
 * the fixed part with a chosen first byte, which carries the version, padding, extension and
 * CSRC-count bits. operator+ appends the optional parts after it. A separate test covers the
 * marker bit, version 0 and a null buffer.
 */
#include "rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PacketCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool ok;
  std::size_t payloadOffset;  // when ok
  std::size_t payloadLength;
};

// 12-byte fixed header: V=2, PT 96, sequence 0x1234, timestamp 0x01020304, SSRC 0xAABBCCDD.
std::vector<std::uint8_t> Header(std::uint8_t first, std::uint8_t second = 0x60) {
  // Only the first two bytes vary. BoundsEveryPart expects these sequence, timestamp and SSRC
  // bytes after every successful parse. The default second byte 0x60 means payload type 96 with
  // the marker bit clear.
  return {first, second, 0x12, 0x34, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
}

// Takes the left side by value, so Header(...) + a + b appends to a fresh copy at each step.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Some worked offsets. In TwoCsrcs, 0x82 gives two CSRCs, so the payload starts at 12 + 8 = 20. In
// CsrcsPastTheEnd, 0x8F claims 15 CSRCs (60 bytes) but only 8 bytes follow. In
// PaddingAfterExtension, 0xB0 sets both the extension and padding bits; the zero-length extension
// ends at 16, and the final 1 pads away one of the two remaining bytes.
const PacketCase kCases[] = {
    {"HeaderOnly", Header(0x80), true, 12, 0},
    {"Payload", Header(0x80) + std::vector<std::uint8_t>{9, 9, 9}, true, 12, 3},
    {"ShorterThanHeader", {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
    {"TwoCsrcs", Header(0x82) + std::vector<std::uint8_t>(8, 0) + std::vector<std::uint8_t>{7},
     true, 20, 1},
    {"CsrcsPastTheEnd", Header(0x8F) + std::vector<std::uint8_t>(8, 0), false, 0, 0},
    // Extension: profile 0xBEDE, one 32-bit word.
    {"Extension", Header(0x90) + std::vector<std::uint8_t>{0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 5},
     true, 20, 1},
    {"ExtensionHeaderCut", Header(0x90) + std::vector<std::uint8_t>{0xBE, 0xDE}, false, 0, 0},
    {"ExtensionWordsPastTheEnd",
     Header(0x90) + std::vector<std::uint8_t>{0xBE, 0xDE, 0xFF, 0xFF, 1, 2, 3, 4}, false, 0, 0},
    // Padding: the last byte counts the padding, itself included.
    {"Padding", Header(0xA0) + std::vector<std::uint8_t>{5, 6, 0, 0, 3}, true, 12, 2},
    {"PaddingIsTheWholePayload", Header(0xA0) + std::vector<std::uint8_t>{0, 2}, true, 12, 0},
    {"PaddingLongerThanPayload", Header(0xA0) + std::vector<std::uint8_t>{1, 9}, false, 0, 0},
    {"PaddingAfterExtension",
     Header(0xB0) + std::vector<std::uint8_t>{0, 0, 0, 0, 8, 1}, true, 16, 1},
    // The extension starts after the CSRC list: one CSRC, then profile 0xBEDE with one word.
    {"ExtensionAfterCsrc",
     Header(0x91) + std::vector<std::uint8_t>{9, 9, 9, 9, 0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7}, true,
     24, 1},
    {"ExtensionHeaderCutAfterCsrc", Header(0x91) + std::vector<std::uint8_t>{9, 9, 9, 9, 0xBE},
     false, 0, 0},
    // A padding count that reaches back into the extension words.
    {"PaddingIntoTheExtension",
     Header(0xB0) + std::vector<std::uint8_t>{0xBE, 0xDE, 0, 1, 1, 2, 3, 2}, false, 0, 0},
};

class RtpPacketParse : public ::testing::TestWithParam<PacketCase> {};

TEST_P(RtpPacketParse, BoundsEveryPart) {
  const PacketCase& c = GetParam();
  CRTPPacket p;
  ASSERT_EQ(p.Parse(c.bytes.data(), c.bytes.size()), c.ok);
  if (!c.ok) return;
  // The payload pointer is measured from the test's own buffer, so it must point into the parsed
  // bytes.
  EXPECT_EQ(p.payload - c.bytes.data(), static_cast<std::ptrdiff_t>(c.payloadOffset));
  EXPECT_EQ(p.payloadLength, c.payloadLength);
  EXPECT_EQ(p.sequence, 0x1234);
  EXPECT_EQ(p.timestamp, 0x01020304u);
  EXPECT_EQ(p.ssrc, 0xAABBCCDDu);
  EXPECT_EQ(p.payloadType, 96);
  EXPECT_FALSE(p.marker);
}

INSTANTIATE_TEST_SUITE_P(Rtp, RtpPacketParse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtpPacket, MarkerAndAnyVersion) {
  auto bytes = Header(0x00, 0x80 | 26);
  CRTPPacket p;
  ASSERT_TRUE(p.Parse(bytes.data(), bytes.size()));
  EXPECT_EQ(p.version, 0);
  EXPECT_TRUE(p.marker);
  EXPECT_EQ(p.payloadType, 26);
  // A null buffer of length zero is refused.
  EXPECT_FALSE(p.Parse(nullptr, 0));
}

}  // namespace
