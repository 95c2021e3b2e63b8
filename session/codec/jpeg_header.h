// Rebuilds the JFIF header that RTP/JPEG (RFC 2435) leaves out, from the RTP/JPEG headers of a
// picture's first fragment.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

class CByteReader;

// The 8-byte main JPEG header of every RTP/JPEG packet.
struct JpegMainHeader {
  std::uint32_t fragmentOffset = 0;
  std::uint8_t type = 0;
  std::uint8_t q = 0;
  int width = 0;  // in pixels
  int height = 0;
};
// Reads it from where `r` stands; false when the bytes are too few.
bool ReadJpegMainHeader(CByteReader& r, JpegMainHeader& header);

// Threading: one builder per slot, used only by that slot's JPEG handler (one packet of a slot
// is handled at a time), so it has no lock. The header it returns, its cached tables and the
// in-band tables it remembers per Q all belong to one stream; a builder shared between slots
// would both race and mix up the tables of different cameras.
class CJpegHeaderBuilder {
 public:
  static constexpr std::size_t kHeaderLength = 623;             // without restart markers
  static constexpr std::size_t kHeaderLengthWithRestart = 629;  // with a DRI segment
  static constexpr std::size_t kMainHeaderLength = 8;
  static constexpr std::size_t kRestartHeaderLength = 4;
  static constexpr std::size_t kTableHeaderLength = 4;
  static constexpr std::size_t kTableLength = 64;

  using Table = std::array<std::uint8_t, kTableLength>;

  CJpegHeaderBuilder();

  // Builds (or reuses) the header for the first fragment of a picture. Returns the header
  // bytes, valid until the next call, or nullptr when the picture cannot be delivered: the
  // payload is shorter than the headers it announces, its in-band tables are 16-bit or of an
  // unusable length, or it refers to tables (length 0) that were never received for its Q.
  // A refused payload leaves the builder as it was.
  const std::uint8_t* BuildHeader(std::span<const std::uint8_t> payload);

  // Length of the header last returned: kHeaderLength or kHeaderLengthWithRestart.
  std::size_t HeaderLength() const { return headerLength_; }
  // Where the scan data begins in the payload last accepted by BuildHeader.
  std::size_t DataOffset() const { return dataOffset_; }

  // Forgets the in-band tables remembered per Q and the cached header; for a new session.
  void Reset();

  // The quantisation tables of a Q factor 0..127 (RFC 2435 appendix A), in zig-zag order.
  static void MakeTables(int q, Table& luminance, Table& chrominance);

 private:
  struct Picture {
    std::uint8_t type = 1;
    std::uint8_t q = 75;
    int width = 320;
    int height = 240;
    std::uint32_t restartInterval = 0;
    Table luminance{};
    Table chrominance{};
  };

  bool ReadTables(CByteReader& r, Picture& picture);
  void Rebuild(const Picture& picture);

  Picture last_;
  bool built_ = false;
  std::size_t headerLength_ = kHeaderLength;
  std::size_t dataOffset_ = kMainHeaderLength;
  std::array<std::uint8_t, kHeaderLengthWithRestart> header_{};

  // Tables computed for one Q below 128, kept so that an unchanged stream does not recompute.
  int computedQ_ = -1;
  Table computedLuminance_{};
  Table computedChrominance_{};

  // In-band tables by Q (128..254): a picture may send length 0 to mean "the tables last sent
  // with this Q". Q 255 tables are never remembered: they may change with every picture.
  static constexpr int kFirstInBandQ = 128;
  static constexpr int kInBandQCount = 127;
  std::array<Table, kInBandQCount> inBandLuminance_{};
  std::array<Table, kInBandQCount> inBandChrominance_{};
  std::bitset<kInBandQCount> inBandKnown_;
};
