#include "codec/jpeg_header.h"

#include <algorithm>

#include "codec/byte_reader.h"
#include "codec/zigzag.h"

namespace {

constexpr int kFirstRestartType = 64;
constexpr int kQ255 = 255;  // in-band tables that may change with every picture
constexpr std::uint8_t kSampling420 = 0x22;
constexpr std::uint8_t kSampling422 = 0x21;

// ITU-T T.81 tables K.1 and K.2, row order.
constexpr std::array<std::uint8_t, 64> kLuminanceBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<std::uint8_t, 64> kChrominanceBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU-T T.81 K.3 typical Huffman tables: 16 code-length counts, then the symbols.
constexpr std::array<std::uint8_t, 28> kDcLuminance = {
    0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,  //
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 28> kDcChrominance = {
    0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 178> kAcLuminance = {
    0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,    1,    0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
constexpr std::array<std::uint8_t, 178> kAcChrominance = {
    0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,    2,    0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

// Writes into a fixed buffer; the header forms are sized exactly, so an overrun is a bug and the
// write is dropped rather than made.
class HeaderWriter {
 public:
  explicit HeaderWriter(std::span<std::uint8_t> out) : out_(out) {}
  void Byte(std::uint8_t b) {
    if (n_ < out_.size()) {
      out_[n_++] = b;
    }
  }
  void Be16(std::uint32_t v) {
    Byte(static_cast<std::uint8_t>(v >> 8));
    Byte(static_cast<std::uint8_t>(v));
  }
  void Bytes(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      Byte(b);
    }
  }
  void Marker(std::uint8_t code) {
    Byte(0xFF);
    Byte(code);
  }
  std::size_t size() const { return n_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t n_ = 0;
};

void WriteQuantTable(HeaderWriter& w, std::uint8_t id, const CJpegHeaderBuilder::Table& table) {
  w.Marker(0xDB);  // DQT
  w.Be16(2 + 1 + 64);
  w.Byte(id);  // 8-bit entries, destination id
  w.Bytes(table);
}

void WriteHuffmanTable(HeaderWriter& w, std::uint8_t classAndId,
                       std::span<const std::uint8_t> table) {
  w.Marker(0xC4);  // DHT
  w.Be16(static_cast<std::uint32_t>(2 + 1 + table.size()));
  w.Byte(classAndId);
  w.Bytes(table);
}

}  // namespace

CJpegHeaderBuilder::CJpegHeaderBuilder() {
  // The header of the initial parameters, so that HeaderLength and the bytes agree even before
  // the first picture.
  MakeTables(last_.q, last_.luminance, last_.chrominance);
  Rebuild(last_);
}

void CJpegHeaderBuilder::Reset() {
  built_ = false;
  inBandKnown_.reset();
}

void CJpegHeaderBuilder::MakeTables(int q, Table& luminance, Table& chrominance) {
  q = std::clamp(q, 1, 99);
  const int factor = q < 50 ? 5000 / q : 200 - 2 * q;
  for (std::size_t i = 0; i < kTableLength; ++i) {
    const std::size_t at = vantrel::kZigzag8x8[i];
    luminance[i] =
        static_cast<std::uint8_t>(std::clamp((kLuminanceBase[at] * factor + 50) / 100, 1, 255));
    chrominance[i] =
        static_cast<std::uint8_t>(std::clamp((kChrominanceBase[at] * factor + 50) / 100, 1, 255));
  }
}

bool ReadJpegMainHeader(CByteReader& r, JpegMainHeader& header) {
  r.Skip(1);  // type-specific
  header.fragmentOffset = r.U24();
  header.type = r.U8();
  header.q = r.U8();
  header.width = r.U8() * 8;
  header.height = r.U8() * 8;
  return r.ok();
}

// Fills the picture's tables from its Q or from the quantisation table header that `r` stands
// at. False when the picture's tables cannot be known.
bool CJpegHeaderBuilder::ReadTables(CByteReader& r, Picture& picture) {
  if (picture.q < kFirstInBandQ) {
    if (computedQ_ != picture.q) {
      MakeTables(picture.q, computedLuminance_, computedChrominance_);
      computedQ_ = picture.q;
    }
    picture.luminance = computedLuminance_;
    picture.chrominance = computedChrominance_;
    return true;
  }
  r.Skip(1);  // must be zero
  const std::uint8_t precision = r.U8();
  const std::size_t length = r.U16();
  const auto tables = r.Take(length);
  if (!r.ok()) {
    return false;
  }
  const std::size_t slot = static_cast<std::size_t>(picture.q - kFirstInBandQ);
  if (length == 0) {
    // The tables last sent with this Q; Q 255 has none to fall back on.
    if (picture.q == kQ255 || !inBandKnown_[slot]) {
      return false;
    }
    picture.luminance = inBandLuminance_[slot];
    picture.chrominance = inBandChrominance_[slot];
    return true;
  }
  // 16-bit entries have no place in a baseline header; lengths other than one or two 8-bit
  // tables cannot be split into tables.
  if (precision != 0 || (length != kTableLength && length < 2 * kTableLength)) {
    return false;
  }
  std::copy_n(tables.begin(), kTableLength, picture.luminance.begin());
  // A single table serves every component.
  const auto second = length == kTableLength ? tables : tables.subspan(kTableLength);
  std::copy_n(second.begin(), kTableLength, picture.chrominance.begin());
  if (picture.q != kQ255) {
    inBandLuminance_[slot] = picture.luminance;
    inBandChrominance_[slot] = picture.chrominance;
    inBandKnown_[slot] = true;
  }
  return true;
}

const std::uint8_t* CJpegHeaderBuilder::BuildHeader(std::span<const std::uint8_t> payload) {
  CByteReader r(payload);
  JpegMainHeader main;
  if (!ReadJpegMainHeader(r, main)) {
    return nullptr;
  }
  Picture picture;
  picture.type = main.type;
  picture.q = main.q;
  picture.width = main.width;
  picture.height = main.height;
  if (picture.type >= kFirstRestartType) {
    picture.restartInterval = r.U16();
    r.Skip(2);  // first and last bits, restart count
    if (!r.ok()) {
      return nullptr;
    }
  }
  if (!ReadTables(r, picture)) {
    return nullptr;
  }
  // Comparing the tables too keeps the cache right for Q 255, whose tables may change with
  // every picture, without giving up the cache when they do not.
  const bool same = built_ && picture.type == last_.type && picture.q == last_.q &&
                    picture.width == last_.width && picture.height == last_.height &&
                    picture.restartInterval == last_.restartInterval &&
                    picture.luminance == last_.luminance &&
                    picture.chrominance == last_.chrominance;
  if (!same) {
    Rebuild(picture);
    last_ = picture;
    built_ = true;
  }
  dataOffset_ = r.Position();
  return header_.data();
}

void CJpegHeaderBuilder::Rebuild(const Picture& picture) {
  const bool restart = picture.type >= kFirstRestartType;
  HeaderWriter w(header_);
  w.Marker(0xD8);  // SOI
  w.Marker(0xE0);  // APP0 "JFIF": version 1.01, no density units, density 1x1, no thumbnail
  w.Be16(16);
  w.Bytes(std::array<std::uint8_t, 5>{'J', 'F', 'I', 'F', 0});
  w.Be16(0x0101);
  w.Byte(0);
  w.Be16(1);
  w.Be16(1);
  w.Be16(0);
  WriteQuantTable(w, 0, picture.luminance);
  WriteQuantTable(w, 1, picture.chrominance);
  w.Marker(0xC0);  // SOF0, baseline
  w.Be16(17);
  w.Byte(8);  // sample precision
  w.Be16(static_cast<std::uint32_t>(picture.height));
  w.Be16(static_cast<std::uint32_t>(picture.width));
  w.Byte(3);  // components: id, sampling, quantisation table
  // Odd types are 4:2:0, even types 4:2:2 (luminance twice as wide as chrominance).
  w.Bytes(std::array<std::uint8_t, 9>{1, (picture.type & 1) ? kSampling420 : kSampling422, 0,
                                      2, 0x11, 1, 3, 0x11, 1});
  WriteHuffmanTable(w, 0x00, kDcLuminance);
  WriteHuffmanTable(w, 0x10, kAcLuminance);
  WriteHuffmanTable(w, 0x01, kDcChrominance);
  WriteHuffmanTable(w, 0x11, kAcChrominance);
  if (restart) {
    w.Marker(0xDD);  // DRI
    w.Be16(4);
    w.Be16(picture.restartInterval);
  }
  w.Marker(0xDA);  // SOS: component 1 with tables 0/0, 2 and 3 with 1/1, spectral 0-63
  w.Bytes(std::array<std::uint8_t, 12>{0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11,
                                       0x00, 0x3F, 0x00});
  headerLength_ = w.size();
}
