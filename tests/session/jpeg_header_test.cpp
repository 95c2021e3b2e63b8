// JFIF header rebuilt from RTP/JPEG first fragments.
//
// The header forms were checked once end to end: the scan data of a 320x240 4:2:0 picture made
// by ffmpeg (-c:v mjpeg -huffman default -pix_fmt yuvj420p), sent as a Q 255 payload with its
// tables in band, behind the rebuilt header decodes to the same pixels as the original file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "codec/jpeg_header.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Table = CJpegHeaderBuilder::Table;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Q 50 tables are the base tables of ITU-T T.81 K.1 / K.2 in zig-zag order.
const Bytes kQ50Luminance = {
    0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28,
    0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33,
    0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57,
    0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63};
const Bytes kQ50Chrominance = {
    0x11, 0x12, 0x12, 0x18, 0x15, 0x18, 0x2f, 0x1a, 0x1a, 0x2f, 0x63, 0x42, 0x38, 0x42, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63};

// The four typical Huffman tables of T.81 K.3, each: DHT marker, length, class/id, 16 counts,
// symbols.
const Bytes kHuffmanTables = {
    // DC luminance (class 0, id 0), 0x1F = 31 bytes
    0xff, 0xc4, 0x00, 0x1f, 0x00,
    0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
    // AC luminance (class 1, id 0), 0xB5 = 181 bytes
    0xff, 0xc4, 0x00, 0xb5, 0x10,
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d,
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
    0xf9, 0xfa,
    // DC chrominance (class 0, id 1)
    0xff, 0xc4, 0x00, 0x1f, 0x01,
    0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
    // AC chrominance (class 1, id 1)
    0xff, 0xc4, 0x00, 0xb5, 0x11,
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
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

// Header of type 1 (4:2:0), Q 50, 640x480, no restart markers.
const Bytes kGoldenType1Q50 = Concat({
    {0xff, 0xd8},                                // 0: start of image
    {0xff, 0xe0, 0x00, 0x10,                     // 2: APP0, length 16
     'J', 'F', 'I', 'F', 0x00,                   //    identifier
     0x01, 0x01,                                 //    version 1.01
     0x00,                                       //    no density units
     0x00, 0x01, 0x00, 0x01,                     //    density 1 x 1
     0x00, 0x00},                                //    no thumbnail
    {0xff, 0xdb, 0x00, 0x43, 0x00},              // 20: DQT, length 67, 8-bit table 0
    kQ50Luminance,                               // 25: luminance entries, zig-zag order
    {0xff, 0xdb, 0x00, 0x43, 0x01},              // 89: DQT, 8-bit table 1
    kQ50Chrominance,                             // 94: chrominance entries
    {0xff, 0xc0, 0x00, 0x11,                     // 158: SOF0 (baseline), length 17
     0x08,                                       //    8-bit samples
     0x01, 0xe0,                                 // 163: height 480
     0x02, 0x80,                                 // 165: width 640
     0x03,                                       //    three components
     0x01, 0x22, 0x00,                           // 168: Y, sampling 2x2 (offset 169), table 0
     0x02, 0x11, 0x01,                           //    Cb, 1x1, table 1
     0x03, 0x11, 0x01},                          //    Cr, 1x1, table 1
    kHuffmanTables,                              // 177..608
    {0xff, 0xda, 0x00, 0x0c, 0x03,               // 609: SOS, length 12, three components
     0x01, 0x00,                                 //    Y: DC 0 / AC 0
     0x02, 0x11,                                 //    Cb: DC 1 / AC 1
     0x03, 0x11,                                 //    Cr: DC 1 / AC 1
     0x00, 0x3f, 0x00},                          //    spectral 0-63, no approximation
});

// An RTP/JPEG first fragment: main header, optional restart header, optional table header and
// tables, then scan bytes.
struct Payload {
  std::uint8_t type = 1;
  std::uint8_t q = 50;
  std::uint8_t width8 = 80;   // 640
  std::uint8_t height8 = 60;  // 480
  std::uint16_t restartInterval = 0;
  bool tableHeader = false;
  std::uint8_t precision = 0;
  std::uint16_t tableLength = 0;
  Bytes tables{};
  Bytes scan = {0xAB, 0xCD};

  Bytes Make() const {
    Bytes p = {0x00, 0x00, 0x00, 0x00, type, q, width8, height8};  // type-specific, offset 0
    if (type >= 64) {
      p.insert(p.end(), {static_cast<std::uint8_t>(restartInterval >> 8),
                         static_cast<std::uint8_t>(restartInterval), 0xFF, 0xFF});
    }
    if (tableHeader) {
      p.insert(p.end(), {0x00, precision, static_cast<std::uint8_t>(tableLength >> 8),
                         static_cast<std::uint8_t>(tableLength)});
      p.insert(p.end(), tables.begin(), tables.end());
    }
    p.insert(p.end(), scan.begin(), scan.end());
    return p;
  }
};

Bytes Filled(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(first + i);
  }
  return b;
}

