/*
 * Turns H.264 Annex B access units into fragmented MP4 byte strings. Start takes the first SPS and
 * PPS of a key unit and keeps them without start codes. It builds the initialisation segment and
 * codec string from them. Fragment then wraps each later unit as one moof + mdat with a running
 * sequence number, and ParameterSetsDiffer tells when Start must run again. Every box is opened by
 * Open, filled, and finished by Close, which patches its size in place, so boxes must be closed
 * innermost first.
 */
#include "mp4_fragments.h"

#include <cstdio>

namespace corvane::host {
namespace {

// The NAL unit type is the low five bits of a NAL unit's first byte.
constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalSps = 7, kNalPps = 8, kNalDelimiter = 9;
// The only track: tkhd, trex and every tfhd name it, and mvhd's next_track_ID is one above it.
constexpr std::uint32_t kTrackId = 1;

// Sample flags of a fragment's sample: depends on no other (a key frame), or depends on others
// and is no sync sample.
constexpr std::uint32_t kKeySampleFlags = 0x02000000;
constexpr std::uint32_t kOtherSampleFlags = 0x01010000;

// Big-endian writers: U8 keeps the low byte and each wider one writes its high half first, so
// U32(s, 0x01020304) appends 01 02 03 04.
void U8(std::string& s, std::uint32_t v) { s.push_back(char(v & 0xFF)); }
void U16(std::string& s, std::uint32_t v) { U8(s, v >> 8), U8(s, v); }
void U32(std::string& s, std::uint32_t v) { U16(s, v >> 16), U16(s, v); }
void U64(std::string& s, std::uint64_t v) { U32(s, std::uint32_t(v >> 32)), U32(s, std::uint32_t(v)); }
void Zeros(std::string& s, std::size_t n) { s.append(n, '\0'); }
void Bytes(std::string& s, std::string_view b) { s.append(b); }

// A box: its size is written when it is closed.
std::size_t Open(std::string& s, const char (&type)[5]) {
  const std::size_t at = s.size();
  U32(s, 0);
  s.append(type, 4);
  return at;
}
// A full box follows its header with one version byte and 24 bits of flags; flag bits above 24 are
// masked away.
std::size_t OpenFull(std::string& s, const char (&type)[5], std::uint8_t version,
                     std::uint32_t flags) {
  const std::size_t at = Open(s, type);
  U32(s, std::uint32_t(version) << 24 | (flags & 0xFFFFFF));
  return at;
}
// The size runs from the box's start to the current end, header included. A box opened at offset
// 100 and closed when s holds 140 bytes gets size 40; anything appended after Close lies outside
// the box.
void Close(std::string& s, std::size_t at) {
  const std::uint32_t size = std::uint32_t(s.size() - at);
  for (int k = 0; k < 4; ++k) s[at + k] = char(size >> (24 - 8 * k));
}

// A sample table box without entries.
void EmptyTable(std::string& s, const char (&type)[5]) {
  // Version and flags, then an entry count of zero.
  const std::size_t at = OpenFull(s, type, 0, 0);
  U32(s, 0);
  Close(s, at);
}

// The unity matrix of mvhd and tkhd.
void Matrix(std::string& s) {
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) U32(s, v);
}

void AvcConfiguration(std::string& s, std::string_view sps, std::string_view pps) {
  // sps[1..3] are read directly, so the SPS must hold at least four bytes; Start checks this
  // first. Both sizes go out in 16 bits, which kMaxParameterSetBytes keeps in range.
  const std::size_t avcC = Open(s, "avcC");
  U8(s, 1);                          // configurationVersion
  U8(s, std::uint8_t(sps[1]));       // AVCProfileIndication
  U8(s, std::uint8_t(sps[2]));       // profile_compatibility
  U8(s, std::uint8_t(sps[3]));       // AVCLevelIndication
  // The upper six bits are reserved and set; the low two hold 3, matching the four-byte length
  // Fragment writes before each NAL unit.
  U8(s, 0xFC | 3);                   // lengthSizeMinusOne: 4-byte lengths
  // The upper three bits are reserved and set; the low five count the SPS entries.
  U8(s, 0xE0 | 1);                   // one SPS
  U16(s, std::uint32_t(sps.size()));
  Bytes(s, sps);
  U8(s, 1);                          // one PPS
  U16(s, std::uint32_t(pps.size()));
  Bytes(s, pps);
  Close(s, avcC);
}

void SampleEntry(std::string& s, int width, int height, std::string_view sps,
                 std::string_view pps) {
  const std::size_t avc1 = Open(s, "avc1");
  Zeros(s, 6);
  U16(s, 1);                         // data_reference_index
  Zeros(s, 16);                      // pre_defined, reserved
  // Width and height are 16-bit here; Start rejects values above 0xFFFF.
  U16(s, std::uint32_t(width));
  U16(s, std::uint32_t(height));
  U32(s, 0x00480000);                // 72 dpi
  U32(s, 0x00480000);
  U32(s, 0);
  U16(s, 1);                         // frame_count
  Zeros(s, 32);                      // compressorname
  U16(s, 0x0018);                    // depth
  U16(s, 0xFFFF);                    // pre_defined
  AvcConfiguration(s, sps, pps);
  Close(s, avc1);
}

void InitSegment(std::string& s, int width, int height, std::string_view sps,
                 std::string_view pps) {
  // init is replaced, not appended to.
  s.clear();
  const std::size_t ftyp = Open(s, "ftyp");
  s.append("isom");
  // Minor version, then four four-character compatible brands: "isom", "iso6", "avc1", "mp41".
  U32(s, 0x200);
  s.append("isomiso6avc1mp41");
  Close(s, ftyp);

  const std::size_t moov = Open(s, "moov");
  const std::size_t mvhd = OpenFull(s, "mvhd", 0, 0);
  U32(s, 0), U32(s, 0);              // creation, modification
  // This movie timescale differs from the track's mdhd, which uses kMp4Timescale; the fragments'
  // decode times and durations are read in the track's scale.
  U32(s, 1000), U32(s, 0);           // timescale, duration (unknown: fragments follow)
  // Rate and volume of 1.0 in fixed point, then reserved bytes.
  U32(s, 0x00010000), U16(s, 0x0100);
  Zeros(s, 10);
  Matrix(s);
  Zeros(s, 24);
  U32(s, kTrackId + 1);              // next_track_ID
  Close(s, mvhd);

  const std::size_t trak = Open(s, "trak");
  const std::size_t tkhd = OpenFull(s, "tkhd", 0, 3);  // enabled, in movie
  U32(s, 0), U32(s, 0), U32(s, kTrackId), U32(s, 0), U32(s, 0);
  Zeros(s, 8);
  U16(s, 0), U16(s, 0), U16(s, 0), U16(s, 0);  // layer, alternate group, volume, reserved
  Matrix(s);
  // tkhd stores width and height as 16.16 fixed point, so the integer goes in the upper half.
  U32(s, std::uint32_t(width) << 16);
  U32(s, std::uint32_t(height) << 16);
  Close(s, tkhd);

  const std::size_t mdia = Open(s, "mdia");
  const std::size_t mdhd = OpenFull(s, "mdhd", 0, 0);
  U32(s, 0), U32(s, 0), U32(s, kMp4Timescale), U32(s, 0);
  U16(s, 0x55C4), U16(s, 0);         // language "und"
  Close(s, mdhd);
  const std::size_t hdlr = OpenFull(s, "hdlr", 0, 0);
  U32(s, 0);
  s.append("vide");
  Zeros(s, 12);
  s.append("VideoHandler");
  U8(s, 0);
  Close(s, hdlr);
  const std::size_t minf = Open(s, "minf");
  const std::size_t vmhd = OpenFull(s, "vmhd", 0, 1);
  Zeros(s, 8);
  Close(s, vmhd);
  const std::size_t dinf = Open(s, "dinf");
  const std::size_t dref = OpenFull(s, "dref", 0, 0);
  U32(s, 1);
  Close(s, OpenFull(s, "url ", 0, 1));  // the media is in this file
  Close(s, dref);
  Close(s, dinf);
  const std::size_t stbl = Open(s, "stbl");
  const std::size_t stsd = OpenFull(s, "stsd", 0, 0);
  U32(s, 1);
  SampleEntry(s, width, height, sps, pps);
  Close(s, stsd);
  // The sample tables are empty: the samples come in the fragments.
  EmptyTable(s, "stts");
  EmptyTable(s, "stsc");
  EmptyTable(s, "stco");
  // stsz holds a default sample size and a sample count, both zero. That is two fields, not the
  // single count EmptyTable writes.
  const std::size_t stsz = OpenFull(s, "stsz", 0, 0);
  U32(s, 0), U32(s, 0);
  Close(s, stsz);
  Close(s, stbl);
  Close(s, minf);
  Close(s, mdia);
  Close(s, trak);

  const std::size_t mvex = Open(s, "mvex");
  const std::size_t trex = OpenFull(s, "trex", 0, 0);
  // Track id, then default sample description index 1 (the one avc1 entry in stsd), then zero
  // default duration, size and flags; each fragment's trun gives its own.
  U32(s, kTrackId), U32(s, 1), U32(s, 0), U32(s, 0), U32(s, 0);
  Close(s, trex);
  Close(s, mvex);
  Close(s, moov);
}

struct ParameterSets {
  std::span<const std::uint8_t> sps, pps;
};

// Keeps only the first SPS and the first PPS met. The spans point into unit, so they are valid
// only while its bytes are. nal[0] is safe because ForEachNalUnit never visits an empty unit.
ParameterSets FindParameterSets(std::span<const std::uint8_t> unit) {
  ParameterSets sets;
  ForEachNalUnit(unit, [&](std::span<const std::uint8_t> nal) {
    const std::uint8_t type = nal[0] & kNalTypeMask;
    if (type == kNalSps && sets.sps.empty()) sets.sps = nal;
    if (type == kNalPps && sets.pps.empty()) sets.pps = nal;
  });
  return sets;
}

// A char view over the same bytes, for comparing and appending.
std::string_view View(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool Mp4Fragmenter::Start(std::span<const std::uint8_t> keyUnit, int width, int height,
                          std::string& init) {
  // Nothing is stored until every check passes, so a failed Start leaves sps_, pps_, codec_ and
  // init as they were.
  const ParameterSets sets = FindParameterSets(keyUnit);
  // profile, constraints and level follow the NAL header byte of the SPS.
  if (sets.sps.size() < 4 || sets.pps.empty() || sets.sps.size() > kMaxParameterSetBytes ||
      sets.pps.size() > kMaxParameterSetBytes || width <= 0 || height <= 0 || width > 0xFFFF ||
      height > 0xFFFF) {
    return false;
  }
  sps_.assign(View(sets.sps));
  pps_.assign(View(sets.pps));
  InitSegment(init, width, height, sps_, pps_);
  // "avc1." plus six hex digits and the terminator take 12 of the 16 bytes. Profile 0x42,
  // constraints 0xC0 and level 0x1E give "avc1.42c01e".
  char codec[16];
  std::snprintf(codec, sizeof codec, "avc1.%02x%02x%02x", unsigned(std::uint8_t(sps_[1])),
                unsigned(std::uint8_t(sps_[2])), unsigned(std::uint8_t(sps_[3])));
  codec_ = codec;
  return true;
}

// A unit lacking an SPS or a PPS does not differ in the missing one; only a set that is present
// and changed makes this true.
bool Mp4Fragmenter::ParameterSetsDiffer(std::span<const std::uint8_t> keyUnit) const {
  const ParameterSets sets = FindParameterSets(keyUnit);
  return (!sets.sps.empty() && View(sets.sps) != sps_) ||
         (!sets.pps.empty() && View(sets.pps) != pps_);
}

bool Mp4Fragmenter::Fragment(std::span<const std::uint8_t> unit, bool key,
                             std::uint64_t decodeTime, std::uint32_t duration, std::string& out) {
  // Layout: moof (mfhd, then traf with tfhd, tfdt, trun), then mdat. Two trun fields are written
  // as zero and patched once the mdat is filled.
  out.clear();
  const std::size_t moof = Open(out, "moof");
  const std::size_t mfhd = OpenFull(out, "mfhd", 0, 0);
  // Pre-increment: the first fragment is number 1.
  U32(out, ++sequence_);
  Close(out, mfhd);
  const std::size_t traf = Open(out, "traf");
  const std::size_t tfhd = OpenFull(out, "tfhd", 0, 0x020000);  // default base is the moof
  U32(out, kTrackId);
  Close(out, tfhd);
  // Version 1 gives tfdt a 64-bit decode time, in kMp4Timescale units.
  const std::size_t tfdt = OpenFull(out, "tfdt", 1, 0);
  U64(out, decodeTime);
  Close(out, tfdt);
  // data offset, sample duration, size and flags present
  const std::size_t trun = OpenFull(out, "trun", 0, 0x000701);
  // Sample count: each fragment holds exactly one sample.
  U32(out, 1);
  const std::size_t dataOffsetAt = out.size();
  U32(out, 0);
  U32(out, duration);
  const std::size_t sampleSizeAt = out.size();
  U32(out, 0);
  U32(out, key ? kKeySampleFlags : kOtherSampleFlags);
  Close(out, trun);
  Close(out, traf);
  Close(out, moof);

  const std::size_t mdat = Open(out, "mdat");
  ForEachNalUnit(unit, [&](std::span<const std::uint8_t> nal) {
    const std::uint8_t type = nal[0] & kNalTypeMask;
    if (type == kNalSps || type == kNalPps || type == kNalDelimiter) return;
    U32(out, std::uint32_t(nal.size()));
    Bytes(out, View(nal));
  });
  // The mdat payload without its 8-byte header; the whole payload is the one sample, so this is
  // the sample size.
  const std::size_t sampleBytes = out.size() - mdat - 8;
  // Every NAL unit was a parameter set or delimiter, or none was found. out is emptied and the
  // sequence number taken back, so the next fragment reuses it and the numbers keep no gaps.
  if (sampleBytes == 0) {
    out.clear();
    --sequence_;
    return false;
  }
  Close(out, mdat);
  const auto patch = [&out](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = char(v >> (24 - 8 * k));
  };
  // Counted from the moof's start (the tfhd base flag) past the mdat header to the first sample
  // byte. With a 104-byte moof at 0, mdat starts at 104 and the offset is 112.
  patch(dataOffsetAt, std::uint32_t(mdat - moof + 8));
  patch(sampleSizeAt, std::uint32_t(sampleBytes));
  return true;
}

}  // namespace corvane::host
