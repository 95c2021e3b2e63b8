// Bit reader, H.264 sequence parameter set and MPEG-4 video object layer readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/h264_sps.h"
#include "codec/h265_sps.h"
#include "codec/mpeg4_vol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes fields most significant bit first; pads the last byte with zero bits.
class BitWriter {
 public:
  void Bits(unsigned n, std::uint64_t value) {
    for (unsigned i = n; i-- > 0;) {
      bits_.push_back(((value >> i) & 1) != 0);
    }
  }
  void Ue(std::uint64_t value) {
    const std::uint64_t v = value + 1;
    unsigned n = 0;
    while ((v >> (n + 1)) != 0) {
      ++n;
    }
    Bits(n, 0);
    Bits(n + 1, v);
  }
  std::size_t BitCount() const { return bits_.size(); }
  Bytes Take() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) {
        out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      }
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// ---------------------------------------------------------------------------------------------
// Bit reader

TEST(BitReader, ExpGolombValues) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t ue;
  };
  const Case cases[] = {
      {"one bit is zero", {0x80}, 0},
      {"010 is one", {0x40}, 1},
      {"011 is two", {0x60}, 2},
      {"00100 is three", {0x20}, 3},
      {"0001000 is seven", {0x10}, 7},
      {"31 zeros", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x7FFFFFFF},
      {"32 zeros, largest value", {0, 0, 0, 0, 0x80, 0, 0, 0, 0}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    CBitReader reader(c.bytes);
    EXPECT_EQ(reader.ReadUe(), c.ue) << c.name;
    EXPECT_TRUE(reader.ok()) << c.name;
  }
}

TEST(BitReader, SignedExpGolombMapsOddPositiveEvenNegative) {
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -2}, {255, 128}, {256, -128}};
  for (const auto& [k, expected] : cases) {
    BitWriter w;
    w.Ue(k);
    const Bytes bytes = w.Take();
    CBitReader reader(bytes);
    EXPECT_EQ(reader.ReadSe(), expected) << "k=" << k;
    EXPECT_TRUE(reader.ok());
  }
}

TEST(BitReader, FailureIsStickyAndNeverPassesTheEnd) {
  struct Case {
    const char* name;
    Bytes bytes;
    void (*read)(CBitReader&);
  };
  const Case cases[] = {
      {"fixed field past the end", {0xFF}, [](CBitReader& r) { r.ReadBits(9); }},
      {"skip past the end", {0xFF, 0xFF}, [](CBitReader& r) { r.Skip(17); }},
      {"ue without its one bit", {0x00, 0x00}, [](CBitReader& r) { r.ReadUe(); }},
      {"ue whose value bits are cut", {0x01}, [](CBitReader& r) { r.ReadUe(); }},
      {"33 leading zeros", {0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0}, [](CBitReader& r) { r.ReadUe(); }},
      {"se of 2^32-1 does not fit", {0, 0, 0, 0, 0x80, 0, 0, 0, 0},
       [](CBitReader& r) { r.ReadSe(); }},
      {"empty data", {}, [](CBitReader& r) { r.ReadFlag(); }},
  };
  for (const Case& c : cases) {
    CBitReader reader(c.bytes);
    c.read(reader);
    EXPECT_FALSE(reader.ok()) << c.name;
    EXPECT_EQ(reader.BitsLeft(), 0u) << c.name;
    EXPECT_EQ(reader.ReadBits(1), 0u) << c.name;
    EXPECT_EQ(reader.ReadUe(), 0u) << c.name;
    EXPECT_FALSE(reader.ok()) << c.name;
  }
}