const Bytes kLumIn = Filled(64, 1);
const Bytes kChrIn = Filled(64, 101);

// In-band tables: Q >= 128 with a table header.
Payload InBand(std::uint8_t q, Bytes tables, std::uint16_t length) {
  Payload p;
  p.q = q;
  p.tableHeader = true;
  p.tableLength = length;
  p.tables = std::move(tables);
  return p;
}

struct Built {
  bool ok = false;
  Bytes header;
  std::size_t dataOffset = 0;
};

Built Build(CJpegHeaderBuilder& builder, const Bytes& payload) {
  // Exact-size heap copy: a read past the end shows under the sanitizers.
  const Bytes exact(payload);
  Built b;
  const std::uint8_t* header = builder.BuildHeader(exact);
  if (header != nullptr) {
    b.ok = true;
    b.header.assign(header, header + builder.HeaderLength());
    b.dataOffset = builder.DataOffset();
  }
  return b;
}

Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(JpegHeader, GoldenType1Q50) {
  ASSERT_EQ(kGoldenType1Q50.size(), CJpegHeaderBuilder::kHeaderLength);
  CJpegHeaderBuilder builder;
  const Built b = Build(builder, Payload{}.Make());
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.header, kGoldenType1Q50);
  EXPECT_EQ(b.dataOffset, 8u);
}

TEST(JpegHeader, FieldsPerPicture) {
  struct Case {
    const char* name;
    Payload payload;
    std::size_t length;
    std::size_t dataOffset;
    std::uint8_t sampling;
    int width;
    int height;
  };
  const Case cases[] = {
      {"Type1Is420", {}, 623, 8, 0x22, 640, 480},
      {"Type0Is422", {.type = 0}, 623, 8, 0x21, 640, 480},
      {"Type65WithRestart", {.type = 65, .restartInterval = 10}, 629, 12, 0x22, 640, 480},
      {"Type64WithRestart", {.type = 64, .restartInterval = 300}, 629, 12, 0x21, 640, 480},
      {"OtherTypeByLowBit", {.type = 3}, 623, 8, 0x22, 640, 480},
      {"LargestSize", {.width8 = 255, .height8 = 255}, 623, 8, 0x22, 2040, 2040},
      {"InBandTables", InBand(200, Concat({kLumIn, kChrIn}), 128), 623, 140, 0x22, 640, 480},
      {"OneInBandTable", InBand(200, kLumIn, 64), 623, 76, 0x22, 640, 480},
      {"ThreeInBandTablesFirstTwoUsed", InBand(200, Filled(192, 1), 192), 623, 204, 0x22, 640,
       480},
  };
  for (const Case& c : cases) {
    CJpegHeaderBuilder builder;
    const Built b = Build(builder, c.payload.Make());
    ASSERT_TRUE(b.ok) << c.name;
    EXPECT_EQ(b.header.size(), c.length) << c.name;
    EXPECT_EQ(b.dataOffset, c.dataOffset) << c.name;
    EXPECT_EQ(b.header[169], c.sampling) << c.name;
    EXPECT_EQ(b.header[163] << 8 | b.header[164], c.height) << c.name;
    EXPECT_EQ(b.header[165] << 8 | b.header[166], c.width) << c.name;
    const std::size_t sos = c.length - 14;
    EXPECT_EQ(Slice(b.header, sos, 2), (Bytes{0xFF, 0xDA})) << c.name;
    if (c.length == CJpegHeaderBuilder::kHeaderLengthWithRestart) {
      const std::uint16_t interval = c.payload.restartInterval;
      EXPECT_EQ(Slice(b.header, 609, 6),
                (Bytes{0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(interval >> 8),
                       static_cast<std::uint8_t>(interval)}))
          << c.name;
    }
  }
}

