// RTCP of a receiver (RFC 3550): the reception statistics of one media source (loss, jitter,
// the last sender report), the compound receiver report (RR + SDES CNAME) sent every few
// seconds, the BYE sent when the session ends, and the sender reports read from the server.
// One object per received media, used by one thread at a time (the slot's, under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Seconds between receiver reports.
constexpr int kRtcpReportSeconds = 5;

// What a sender report says that a receiver report answers.
struct RtcpSenderReport {
  std::uint32_t ssrc = 0;
  std::uint32_t ntpMiddle = 0;  // the middle 32 bits of its NTP time stamp
};

// The first sender report of a compound RTCP packet, if it holds one. Reads through the byte
// reader; malformed packets give nothing.
std::optional<RtcpSenderReport> FindSenderReport(std::span<const std::uint8_t> packet);

class RtcpReceiver {
 public:
  // ourSsrc: the SSRC our reports carry; cname: the SDES CNAME ("vantrel@host").
  RtcpReceiver(std::uint32_t ourSsrc, std::string cname);

  // One RTP packet of the source arrived; arrival in RTP clock units (clockRate per second)
  // for the jitter.
  void OnPacket(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t rtpTimestamp,
                std::uint32_t arrival);
  // A sender report arrived at `now` (seconds since an arbitrary start, 1/65536 units).
  void OnSenderReport(const RtcpSenderReport& report, std::uint64_t now65536);

  // The compound receiver report for the interval since the last one (written into `out`,
  // replacing what it held). now65536 as for OnSenderReport.
  void BuildReport(std::uint64_t now65536, std::string& out);
  // RR (without report blocks) + SDES + BYE.
  void BuildBye(std::string& out) const;

  // Cumulative figures.
  std::uint64_t Received() const { return received_; }
  std::int64_t Lost() const;
  std::uint32_t Jitter() const { return jitter_ >> 4; }  // RTP clock units
  std::uint64_t Reports() const { return reports_; }

 private:
  void AppendSdes(std::string& out) const;

  std::uint32_t ourSsrc_;
  std::string cname_;
  bool haveSource_ = false;
  std::uint32_t sourceSsrc_ = 0;
  std::uint16_t maxSeq_ = 0;
  std::uint32_t cycles_ = 0;  // sequence wraps, counted in units of 65536
  std::uint32_t baseSeq_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t expectedPrior_ = 0;
  std::uint64_t receivedPrior_ = 0;
  std::uint32_t jitter_ = 0;  // scaled by 16 (RFC 3550 A.8)
  bool haveTransit_ = false;
  std::int64_t lastTransit_ = 0;
  std::uint32_t lastSr_ = 0;
  std::uint64_t lastSrArrival65536_ = 0;
  std::uint64_t reports_ = 0;
};