TEST(BitReader, FixedFieldsAlignmentAndExactEnd) {
  const Bytes bytes = {0xA5, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78};
  CBitReader reader(bytes);
  EXPECT_EQ(reader.ReadBits(3), 0x5u);   // 101
  EXPECT_EQ(reader.ReadBits(0), 0u);
  reader.AlignToByte();
  EXPECT_EQ(reader.BitPosition(), 8u);
  reader.AlignToByte();  // already aligned
  EXPECT_EQ(reader.BitPosition(), 8u);
  EXPECT_EQ(reader.ReadBits(12), 0x0FFu);
  EXPECT_EQ(reader.ReadBits(4), 0x0u);
  EXPECT_EQ(reader.ReadBits(32), 0x12345678u);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(reader.BitsLeft(), 0u);
  reader.ReadFlag();
  EXPECT_FALSE(reader.ok());
}

// ---------------------------------------------------------------------------------------------
// H.264 sequence parameter sets
//
// Encoder-made sets: ffmpeg -f lavfi -i testsrc=size=WxH:rate=25 -frames 1 -pix_fmt yuv420p
// -c:v libx264 [options] -bsf:v h264_mp4toannexb out.h264, SPS NAL unit cut out of the byte
// stream (header byte 0x67 first, as in the RTP payload). Hand-made sets were written with a
// bit writer and checked field by field with ffmpeg -bsf:v trace_headers.

// 1920x1080, -profile:v baseline (constrained baseline, 68 map units, cropped by 8 lines).
const Bytes kSpsBaseline1080 = {0x67, 0x42, 0xc0, 0x28, 0xd9, 0x00, 0x78, 0x02, 0x27,
                                0xe5, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00,
                                0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc9, 0x20};
// 704x480, default (High) profile.
const Bytes kSpsHigh704x480 = {0x67, 0x64, 0x00, 0x1e, 0xac, 0xd9, 0x40, 0xb0, 0x3d,
                               0xb0, 0x11, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00,
                               0x03, 0x00, 0x32, 0x0f, 0x16, 0x2d, 0x96};
// 720x576, -x264-params interlaced=1: frame_mbs_only_flag 0, pic_height_in_map_units_minus1 17.
const Bytes kSpsInterlaced576 = {0x67, 0x64, 0x00, 0x1e, 0xac, 0xd9, 0x40, 0xb4,
                                 0x24, 0xd8, 0x08, 0x80, 0x00, 0x00, 0x03, 0x00,
                                 0x80, 0x00, 0x00, 0x19, 0x0f, 0x8a, 0x14, 0xcb};
// 98x58, High: coded as 7x4 macroblocks, cropped to 98x58.
const Bytes kSpsOdd98x58 = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x47, 0x27, 0x88,
                            0x93, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00,
                            0x00, 0x03, 0x03, 0x20, 0xf1, 0x22, 0x59, 0x60};
// Hand-made, High 1280x720 with seq_scaling_matrix_present_flag: list 0 explicit (16 deltas),
// list 1 use-default (delta -8), list 2 ends early (next 0 after three entries), list 6 (8x8)
// explicit with 64 deltas; the others absent.
const Bytes kSpsScaling720 = {
    0x67, 0x64, 0x00, 0x1f, 0xad, 0x91, 0x24, 0x92, 0x49, 0x24, 0x92, 0x50, 0x8c, 0x40, 0x80,
    0x42, 0x21, 0x0f, 0xfc, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7,
    0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7,
    0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0xda, 0x01, 0x40, 0x16, 0xe4};
// Hand-made, High 4:4:4 (profile 244, chroma_format_idc 3) 352x288: twelve list flags, lists
// 0, 6, 9 (explicit) and 11 (use-default) present.
const Bytes kSpsScaling444 = {
    0x67, 0xf4, 0x00, 0x0d, 0x91, 0xb2, 0x24, 0x92, 0x49, 0x24, 0x92, 0x48, 0x10, 0x87, 0xfe,
    0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce,
    0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce,
    0x73, 0x9c, 0xe7, 0x21, 0x0f, 0xfc, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73,
    0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x73,
    0x9c, 0xe7, 0x39, 0xce, 0x73, 0x9c, 0xe7, 0x39, 0xce, 0x84, 0x76, 0x81, 0x60, 0x96, 0x40};