TEST(JpegHeader, InBandTablesGoIntoTheHeader) {
  CJpegHeaderBuilder builder;
  const Built two = Build(builder, InBand(200, Concat({kLumIn, kChrIn}), 128).Make());
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(Slice(two.header, 25, 64), kLumIn);
  EXPECT_EQ(Slice(two.header, 94, 64), kChrIn);

  // A single table serves every component.
  const Built one = Build(builder, InBand(201, kChrIn, 64).Make());
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(Slice(one.header, 25, 64), kChrIn);
  EXPECT_EQ(Slice(one.header, 94, 64), kChrIn);
}

TEST(JpegHeader, TablesOfAnEarlierPictureWithTheSameQ) {
  CJpegHeaderBuilder builder;
  // Length 0 before any tables for that Q: the picture cannot be decoded.
  EXPECT_FALSE(Build(builder, InBand(200, {}, 0).Make()).ok);

  ASSERT_TRUE(Build(builder, InBand(200, Concat({kLumIn, kChrIn}), 128).Make()).ok);
  ASSERT_TRUE(Build(builder, InBand(210, Concat({kChrIn, kLumIn}), 128).Make()).ok);
  const Built again = Build(builder, InBand(200, {}, 0).Make());
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.dataOffset, 12u);
  EXPECT_EQ(Slice(again.header, 25, 64), kLumIn);
  EXPECT_EQ(Slice(again.header, 94, 64), kChrIn);

  // Q 255 tables may change with every picture: never remembered, length 0 is refused.
  ASSERT_TRUE(Build(builder, InBand(255, Concat({kLumIn, kChrIn}), 128).Make()).ok);
  EXPECT_FALSE(Build(builder, InBand(255, {}, 0).Make()).ok);

  builder.Reset();  // a new session forgets the remembered tables
  EXPECT_FALSE(Build(builder, InBand(200, {}, 0).Make()).ok);
}

TEST(JpegHeader, Q255TablesChangeWithEveryPicture) {
  CJpegHeaderBuilder builder;
  const Built first = Build(builder, InBand(255, Concat({kLumIn, kChrIn}), 128).Make());
  const Built second = Build(builder, InBand(255, Concat({kChrIn, kLumIn}), 128).Make());
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_EQ(Slice(first.header, 25, 64), kLumIn);
  EXPECT_EQ(Slice(second.header, 25, 64), kChrIn);
  EXPECT_EQ(Slice(second.header, 94, 64), kLumIn);
}

TEST(JpegHeader, UnchangedPicturesReuseTheHeader) {
  CJpegHeaderBuilder builder;
  const Bytes payload = InBand(200, Concat({kLumIn, kChrIn}), 128).Make();
  const std::uint8_t* first = builder.BuildHeader(payload);
  ASSERT_NE(first, nullptr);
  const Bytes firstBytes(first, first + builder.HeaderLength());
  const std::uint8_t* second = builder.BuildHeader(payload);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Bytes(second, second + builder.HeaderLength()), firstBytes);

  // Type 1 to type 65 at the same size: the long form with size, sampling and tables kept.
  Payload restart = InBand(200, Concat({kLumIn, kChrIn}), 128);
  restart.type = 65;
  restart.restartInterval = 4;
  const Built switched = Build(builder, restart.Make());
  ASSERT_TRUE(switched.ok);
  EXPECT_EQ(switched.header.size(), 629u);
  EXPECT_EQ(switched.dataOffset, 12u + 132u);
  EXPECT_EQ(Slice(switched.header, 163, 4), (Bytes{0x01, 0xe0, 0x02, 0x80}));
  EXPECT_EQ(switched.header[169], 0x22);
  EXPECT_EQ(Slice(switched.header, 25, 64), kLumIn);

  // And back: the short form again, no stale restart segment.
  const Built back = Build(builder, Payload{}.Make());
  EXPECT_EQ(back.header, kGoldenType1Q50);
}

