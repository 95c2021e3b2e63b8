#include "rtp/rtcp.h"

#include "codec/byte_reader.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kSourceDescription = 202;
constexpr std::uint8_t kBye = 203;
constexpr std::uint8_t kCname = 1;
// A jump of the sequence number larger than this starts the source again (RFC 3550 A.1).
constexpr std::uint16_t kMaxDropout = 3000;

void Put8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void Put16(std::string& out, std::uint32_t v) {
  Put8(out, v >> 8);
  Put8(out, v);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v);
}

}  // namespace

std::optional<RtcpSenderReport> FindSenderReport(std::span<const std::uint8_t> packet) {
  CByteReader r(packet);
  while (r.ok() && r.Left() >= 4) {
    const std::uint8_t first = r.U8();
    const std::uint8_t type = r.U8();
    const std::size_t words = r.U16();
    if ((first >> 6) != 2) return std::nullopt;  // not RTCP version 2
    CByteReader body(r.Take(4 * words));
    if (!r.ok()) return std::nullopt;
    if (type != kSenderReport) continue;
    RtcpSenderReport report;
    report.ssrc = body.U32();
    const std::uint32_t ntpHigh = body.U32();
    const std::uint32_t ntpLow = body.U32();
    if (!body.ok()) return std::nullopt;
    report.ntpMiddle = (ntpHigh << 16) | (ntpLow >> 16);
    return report;
  }
  return std::nullopt;
}

RtcpReceiver::RtcpReceiver(std::uint32_t ourSsrc, std::string cname)
    : ourSsrc_(ourSsrc), cname_(std::move(cname)) {
  if (cname_.size() > 255) cname_.resize(255);
}

void RtcpReceiver::OnPacket(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t rtpTimestamp,
                            std::uint32_t arrival) {
  const std::uint16_t delta = static_cast<std::uint16_t>(sequence - maxSeq_);
  if (!haveSource_ || ssrc != sourceSsrc_ || (delta >= kMaxDropout && delta < 65536 - 100)) {
    // A new source, or a jump no reordering explains: counting starts again here.
    haveSource_ = true;
    sourceSsrc_ = ssrc;
    maxSeq_ = sequence;
    cycles_ = 0;
    baseSeq_ = sequence;
    received_ = 0;
    expectedPrior_ = receivedPrior_ = 0;
    jitter_ = 0;
    haveTransit_ = false;
  } else if (delta < kMaxDropout) {
    if (sequence < maxSeq_) cycles_ += 1;  // wrapped
    maxSeq_ = sequence;
  }  // else: a late or duplicate packet, counted as received only
  ++received_;

  const std::int64_t transit = static_cast<std::int64_t>(arrival) - rtpTimestamp;
  if (haveTransit_) {
    std::int64_t d = transit - lastTransit_;
    // Both clocks wrap at 2^32: a difference is taken modulo it.
    d = static_cast<std::int32_t>(static_cast<std::uint32_t>(d));
    const std::uint32_t magnitude = static_cast<std::uint32_t>(std::llabs(d));
    jitter_ += magnitude - ((jitter_ + 8) >> 4);
  }
  lastTransit_ = transit;
  haveTransit_ = true;
}

void RtcpReceiver::OnSenderReport(const RtcpSenderReport& report, std::uint64_t now65536) {
  lastSr_ = report.ntpMiddle;
  lastSrArrival65536_ = now65536;
}

std::int64_t RtcpReceiver::Lost() const {
  if (!haveSource_) return 0;
  const std::uint64_t extendedMax = std::uint64_t{cycles_} * 65536 + maxSeq_;
  const std::uint64_t expected = extendedMax - baseSeq_ + 1;
  return static_cast<std::int64_t>(expected) - static_cast<std::int64_t>(received_);
}

void RtcpReceiver::AppendSdes(std::string& out) const {
  // One chunk: our SSRC, the CNAME item, the end item, padded to a 32-bit boundary.
  const std::size_t itemBytes = 2 + cname_.size() + 1;
  const std::size_t chunkBytes = 4 + (itemBytes + 3) / 4 * 4;
  Put8(out, 0x81);
  Put8(out, kSourceDescription);
  Put16(out, static_cast<std::uint32_t>(chunkBytes / 4));
  Put32(out, ourSsrc_);
  Put8(out, kCname);
  Put8(out, static_cast<std::uint32_t>(cname_.size()));
  out += cname_;
  out.append(chunkBytes - 4 - 2 - cname_.size(), '\0');  // the end item and the padding
}

void RtcpReceiver::BuildReport(std::uint64_t now65536, std::string& out) {
  out.clear();
  ++reports_;
  Put8(out, haveSource_ ? 0x81 : 0x80);
  Put8(out, kReceiverReport);
  Put16(out, haveSource_ ? 7 : 1);
  Put32(out, ourSsrc_);
  if (haveSource_) {
    const std::uint64_t extendedMax = std::uint64_t{cycles_} * 65536 + maxSeq_;
    const std::uint64_t expected = extendedMax - baseSeq_ + 1;
    const std::int64_t expectedInterval = static_cast<std::int64_t>(expected - expectedPrior_);
    const std::int64_t receivedInterval = static_cast<std::int64_t>(received_ - receivedPrior_);
    expectedPrior_ = expected;
    receivedPrior_ = received_;
    const std::int64_t lostInterval = expectedInterval - receivedInterval;
    const std::uint32_t fraction =
        expectedInterval <= 0 || lostInterval <= 0
            ? 0
            : static_cast<std::uint32_t>((lostInterval << 8) / expectedInterval);
    // The cumulative loss is a signed 24-bit number, clamped.
    const std::int64_t lost = std::clamp<std::int64_t>(Lost(), -0x800000, 0x7FFFFF);
    std::uint32_t dlsr = 0;
    if (lastSrArrival65536_ != 0 && now65536 >= lastSrArrival65536_) {
      dlsr = static_cast<std::uint32_t>(std::min<std::uint64_t>(now65536 - lastSrArrival65536_,
                                                                0xFFFFFFFFu));
    }
    Put32(out, sourceSsrc_);
    Put8(out, std::min<std::uint32_t>(fraction, 255));
    Put8(out, static_cast<std::uint32_t>(lost >> 16));
    Put16(out, static_cast<std::uint32_t>(lost));
    Put32(out, static_cast<std::uint32_t>(extendedMax));
    Put32(out, jitter_ >> 4);
    Put32(out, lastSr_);
    Put32(out, lastSr_ != 0 ? dlsr : 0);
  }
  AppendSdes(out);
}

void RtcpReceiver::BuildBye(std::string& out) const {
  out.clear();
  Put8(out, 0x80);
  Put8(out, kReceiverReport);
  Put16(out, 1);
  Put32(out, ourSsrc_);
  AppendSdes(out);
  Put8(out, 0x81);
  Put8(out, kBye);
  Put16(out, 1);
  Put32(out, ourSsrc_);
}