// Hand-made, Main 1920x1080, pic_order_cnt_type 1 with offsets of 2^15 and more: the long
// Golomb codes put an emulation-prevention byte (00 00 03) before the picture size; read as
// data, it would give 160x3840.
const Bytes kSpsEscapedBeforeSize = {0x67, 0x4d, 0x00, 0x28, 0xd0, 0x00, 0x01, 0x00, 0x00,
                                     0x80, 0x00, 0x20, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00,
                                     0x03, 0x02, 0x8a, 0x01, 0xe0, 0x08, 0x9f, 0x95};

struct SpsCase {
  const char* name;
  const Bytes* nal;  // with its header byte
  int width;
  int height;
};

const SpsCase kSpsCases[] = {
    {"Baseline1080CodedHeight", &kSpsBaseline1080, 1920, 1088},
    {"High704x480", &kSpsHigh704x480, 704, 480},
    {"InterlacedMapUnitsArePairs", &kSpsInterlaced576, 720, 576},
    {"OddSizeGivesWholeMacroblocks", &kSpsOdd98x58, 112, 64},
    {"HighWithScalingMatrix", &kSpsScaling720, 1280, 720},
    {"High444TwelveScalingLists", &kSpsScaling444, 352, 288},
    {"EmulationPreventionBeforeSize", &kSpsEscapedBeforeSize, 1920, 1088},
};

std::span<const std::uint8_t> AfterNalHeader(const Bytes& nal) {
  return std::span<const std::uint8_t>(nal).subspan(1);
}