TEST(JpegHeader, RefusedPayloads) {
  Payload sixteenBit = InBand(200, Filled(256, 1), 256);
  sixteenBit.precision = 0x03;
  Bytes tablesCut = InBand(200, Concat({kLumIn, kChrIn}), 128).Make();
  tablesCut.resize(8 + 4 + 127);  // the table header announces one byte more than there is
  struct Case {
    const char* name;
    Bytes payload;
  };
  const Case cases[] = {
      {"Empty", {}},
      {"ShorterThanMainHeader", {0, 0, 0, 0, 1, 50, 80}},
      {"RestartHeaderCut", {0, 0, 0, 0, 65, 50, 80, 60, 0, 10, 0xFF}},
      {"TableHeaderCut", {0, 0, 0, 0, 1, 200, 80, 60, 0, 0, 0}},
      {"TablesLongerThanPayload", tablesCut},
      {"SixteenBitTables", sixteenBit.Make()},
      {"LengthNotWholeTables", InBand(200, Filled(100, 1), 100).Make()},
      {"Q255WithoutTables", InBand(255, {}, 0).Make()},
  };
  for (const Case& c : cases) {
    CJpegHeaderBuilder builder;
    ASSERT_TRUE(Build(builder, Payload{.type = 0, .q = 30}.Make()).ok);
    const Built before = Build(builder, Payload{.type = 0, .q = 30}.Make());
    EXPECT_FALSE(Build(builder, c.payload).ok) << c.name;
    // Nothing of the refused payload is kept.
    EXPECT_EQ(builder.DataOffset(), before.dataOffset) << c.name;
    EXPECT_EQ(builder.HeaderLength(), before.header.size()) << c.name;
    EXPECT_EQ(Build(builder, Payload{.type = 0, .q = 30}.Make()).header, before.header) << c.name;
  }
}

TEST(JpegHeader, EveryTruncationIsRefusedOrReadsWithinTheData) {
  Payload restartInBand = InBand(200, Concat({kLumIn, kChrIn}), 128);
  restartInBand.type = 65;
  for (const Bytes& full : {Payload{}.Make(), Payload{.type = 65}.Make(),
                            restartInBand.Make(), InBand(200, kLumIn, 64).Make()}) {
    const std::size_t headers = full.size() - 2;  // everything before the two scan bytes
    for (std::size_t n = 0; n < full.size(); ++n) {
      CJpegHeaderBuilder builder;
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      const Built b = Build(builder, cut);
      EXPECT_EQ(b.ok, n >= headers) << "cut to " << n;
      if (b.ok) {
        EXPECT_LE(b.dataOffset, n);
      }
    }
  }
}

TEST(JpegHeader, MakeTables) {
  struct Case {
    const char* name;
    int q;
    std::uint8_t lum0;  // base 16 at zig-zag 0
    std::uint8_t chr63;  // base 99 at zig-zag 63
  };
  const Case cases[] = {
      {"Q0LikeQ1", 0, 255, 255},     // factor 5000: every entry clamps to 255
      {"Q1", 1, 255, 255},
      {"Q25", 25, 32, 198},          // factor 200
      {"Q50", 50, 16, 99},           // factor 100: the base tables
      {"Q75", 75, 8, 50},            // factor 50: (99*50+50)/100 = 50
      {"Q99", 99, 1, 2},             // factor 2: (16*2+50)/100 = 0, raised to 1
      {"Q127LikeQ99", 127, 1, 2},
  };
  for (const Case& c : cases) {
    Table lum{};
    Table chr{};
    CJpegHeaderBuilder::MakeTables(c.q, lum, chr);
    EXPECT_EQ(lum[0], c.lum0) << c.name;
    EXPECT_EQ(chr[63], c.chr63) << c.name;
  }
  Table q0l{}, q0c{}, q1l{}, q1c{}, q50l{}, q50c{};
  CJpegHeaderBuilder::MakeTables(0, q0l, q0c);
  CJpegHeaderBuilder::MakeTables(1, q1l, q1c);
  CJpegHeaderBuilder::MakeTables(50, q50l, q50c);
  EXPECT_EQ(q0l, q1l);
  EXPECT_EQ(q0c, q1c);
  EXPECT_TRUE(std::equal(q50l.begin(), q50l.end(), kQ50Luminance.begin()));
  EXPECT_TRUE(std::equal(q50c.begin(), q50c.end(), kQ50Chrominance.begin()));
}

}  // namespace
