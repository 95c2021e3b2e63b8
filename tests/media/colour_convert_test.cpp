#include "media/colour_convert.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 4:2:0 picture whose planes are exactly as large as the picture, so that the sanitizer
// builds catch any read past a plane.
struct Picture {
  int width, height;
  Bytes y, u, v;

  Picture(int w, int h) : width(w), height(h) {
    y.resize(std::size_t(w) * h);
    u.resize(std::size_t(ChromaWidth()) * ((h + 1) / 2));
    v.resize(u.size());
  }
  int ChromaWidth() const { return (width + 1) / 2; }
  YuvPlanes Planes() const { return {y.data(), u.data(), v.data(), width, ChromaWidth()}; }

  static Picture Uniform(int w, int h, std::uint8_t Y, std::uint8_t U, std::uint8_t V) {
    Picture p(w, h);
    std::fill(p.y.begin(), p.y.end(), Y);
    std::fill(p.u.begin(), p.u.end(), U);
    std::fill(p.v.begin(), p.v.end(), V);
    return p;
  }
  static Picture Random(int w, int h, unsigned seed) {
    Picture p(w, h);
    std::mt19937 rng(seed);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
    return p;
  }
};

constexpr std::uint8_t kUntouched = 0xA5;

Bytes Convert(ConversionPath path, const Picture& pic, unsigned layout, int stride = 0) {
  if (stride == 0) stride = pic.width * BytesPerPixel(layout);
  Bytes out(std::size_t(stride) * pic.height, kUntouched);
  ConvertPictureUsing(path, pic.Planes(), out.data(), stride, pic.width, pic.height, layout);
  return out;
}

std::vector<ConversionPath> FastPaths() {
  std::vector<ConversionPath> paths;
  for (auto p : {ConversionPath::kSse2, ConversionPath::kAvx2})
    if (PathSupported(p)) paths.push_back(p);
  return paths;
}

const char* Name(ConversionPath p) {
  return p == ConversionPath::kPlain ? "plain" : p == ConversionPath::kSse2 ? "sse2" : "avx2";
}

// B, G, R of every pixel of a uniform BGRA or BGR picture equal `expected`.
void ExpectAllPixels(const Bytes& out, int bytesPerPixel, int count, int expected,
                     const std::string& what) {
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(out[std::size_t(i) * bytesPerPixel + c], expected) << what << " pixel " << i << " channel " << c;
    if (bytesPerPixel == 4) {
      ASSERT_EQ(out[std::size_t(i) * 4 + 3], 0) << what << " pixel " << i;
    }
  }
}

struct GreyCase {
  const char* name;
  std::uint8_t y;
  int plain;  // B = G = R of the table-driven routines
  int fast;   // B = G = R of the 6-fractional-bit routines
};

const GreyCase kGreyCases[] = {
    {"Black", 16, 0, 0},
    {"Y235IsNotYetWhite", 235, 254, 253},  // 9535 * 219 >> 13 = 254; 219 * 74 >> 6 = 253
    {"Y236ReachesWhiteInPlain", 236, 255, 254},  // 220 * 74 >> 6 = 254
    {"Y0ClipsToZero", 0, 0, 0},
    {"Y255ClipsTo255", 255, 255, 255},
    {"MidGrey", 128, 130, 129},  // 9535 * 112 >> 13 = 130; 112 * 74 >> 6 = 129
};

TEST(ColourConvertTest, NeutralChromaGreyLevels) {
  for (const auto& c : kGreyCases) {
    const Picture pic = Picture::Uniform(32, 4, c.y, 128, 128);
    for (unsigned layout : {LAYOUT_BGRA, LAYOUT_BGR}) {
      const int bpp = BytesPerPixel(layout);
      ExpectAllPixels(Convert(ConversionPath::kPlain, pic, layout), bpp, 32 * 4, c.plain,
                      std::string(c.name) + " plain");
      for (auto path : FastPaths())
        ExpectAllPixels(Convert(path, pic, layout), bpp, 32 * 4, c.fast,
                        std::string(c.name) + " " + Name(path));
    }
  }
}

TEST(ColourConvertTest, SaturatedRedGolden) {
  // Y 81, U 90, V 240: blue and green sums are slightly negative and clip to 0.
  const Picture pic = Picture::Uniform(16, 2, 81, 90, 240);
  const Bytes plain = Convert(ConversionPath::kPlain, pic, LAYOUT_BGRA);
  EXPECT_EQ((Bytes{plain.begin(), plain.begin() + 4}), (Bytes{0, 0, 254, 0}));
  for (auto path : FastPaths()) {
    const Bytes fast = Convert(path, pic, LAYOUT_BGR);
    EXPECT_EQ((Bytes{fast.begin(), fast.begin() + 3}), (Bytes{0, 0, 253})) << Name(path);
  }
}

TEST(ColourConvertTest, Yuy2ByteOrder) {
  Picture pic(2, 2);
  pic.y = {1, 2, 3, 4};
  pic.u = {5};
  pic.v = {6};
  const Bytes expected = {1, 5, 2, 6,   // upper row: Y00 U Y01 V
                          3, 5, 4, 6};  // lower row: the same chroma
  EXPECT_EQ(Convert(ConversionPath::kPlain, pic, LAYOUT_YUY2), expected);
}