TEST(H264Sps, PictureSizeOfEncoderStreams) {
  for (const SpsCase& c : kSpsCases) {
    vantrel::H264_SCALING_LISTS scratch{};
    int width = -1;
    int height = -1;
    EXPECT_EQ(vantrel::ParseH264Sps(AfterNalHeader(*c.nal), scratch, &width, &height), 1)
        << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

TEST(H264Sps, ScalingListsLandInTheScratchArea) {
  vantrel::H264_SCALING_LISTS scratch{};
  int width = 0;
  int height = 0;
  ASSERT_EQ(vantrel::ParseH264Sps(AfterNalHeader(kSpsScaling720), scratch, &width, &height), 1);
  // List 0: 8+2 = 10, then +1 for each further entry in zig-zag order (raster 0, 1, 4, 8...).
  EXPECT_EQ(scratch.list4x4[0][0], 10);
  EXPECT_EQ(scratch.list4x4[0][1], 11);
  EXPECT_EQ(scratch.list4x4[0][4], 12);
  EXPECT_EQ(scratch.list4x4[0][15], 25);
  EXPECT_EQ(scratch.useDefault[0], 0);
  // List 1: a first delta of -8 makes next 0, which asks for the default list.
  EXPECT_EQ(scratch.useDefault[1], 1);
  // List 2: 12, 16, then next 0 repeats 16 to the end.
  EXPECT_EQ(scratch.list4x4[2][0], 12);
  EXPECT_EQ(scratch.list4x4[2][1], 16);
  EXPECT_EQ(scratch.list4x4[2][15], 16);
  // List 6 is the first 8x8 list: 16 for eleven entries, then -3 each (mod 256).
  EXPECT_EQ(scratch.list8x8[0][0], 16);
  EXPECT_EQ(scratch.list8x8[0][32], 16);  // scan entry 10
  EXPECT_EQ(scratch.list8x8[0][25], 13);  // scan entry 11
}

TEST(H264Sps, TruncatedSetsWriteNothing) {
  for (const SpsCase& c : kSpsCases) {
    const auto full = AfterNalHeader(*c.nal);
    bool succeededBefore = false;
    for (std::size_t n = 0; n < full.size(); ++n) {
      // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      vantrel::H264_SCALING_LISTS scratch{};
      int width = -1;
      int height = -1;
      const int result = vantrel::ParseH264Sps(cut, scratch, &width, &height);
      if (result == 0) {
        EXPECT_FALSE(succeededBefore) << c.name << " cut to " << n;
        EXPECT_EQ(width, -1) << c.name << " cut to " << n;
        EXPECT_EQ(height, -1) << c.name << " cut to " << n;
      } else {
        // Cut after the size fields (inside the VUI): the size is already known.
        succeededBefore = true;
        EXPECT_EQ(width, c.width) << c.name << " cut to " << n;
        EXPECT_EQ(height, c.height) << c.name << " cut to " << n;
      }
    }
  }
}

// A baseline set written field by field: profile, level, ids, picture order count type 1 with
// `cycle` offsets, then the size fields.
struct HandMadeSps {
  std::uint64_t cycle = 0;
  std::uint64_t widthMbsMinus1 = 19;
  std::uint64_t heightMinus1 = 14;
  bool frameMbsOnly = true;

  Bytes Make() const {
    BitWriter w;
    w.Bits(8, 66);  // profile_idc: baseline
    w.Bits(8, 0);   // constraint flags
    w.Bits(8, 30);  // level_idc
    w.Ue(0);        // seq_parameter_set_id
    w.Ue(0);        // log2_max_frame_num_minus4
    w.Ue(1);        // pic_order_cnt_type
    w.Bits(1, 0);   // delta_pic_order_always_zero_flag
    w.Ue(0);        // offset_for_non_ref_pic
    w.Ue(0);        // offset_for_top_to_bottom_field
    w.Ue(cycle);
    for (std::uint64_t i = 0; i < cycle; ++i) {
      w.Ue(0);
    }
    w.Ue(1);       // max_num_ref_frames
    w.Bits(1, 0);  // gaps_in_frame_num_value_allowed_flag
    w.Ue(widthMbsMinus1);
    w.Ue(heightMinus1);
    w.Bits(1, frameMbsOnly ? 1 : 0);
    w.Bits(8, 0xC0);  // direct_8x8, no cropping, no VUI, stop bit... enough trailing bits
    return w.Take();
  }
};

TEST(H264Sps, HandMadeSizesAndLimits) {
  struct Case {
    const char* name;
    HandMadeSps sps;
    int result;
    int width;
    int height;
  };
  const Case cases[] = {
      {"Cif", {}, 1, 320, 240},
      {"FieldsHalfHeightMapUnits", {.heightMinus1 = 17, .frameMbsOnly = false}, 1, 320, 576},
      {"PocCycleOf255", {.cycle = 255}, 1, 320, 240},
      {"PocCycleOver255", {.cycle = 256}, 0, -1, -1},
      {"LargestWidth", {.widthMbsMinus1 = 1023}, 1, 16384, 240},
      {"WidthBeyondAnyLevel", {.widthMbsMinus1 = 1024}, 0, -1, -1},
      {"HeightBeyondAnyLevel", {.heightMinus1 = 512, .frameMbsOnly = false}, 0, -1, -1},
      {"WidthWouldOverflow", {.widthMbsMinus1 = 0xFFFFFFFE}, 0, -1, -1},
  };
  for (const Case& c : cases) {
    const Bytes bytes = c.sps.Make();
    vantrel::H264_SCALING_LISTS scratch{};
    int width = -1;
    int height = -1;
    EXPECT_EQ(vantrel::ParseH264Sps(bytes, scratch, &width, &height), c.result) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

TEST(H264Sps, OutputsMayBeAbsent) {
  vantrel::H264_SCALING_LISTS scratch{};
  EXPECT_EQ(vantrel::ParseH264Sps(AfterNalHeader(kSpsHigh704x480), scratch, nullptr, nullptr), 1);
}

// ---------------------------------------------------------------------------------------------
// MPEG-4 video object layer and VOP type
//
// Encoder-made configuration headers: ffmpeg -f lavfi -i testsrc=size=WxH:rate=R -frames 1
// -c:v mpeg4 -f m4v out.m4v, bytes up to and including the first VOP start code and two bytes
// of it: visual object sequence (B0), visual object (B5), video object (00), video object
// layer (20), user data "Lavc59.37.100" (B2), group of VOPs (B3), VOP (B6).

// 352x288 at 25 frames per second: resolution 25, no fixed rate.
const Bytes kVolCif = {0x00, 0x00, 0x01, 0xb0, 0x01, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13, 0x00,
                       0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x8d, 0x88, 0x00,
                       0xcd, 0x0b, 0x04, 0x24, 0x14, 0x43, 0x00, 0x00, 0x01, 0xb2, 0x4c, 0x61,
                       0x76, 0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x00,
                       0x00, 0x01, 0xb3, 0x00, 0x10, 0x07, 0x00, 0x00, 0x01, 0xb6, 0x10, 0x60};
// 1920x1080 at 25: MPEG-4 Visual carries the exact size, no macroblock rounding.
const Bytes kVolHd = {0x00, 0x00, 0x01, 0xb0, 0x01, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13, 0x00,
                      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x8d, 0x88, 0x00,
                      0xcd, 0x3c, 0x04, 0x87, 0x14, 0x43, 0x00, 0x00, 0x01, 0xb2, 0x4c, 0x61,
                      0x76, 0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x00,
                      0x00, 0x01, 0xb3, 0x00, 0x10, 0x07, 0x00, 0x00, 0x01, 0xb6, 0x10, 0x60};
// 176x144 at 30000/1001: resolution 30000.
const Bytes kVolNtsc = {0x00, 0x00, 0x01, 0xb0, 0x01, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13, 0x00,
                        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x8d, 0x8b, 0xa9,
                        0x85, 0x05, 0x84, 0x12, 0x14, 0x43, 0x00, 0x00, 0x01, 0xb2, 0x4c, 0x61,
                        0x76, 0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x00,
                        0x00, 0x01, 0xb3, 0x00, 0x10, 0x07, 0x00, 0x00, 0x01, 0xb6, 0x10, 0x00};
// 98x58 at 25.
const Bytes kVolOdd = {0x00, 0x00, 0x01, 0xb0, 0x01, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13, 0x00,
                       0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x8d, 0x88, 0x00,
                       0xcd, 0x03, 0x14, 0x07, 0x54, 0x43, 0x00, 0x00, 0x01, 0xb2, 0x4c, 0x61,
                       0x76, 0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x00,
                       0x00, 0x01, 0xb3, 0x00, 0x10, 0x07, 0x00, 0x00, 0x01, 0xb6, 0x10, 0x60};

constexpr std::size_t kVolStart = 15;  // offset of 00 00 01 20 in the encoder headers

struct VolResult {
  int result = -1;
  int resolution = -1;
  int increment = -1;
  int width = -1;
  int height = -1;
  bool operator==(const VolResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const VolResult& r) {
  return os << "{" << r.result << ", res " << r.resolution << ", inc " << r.increment << ", "
            << r.width << "x" << r.height << "}";
}

VolResult ReadVol(std::span<const std::uint8_t> data) {
  VolResult r;
  r.result = vantrel::ParseMpeg4Vol(data, &r.resolution, &r.increment, &r.width, &r.height);
  return r;
}

TEST(Mpeg4Vol, EncoderHeaders) {
  struct Case {
    const char* name;
    const Bytes* bytes;
    VolResult expected;
  };
  const Case cases[] = {
      {"Cif25", &kVolCif, {0, 25, 0, 352, 288}},
      {"Hd1080ExactSize", &kVolHd, {0, 25, 0, 1920, 1080}},
      {"Ntsc30000", &kVolNtsc, {0, 30000, 0, 176, 144}},
      {"OddSize", &kVolOdd, {0, 25, 0, 98, 58}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadVol(*c.bytes), c.expected) << c.name;
    // The layer alone, without the configuration headers in front, reads the same.
    EXPECT_EQ(ReadVol(std::span<const std::uint8_t>(*c.bytes).subspan(kVolStart)), c.expected)
        << c.name;
  }
}

// A video object layer written field by field, followed by a VOP start code.
struct HandMadeVol {
  bool objectLayerId = false;
  unsigned verid = 1;
  unsigned aspect = 1;
  bool controlParameters = false;
  bool vbv = false;
  unsigned shape = 0;
  unsigned resolution = 25;
  bool fixedRate = false;
  unsigned incrementBits = 0;
  unsigned increment = 0;
  unsigned width = 640;
  unsigned height = 480;

  Bytes Make() const {
    BitWriter w;
    w.Bits(32, 0x00000120);
    w.Bits(1, 0);  // random_accessible_vol
    w.Bits(8, 1);  // video_object_type_indication: simple
    w.Bits(1, objectLayerId ? 1 : 0);
    if (objectLayerId) {
      w.Bits(4, verid);
      w.Bits(3, 1);
    }
    w.Bits(4, aspect);
    if (aspect == 15) {
      w.Bits(16, 0x0B0B);
    }
    w.Bits(1, controlParameters ? 1 : 0);
    if (controlParameters) {
      w.Bits(3, 0x3);
      w.Bits(1, vbv ? 1 : 0);
      if (vbv) {
        w.Bits(64, 0xFFFFFFFFFFFFFFFF);  // 79 bits of rates, sizes and markers
        w.Bits(15, 0x7FFF);
      }
    }
    w.Bits(2, shape);
    if (shape == 3 && verid != 1) {
      w.Bits(4, 0);
    }
    w.Bits(1, 1);
    w.Bits(16, resolution);
    w.Bits(1, 1);
    w.Bits(1, fixedRate ? 1 : 0);
    if (fixedRate) {
      w.Bits(incrementBits, increment);
    }
    if (shape == 0) {
      w.Bits(1, 1);
      w.Bits(13, width);
      w.Bits(1, 1);
      w.Bits(13, height);
      w.Bits(1, 1);
    }
    Bytes bytes = w.Take();
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10};
    bytes.insert(bytes.end(), vop.begin(), vop.end());
    return bytes;
  }
};

TEST(Mpeg4Vol, HandMadeLayers) {
  struct Case {
    const char* name;
    HandMadeVol vol;
    VolResult expected;
  };
  const Case cases[] = {
      {"Resolution30FixedIncrementIn5Bits",
       {.resolution = 30, .fixedRate = true, .incrementBits = 5, .increment = 17},
       {0, 30, 17, 640, 480}},
      {"Resolution32FixedIncrementIn5Bits",
       {.resolution = 32, .fixedRate = true, .incrementBits = 5, .increment = 31},
       {0, 32, 31, 640, 480}},
      {"Resolution1FixedIncrementIn1Bit",
       {.resolution = 1, .fixedRate = true, .incrementBits = 1, .increment = 1},
       {0, 1, 1, 640, 480}},
      {"Resolution65535In16Bits",
       {.resolution = 65535, .fixedRate = true, .incrementBits = 16, .increment = 1001},
       {0, 65535, 1001, 640, 480}},
      {"ExtendedParAndVbvParameters",
       {.aspect = 15, .controlParameters = true, .vbv = true, .width = 1280, .height = 720},
       {0, 25, 0, 1280, 720}},
      {"ObjectLayerIdentifier", {.objectLayerId = true, .verid = 2}, {0, 25, 0, 640, 480}},
      {"BinaryShapeHasNoSize", {.shape = 1}, {0, 25, 0, 0, 0}},
      {"GrayscaleVerid2SkipsExtension",
       {.objectLayerId = true, .verid = 2, .shape = 3, .resolution = 30},
       {0, 30, 0, 0, 0}},
      {"LargestSize", {.width = 8191, .height = 8191}, {0, 25, 0, 8191, 8191}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadVol(c.vol.Make()), c.expected) << c.name;
  }
}

TEST(Mpeg4Vol, NoCompleteLayerWritesNothing) {
  Bytes layerCutByStartCode = HandMadeVol{}.Make();
  layerCutByStartCode.resize(8);  // start code and 4 header bytes, then a new start code
  layerCutByStartCode.insert(layerCutByStartCode.end(), {0x00, 0x00, 0x01, 0xB6, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"Empty", {}},
      {"NoLayerStartCode", {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB6, 0x10}},
      {"VideoObjectStartCodeIsNotALayer", {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"LayerStartCodeInLastBytes", {0xFF, 0x00, 0x00, 0x01, 0x20}},
      {"NextStartCodeInsideTheHeader", layerCutByStartCode},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadVol(c.bytes), VolResult{}) << c.name;
  }
}

TEST(Mpeg4Vol, TruncatedLayersWriteNothing) {
  for (const Bytes* full : {&kVolCif, &kVolHd, &kVolNtsc, &kVolOdd}) {
    const VolResult expected = ReadVol(*full);
    // Every cut before the end of the layer header fails; every cut after it reads the layer.
    std::size_t firstComplete = 0;
    for (std::size_t n = 0; n <= full->size(); ++n) {
      // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
      const Bytes cut(full->begin(), full->begin() + static_cast<std::ptrdiff_t>(n));
      const VolResult got = ReadVol(cut);
      if (firstComplete == 0 && got.result == 0) {
        firstComplete = n;
      }
      EXPECT_EQ(got, firstComplete == 0 ? VolResult{} : expected) << "cut to " << n;
    }
    EXPECT_GT(firstComplete, kVolStart + 4 + 8);  // at least 65 header bits
  }
}

TEST(Mpeg4Vop, CodingType) {
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
    int type;
  };
  const Case cases[] = {
      {"IntraFromEncoder", Bytes(kVolCif.begin() + 54, kVolCif.end()), 1, 0},
      // Second picture of the 352x288 encoder stream.
      {"PredictedFromEncoder", {0x00, 0x00, 0x01, 0xb6, 0x50, 0xf0, 0x23, 0xf0}, 1, 1},
      {"Bidirectional", {0x00, 0x00, 0x01, 0xB6, 0x80}, 1, 2},
      {"Sprite", {0x00, 0x00, 0x01, 0xB6, 0xC0}, 1, 3},
      {"AfterConfigurationHeaders", kVolCif, 1, 0},
      {"StartCodeInLastFourBytes", {0x12, 0x00, 0x00, 0x01, 0xB6}, 0, -1},
      {"PrefixCutAtTheEnd", {0x00, 0x00, 0x01}, 0, -1},
      {"NoVop", {0x00, 0x00, 0x01, 0xB3, 0x40}, 0, -1},
      {"Empty", {}, 0, -1},
  };
  for (const Case& c : cases) {
    int type = -1;
    EXPECT_EQ(vantrel::FindVopType(c.bytes, &type), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// H.265 sequence parameter sets
//
// Encoder-made sets: ffmpeg -f lavfi -i testsrc=size=WxH:rate=25 -frames 3 -pix_fmt P
// -c:v libx265 -f hevc out.h265, SPS NAL unit (header 0x42 0x01) cut out of the byte stream.
// Hand-made sets were written with a bit writer and checked field by field with ffmpeg
// -bsf:v trace_headers.

// 1920x1080 4:2:0 (1080 is a whole number of 8-line coding blocks: no window).
const Bytes kH265Sps1080 = {
    0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x03, 0x00, 0x78, 0xa0, 0x03, 0xc0, 0x80, 0x10, 0xe5, 0x96, 0x56, 0x69, 0x24,
    0xca, 0xf0, 0x16, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0c, 0x84};
// 702x470 4:2:0: coded as 704x472, the conformance window takes one chroma column and row.
const Bytes kH265Sps702x470 = {
    0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x03, 0x00, 0x5a, 0xa0, 0x05, 0x82, 0x01, 0xd9, 0xd5, 0x65, 0x95, 0x9a, 0x49, 0x32, 0xbc,
    0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};
// 702x470 4:2:2 (Main 4:2:2 10 profile): the window counts whole lines, two columns per unit.
const Bytes kH265Sps422 = {
    0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9d, 0x08, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x5a, 0xb0, 0x05, 0x82, 0x01, 0xd9, 0xd5, 0xe5, 0x95, 0x9a, 0x49, 0x32,
    0xbc, 0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};
// Hand-made, 1280x720 with sps_max_sub_layers_minus1 2: sub-layer 0 with profile and level,
// sub-layer 1 with a level only, then the reserved bits up to eight sub-layers.
const Bytes kH265SpsSubLayers = {
    0x42, 0x01, 0x05, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x03, 0x00, 0x5a, 0xd0, 0x00, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a, 0x5a, 0xa0, 0x02, 0x80, 0x80, 0x2d, 0x17};
// Hand-made, monochrome 100x100, window right 3 and bottom 5 in luma samples.
const Bytes kH265SpsMonochrome = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03,
                                  0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03,
                                  0x00, 0x5a, 0xc0, 0xca, 0x06, 0x5c, 0x93, 0x70};
// Hand-made, malformed: chroma_format_idc 4; a window as wide as the picture (64x64, left and
// right 16 chroma columns each); width 0; width 16392.
const Bytes kH265SpsChroma4 = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                               0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a, 0x94, 0x0c, 0xa0, 0x65,
                               0x70};
const Bytes kH265SpsWindowTooWide = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                                     0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a,
                                     0xa0, 0x20, 0x81, 0x06, 0x11, 0x08, 0xfc};
const Bytes kH265SpsWidth0 = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                              0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a, 0xa8, 0x10, 0x5c};
const Bytes kH265SpsTooWide = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                               0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a,
                               0xa0, 0x00, 0x20, 0x04, 0x81, 0x05, 0xc0};

struct H265SpsCase {
  const char* name;
  const Bytes* nal;  // with its two header bytes
  int result;
  int width;  // when read
  int height;
};

const H265SpsCase kH265SpsCases[] = {
    {"Main1080", &kH265Sps1080, 1, 1920, 1080},
    {"WindowCropsToTheShownSize", &kH265Sps702x470, 1, 702, 470},
    {"Chroma422WindowUnits", &kH265Sps422, 1, 702, 470},
    {"SubLayerProfilesAndLevelsSkipped", &kH265SpsSubLayers, 1, 1280, 720},
    {"MonochromeWindowInLumaSamples", &kH265SpsMonochrome, 1, 97, 95},
    {"ReservedChromaFormat", &kH265SpsChroma4, 0, 0, 0},
    {"WindowAsWideAsThePicture", &kH265SpsWindowTooWide, 0, 0, 0},
    {"ZeroWidth", &kH265SpsWidth0, 0, 0, 0},
    {"WiderThanTheBound", &kH265SpsTooWide, 0, 0, 0},
};

std::span<const std::uint8_t> AfterH265NalHeader(const Bytes& nal) {
  return std::span<const std::uint8_t>(nal).subspan(2);
}

TEST(H265Sps, PictureSizeOrRefusal) {
  for (const H265SpsCase& c : kH265SpsCases) {
    int width = -1;
    int height = -1;
    EXPECT_EQ(vantrel::ParseH265Sps(AfterH265NalHeader(*c.nal), &width, &height), c.result)
        << c.name;
    EXPECT_EQ(width, c.result ? c.width : -1) << c.name;
    EXPECT_EQ(height, c.result ? c.height : -1) << c.name;
  }
}

TEST(H265Sps, TruncatedSetsWriteNothing) {
  for (const H265SpsCase& c : kH265SpsCases) {
    if (c.result == 0) continue;
    const auto full = AfterH265NalHeader(*c.nal);
    bool succeededBefore = false;
    for (std::size_t n = 0; n < full.size(); ++n) {
      // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      int width = -1;
      int height = -1;
      if (vantrel::ParseH265Sps(cut, &width, &height) == 0) {
        EXPECT_FALSE(succeededBefore) << c.name << " cut to " << n;
        EXPECT_EQ(width, -1) << c.name << " cut to " << n;
      } else {
        // Cut after the size fields: the size is already known.
        succeededBefore = true;
        EXPECT_EQ(width, c.width) << c.name << " cut to " << n;
        EXPECT_EQ(height, c.height) << c.name << " cut to " << n;
      }
    }
  }
}

}  // namespace
