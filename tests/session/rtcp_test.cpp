// RTCP as a receiver: sender reports read from the server, and the receiver report and BYE we
// send, field by field.
#include "rtp/rtcp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// SR: V=2, no report blocks, length 6 words; SSRC 0x11223344, NTP 0xAABBCCDD.EEFF0011, RTP
// time stamp, packet and octet counts.
const Bytes kSr = {0x80, 200, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                   0x00, 0x11, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00};
// An empty RR of another sender (1 word after the header).
const Bytes kRr = {0x80, 201, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
// SDES with one chunk of one CNAME item "a".
const Bytes kSdes = {0x81, 202, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 'a', 0x00};

struct SrCase {
  const char* name;
  Bytes packet;
  bool found;
};

const std::vector<SrCase>& SrCases() {
  static const std::vector<SrCase> cases = {
      {"SenderReportAlone", kSr, true},
      {"SenderReportAfterAReceiverReport", kRr + kSr, true},
      {"SenderReportBehindSdes", kSdes + kSr, true},
      {"NoSenderReport", kRr + kSdes, false},
      {"Empty", {}, false},
      {"CutInsideTheSenderReport", Bytes(kSr.begin(), kSr.begin() + 12), false},
      {"LengthPastThePacket", {0x80, 201, 0x00, 0x09, 1, 2, 3, 4}, false},
      {"NotVersion2", {0x40, 200, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0}, false},
  };
  return cases;
}

TEST(RtcpSenderReports, FoundOrNot) {
  for (const SrCase& c : SrCases()) {
    const auto report = FindSenderReport(c.packet);
    EXPECT_EQ(report.has_value(), c.found) << c.name;
    if (report) {
      EXPECT_EQ(report->ssrc, 0x11223344u) << c.name;
      EXPECT_EQ(report->ntpMiddle, 0xCCDDEEFFu) << c.name;
    }
    // The rows seed the fuzz target (CORVANE_WRITE_CORPUS=1).
    if (const char* w = std::getenv("CORVANE_WRITE_CORPUS"); w && std::string(w) == "1") {
      std::ofstream out(std::string(CORVANE_SOURCE_DIR) + "/fuzz/corpus/rtcp/" + c.name,
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.packet.data()),
                static_cast<std::streamsize>(c.packet.size()));
    }
  }
}

std::uint32_t U32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

// Packets 1..10 of source 0x55 with 3 and 7 lost, each arriving exactly on its time stamp
// (3600 units apart at 90 kHz): no jitter.
TEST(RtcpReceiverReport, LossSequenceJitterAndLastSenderReport) {
  RtcpReceiver rtcp(0xABCDEF01, "vantrel@test");
  for (std::uint16_t seq = 1; seq <= 10; ++seq) {
    if (seq == 3 || seq == 7) continue;
    rtcp.OnPacket(0x55, seq, seq * 3600u, 1000000u + seq * 3600u);
  }
  rtcp.OnSenderReport({0x55, 0x12345678}, 65536 * 100);
  std::string out;
  rtcp.BuildReport(65536 * 100 + 32768, out);  // half a second after the sender report
  ASSERT_GE(out.size(), 32u);
  EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x81);  // V=2, one report block
  EXPECT_EQ(static_cast<std::uint8_t>(out[1]), 201);
  EXPECT_EQ(U32(out, 4), 0xABCDEF01u);                 // our SSRC
  EXPECT_EQ(U32(out, 8), 0x55u);                       // the source
  EXPECT_EQ(static_cast<std::uint8_t>(out[12]), 2 * 256 / 10);  // fraction lost
  EXPECT_EQ(U32(out, 12) & 0xFFFFFF, 2u);              // cumulative lost
  EXPECT_EQ(U32(out, 16), 10u);                        // extended highest sequence
  EXPECT_EQ(U32(out, 20), 0u);                         // jitter
  EXPECT_EQ(U32(out, 24), 0x12345678u);                // LSR
  EXPECT_EQ(U32(out, 28), 32768u);                     // DLSR, 1/65536 s
  // SDES CNAME follows, the compound ends on a 32-bit boundary.
  EXPECT_EQ(static_cast<std::uint8_t>(out[33]), 202);
  EXPECT_EQ(out.size() % 4, 0u);
  EXPECT_NE(out.find("vantrel@test"), std::string::npos);
  EXPECT_EQ(rtcp.Lost(), 2);

  // The next interval lost nothing: fraction 0, the cumulative count stays.
  for (std::uint16_t seq = 11; seq <= 20; ++seq) rtcp.OnPacket(0x55, seq, seq * 3600u, 1000000u + seq * 3600u);
  rtcp.BuildReport(65536 * 105, out);
  EXPECT_EQ(static_cast<std::uint8_t>(out[12]), 0);
  EXPECT_EQ(U32(out, 12) & 0xFFFFFF, 2u);
  EXPECT_EQ(U32(out, 16), 20u);
  EXPECT_EQ(rtcp.Reports(), 2u);
}

TEST(RtcpReceiverReport, SequenceWrapAndJitter) {
  RtcpReceiver rtcp(1, "c");
  // Around the wrap; every other packet arrives 900 units late: jitter grows towards 900.
  std::uint32_t ts = 0;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto seq = static_cast<std::uint16_t>(65500 + i);
    rtcp.OnPacket(9, seq, ts, ts + 5000 + (i % 2 ? 900 : 0));
    ts += 3600;
  }
  std::string out;
  rtcp.BuildReport(0, out);
  EXPECT_EQ(U32(out, 16), 65536u + 163);  // one cycle, then sequence 163 (65500 + 199)
  EXPECT_EQ(rtcp.Lost(), 0);
  EXPECT_GT(U32(out, 20), 700u);
  EXPECT_LE(U32(out, 20), 900u);
  EXPECT_EQ(U32(out, 24), 0u);  // no sender report: LSR and DLSR 0
  EXPECT_EQ(U32(out, 28), 0u);
}

TEST(RtcpReceiverReport, LatePacketIsReceivedButMovesNothingBack) {
  RtcpReceiver rtcp(1, "c");
  for (std::uint16_t seq : {100, 101, 103, 102, 104}) rtcp.OnPacket(9, seq, 0, 0);
  std::string out;
  rtcp.BuildReport(0, out);
  EXPECT_EQ(U32(out, 16), 104u);
  EXPECT_EQ(rtcp.Lost(), 0);
}

TEST(RtcpReceiverReport, WithoutPacketsNoReportBlock) {
  RtcpReceiver rtcp(7, "c");
  std::string out;
  rtcp.BuildReport(0, out);
  EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x80);
  EXPECT_EQ(U32(out, 0) & 0xFFFF, 1u);  // header + our SSRC
  EXPECT_EQ(static_cast<std::uint8_t>(out[9]), 202);
}

TEST(RtcpBye, ReceiverReportSdesThenBye) {
  RtcpReceiver rtcp(0x01020304, "vantrel@x");
  std::string out;
  rtcp.BuildBye(out);
  ASSERT_GE(out.size(), 16u);
  EXPECT_EQ(static_cast<std::uint8_t>(out[1]), 201);
  const std::size_t bye = out.size() - 8;
  EXPECT_EQ(static_cast<std::uint8_t>(out[bye]), 0x81);
  EXPECT_EQ(static_cast<std::uint8_t>(out[bye + 1]), 203);
  EXPECT_EQ(U32(out, bye + 4), 0x01020304u);
  EXPECT_EQ(out.size() % 4, 0u);
  // Read back as RTCP, it holds no sender report and is well formed.
  EXPECT_FALSE(FindSenderReport({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}));
}

}  // namespace