TEST(ColourConvertTest, DitherCarriesThreeBitsAlongTheRow) {
  // Y 20 with neutral chroma gives 4 in every channel after the shift (9535 * 4 >> 13).
  const Picture pic = Picture::Uniform(8, 4, 20, 128, 128);
  for (auto path : {ConversionPath::kPlain, ConversionPath::kSse2, ConversionPath::kAvx2}) {
    const Bytes rgb555 = Convert(path, pic, LAYOUT_RGB555);
    const Bytes rgb565 = Convert(path, pic, LAYOUT_RGB565);
    for (int row = 0; row < 4; ++row) {
      for (int x = 0; x < 8; ++x) {
        const std::size_t at = std::size_t(row * 8 + x) * 2;
        const unsigned w555 = rgb555[at] | rgb555[at + 1] << 8;
        const unsigned w565 = rgb565[at] | rgb565[at + 1] << 8;
        // 4 gives 0 with carry 4; 4 + 4 = 8 gives 1 with carry 0; each row starts anew.
        const unsigned odd = x & 1;
        EXPECT_EQ(w555, odd << 10 | odd << 5 | odd) << Name(path) << " row " << row << " x " << x;
        // Six-bit green: 4 >> 2 = 1, then 8 >> 2 = 2.
        EXPECT_EQ(w565, odd << 11 | (1 + odd) << 5 | odd) << Name(path) << " row " << row << " x " << x;
      }
    }
  }
}

TEST(ColourConvertTest, Width20SplitsFastAndPlainColumns) {
  const Picture pic = Picture::Uniform(20, 2, 235, 128, 128);
  for (auto path : FastPaths()) {
    for (unsigned layout : {LAYOUT_BGRA, LAYOUT_BGR}) {
      const int bpp = BytesPerPixel(layout);
      const Bytes out = Convert(path, pic, layout);
      for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 20; ++x)
          EXPECT_EQ(out[std::size_t(row * 20 + x) * bpp], x < 16 ? 253 : 254)
              << Name(path) << " layout " << layout << " column " << x;
    }
  }
}

TEST(ColourConvertTest, WideStrideLetsTheFastRoutineConvertTheWholeWidth) {
  const Picture pic = Picture::Uniform(20, 3, 235, 128, 128);
  for (auto path : FastPaths()) {
    const int stride = 4 * 32 + 8;  // more than the width rounded up to 16
    const Bytes out = Convert(path, pic, LAYOUT_BGRA, stride);
    for (int row = 0; row < 3; ++row) {
      for (int x = 0; x < 20; ++x) EXPECT_EQ(out[std::size_t(row) * stride + 4 * x], 253) << x;
      for (int b = 4 * 20; b < stride; ++b)
        EXPECT_EQ(out[std::size_t(row) * stride + b], kUntouched) << "row " << row << " byte " << b;
    }
  }
}

TEST(ColourConvertTest, UnknownLayoutLeavesDestinationUntouched) {
  const Picture pic = Picture::Uniform(16, 2, 100, 100, 100);
  for (unsigned layout : {0u, 7u, 16u, 32u, 128u, 4096u}) {
    Bytes out(16 * 2 * 4, kUntouched);
    ConvertPicture(pic.Planes(), out.data(), 64, 16, 2, layout);
    EXPECT_EQ(out, Bytes(16 * 2 * 4, kUntouched)) << layout;
  }
}

// Fast and plain routines agree: YUY2 exactly, RGB within the rounding of 6 against 13
// fractional bits; SSE2 and AVX2 give identical bytes.
TEST(ColourConvertTest, FastRoutinesAgreeWithPlain) {
  constexpr int kMaxRgbDifference = 2;  // the largest over every Y, U, V combination
  // Sizes: an even number of 16-pixel groups with an odd height, an odd number of groups
  // (the AVX2 routines hand the last group to SSE2) with a plain tail, a single group.
  const std::pair<int, int> sizes[] = {{96, 17}, {53, 6}, {16, 2}};
  for (auto [width, height] : sizes) {
    const Picture pic = Picture::Random(width, height, unsigned(width + height));
    for (unsigned layout : {LAYOUT_YUY2, LAYOUT_BGRA, LAYOUT_BGR, LAYOUT_RGB555, LAYOUT_RGB565}) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " layout " << layout);
      const Bytes plain = Convert(ConversionPath::kPlain, pic, layout);
      Bytes firstFast;
      for (auto path : FastPaths()) {
        const Bytes fast = Convert(path, pic, layout);
        if (layout == LAYOUT_BGRA || layout == LAYOUT_BGR) {
          int worst = 0;
          for (std::size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(plain[i] - fast[i]));
          EXPECT_LE(worst, kMaxRgbDifference) << Name(path);
        } else {
          EXPECT_EQ(fast, plain) << Name(path);
        }
        if (firstFast.empty()) firstFast = fast;
        EXPECT_EQ(fast, firstFast) << Name(path);
      }
    }
  }
}

