// H.264 access units as fragmented MP4, the form a page's <video> plays through Media Source
// Extensions: one initialisation segment (ftyp + moov, the stream's SPS and PPS in its avcC)
// whenever the parameter sets change, then one fragment (moof + mdat) per access unit.
//
// Usage (one per stream, one thread at a time):
//   Mp4Fragmenter mp4;
//   if (mp4.Start(keyUnit, width, height, init)) ...        // init: the initialisation segment
//   mp4.Fragment(unit, key, decodeTime90k, duration90k, out); // out: moof + mdat of the unit
//   mp4.Codec()                                              // "avc1.42c01e": for addSourceBuffer
//
// Units come as the session library delivers them: Annex B, NAL units behind 3- or 4-byte start
// codes. In a fragment's sample they are length-prefixed; the parameter sets and access unit
// delimiters are left out of the samples (they live in the initialisation segment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::host {

// Media time of the fragments: 90 kHz, the RTP clock of video.
inline constexpr std::uint32_t kMp4Timescale = 90000;
// Bounds of what the page is sent: a parameter set longer than this is not a camera's.
inline constexpr std::size_t kMaxParameterSetBytes = 1024;

class Mp4Fragmenter {
 public:
  // Reads the SPS and PPS of a key frame's unit and writes the initialisation segment for them
  // into `init` (replacing its contents). False, with nothing changed, when the unit lacks
  // either set or they are malformed.
  bool Start(std::span<const std::uint8_t> keyUnit, int width, int height, std::string& init);
  // True when the unit carries parameter sets other than those the stream started with (a new
  // initialisation segment is needed before its fragment).
  bool ParameterSetsDiffer(std::span<const std::uint8_t> keyUnit) const;
  // One fragment holding the unit as one sample (appended to `out`, which is cleared first).
  // False when the unit holds no picture data (only parameter sets or nothing).
  bool Fragment(std::span<const std::uint8_t> unit, bool key, std::uint64_t decodeTime,
                std::uint32_t duration, std::string& out);
  // The RFC 6381 codec string of the started stream ("avc1.PPCCLL"), empty before Start.
  const std::string& Codec() const { return codec_; }
  bool Started() const { return !codec_.empty(); }

 private:
  std::string sps_, pps_;  // without start codes
  std::string codec_;
  std::uint32_t sequence_ = 0;
};

// Calls visit(nal) for each NAL unit of an Annex B byte string (start codes of 3 or 4 bytes;
// bytes before the first start code and zero bytes after a unit are skipped).
template <typename Visit>
void ForEachNalUnit(std::span<const std::uint8_t> bytes, Visit&& visit) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // The first start code.
  while (i + 3 <= n && !(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)) ++i;
  if (i + 3 > n) return;
  std::size_t begin = i + 3;
  for (i = begin; i + 3 <= n; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      std::size_t end = i;
      // The 4-byte form's leading zero and any trailing zero bytes: a NAL unit never ends in
      // a zero byte (its last byte holds the stop bit).
      while (end > begin && bytes[end - 1] == 0) --end;
      if (end > begin) visit(bytes.subspan(begin, end - begin));
      begin = i + 3;
      i += 2;
    }
  }
  std::size_t end = n;
  while (end > begin && bytes[end - 1] == 0) --end;
  if (end > begin) visit(bytes.subspan(begin, end - begin));
}

}  // namespace corvane::host