struct LargeYuy2Case {
  const char* name;
  int width, height;
  int stride;     // destination bytes per row
  int dstOffset;  // from a 64-byte boundary
};

// Pictures of megabytes, where the fast YUY2 routines may bypass the caches when the rows are
// aligned for it: the bytes are the plain ones whatever the alignment, and the padding past
// each row stays untouched.
TEST(ColourConvertTest, LargeYuy2PicturesAgreeWithPlain) {
  const LargeYuy2Case cases[] = {
      {"AlignedRows", 1920, 1080, 3840, 0},
      {"RowsOn16Bytes", 1920, 1080, 3840, 16},
      {"UnalignedRows", 1920, 1080, 3840, 1},
      // 91 groups (the AVX2 routine hands the last one to SSE2), an odd height, a plain tail
      // of 8 columns and 16 bytes of padding per row.
      {"OddGroupsTailAndPadding", 1464, 725, 2944, 0},
  };
  for (const auto& c : cases) {
    const Picture pic = Picture::Random(c.width, c.height, unsigned(c.width + c.height));
    const std::size_t size = std::size_t(c.stride) * c.height;
    Bytes reference;
    for (auto path : {ConversionPath::kPlain, ConversionPath::kSse2, ConversionPath::kAvx2}) {
      if (!PathSupported(path)) continue;
      Bytes storage(size + 64 + c.dstOffset, kUntouched);
      const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(storage.data()) % 64;
      const std::size_t start = (64 - misalignment) % 64 + std::size_t(c.dstOffset);
      ConvertPictureUsing(path, pic.Planes(), storage.data() + start, c.stride, c.width, c.height,
                          LAYOUT_YUY2);
      const Bytes out(storage.begin() + std::ptrdiff_t(start),
                      storage.begin() + std::ptrdiff_t(start + size));
      if (reference.empty()) {
        reference = out;
        for (int row = 0; row < c.height; ++row)
          for (int b = 2 * c.width; b < c.stride; ++b)
            ASSERT_EQ(out[std::size_t(row) * c.stride + b], kUntouched) << c.name << " row " << row;
      }
      EXPECT_EQ(out, reference) << c.name << " " << Name(path);
    }
  }
}

struct SizeCase {
  int width, height;
};

// Odd and small sizes: nothing is written past width x height (the destination is exactly
// that large plus guard bytes), and the fast paths give the plain results for YUY2.
TEST(ColourConvertTest, OddSizesStayInsideTheDestination) {
  const SizeCase sizes[] = {{1, 1}, {1, 2}, {2, 1}, {3, 3}, {15, 1}, {17, 5}, {31, 3}, {33, 7}, {48, 9}};
  constexpr std::size_t kGuard = 64;
  for (const auto& s : sizes) {
    const Picture pic = Picture::Random(s.width, s.height, unsigned(s.width * 100 + s.height));
    for (unsigned layout : {LAYOUT_YUY2, LAYOUT_BGRA, LAYOUT_BGR, LAYOUT_RGB555, LAYOUT_RGB565}) {
      const int bpp = BytesPerPixel(layout);
      const std::size_t size = std::size_t(s.width) * s.height * bpp;
      Bytes reference;
      for (auto path : {ConversionPath::kPlain, ConversionPath::kSse2, ConversionPath::kAvx2}) {
        Bytes out(size + kGuard, kUntouched);
        ConvertPictureUsing(path, pic.Planes(), out.data(), s.width * bpp, s.width, s.height, layout);
        for (std::size_t i = size; i < out.size(); ++i)
          ASSERT_EQ(out[i], kUntouched) << s.width << "x" << s.height << " layout " << layout << " " << Name(path);
        if (layout == LAYOUT_YUY2) {
          if (reference.empty()) reference = out;
          EXPECT_EQ(out, reference) << s.width << "x" << s.height << " " << Name(path);
        }
      }
    }
  }
}

TEST(ColourConvertTest, SelectionFollowsTheFeatureWord) {
  SelectConversionRoutines(0);
  EXPECT_EQ(SelectedConversionPath(), ConversionPath::kPlain);
  SelectConversionRoutines(0x08);  // SSE2
  EXPECT_EQ(SelectedConversionPath(), ConversionPath::kSse2);
  SelectConversionRoutines(0x108);  // SSE2 + AVX2
  EXPECT_EQ(SelectedConversionPath(),
            PathSupported(ConversionPath::kAvx2) ? ConversionPath::kAvx2 : ConversionPath::kSse2);

  // The selected routines are the ones ConvertPicture uses.
  const Picture pic = Picture::Uniform(16, 2, 235, 128, 128);
  Bytes out(16 * 2 * 4);
  ConvertPicture(pic.Planes(), out.data(), 64, 16, 2, LAYOUT_BGRA);
  EXPECT_EQ(out[0], 253);
  SelectConversionRoutines(0);
  ConvertPicture(pic.Planes(), out.data(), 64, 16, 2, LAYOUT_BGRA);
  EXPECT_EQ(out[0], 254);
}

}  // namespace
}  // namespace media
