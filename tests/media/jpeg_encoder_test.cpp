#include "media/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Four horizontal bands (blue, green, red, grey), so that an upside-down or sheared decode
// shows; each row is exactly width * 3 bytes.
Bytes Bands(int width, int height) {
  static const std::uint8_t kBgr[4][3] = {{200, 40, 30}, {40, 190, 50}, {30, 60, 210}, {128, 128, 128}};
  Bytes px(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) px[(std::size_t(y) * width + x) * 3 + c] = kBgr[y * 4 / height][c];
  return px;
}

// The start-of-frame fields of the stream: components and the sampling factors of each.
struct FrameHeader {
  int width = 0, height = 0, components = 0;
  int sampling[3] = {};  // horizontal << 4 | vertical
  bool jfif = false;
};

FrameHeader ReadFrameHeader(const std::uint8_t* s, std::size_t n) {
  FrameHeader h;
  for (std::size_t i = 2; i + 4 <= n;) {
    if (s[i] != 0xFF) break;
    const int marker = s[i + 1];
    const std::size_t length = std::size_t(s[i + 2]) << 8 | s[i + 3];
    if (marker == 0xE0 && i + 9 <= n) h.jfif = s[i + 4] == 'J' && s[i + 5] == 'F' && s[i + 6] == 'I' && s[i + 7] == 'F';
    if (marker == 0xC0 && i + 10 <= n) {  // baseline SOF0: P, Y, X, Nf, then 3 bytes per component
      h.height = s[i + 5] << 8 | s[i + 6];
      h.width = s[i + 7] << 8 | s[i + 8];
      h.components = s[i + 9];
      for (int c = 0; c < h.components && c < 3 && i + 12 + 3 * c <= n; ++c) h.sampling[c] = s[i + 11 + 3 * c];
      break;
    }
    i += 2 + length;
  }
  return h;
}

struct SnapshotCase {
  const char* name;
  int width, height;
};

TEST(JpegEncoderTest, SnapshotsDecodeBackToThePicture) {
  const SnapshotCase cases[] = {
      {"Standard704x480", 704, 480},
      {"RowsNotAMultipleOfFour", 350, 240},  // rows of 1050 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes px = Bands(c.width, c.height);
    std::unique_ptr<std::uint8_t[]> jpeg;
    std::size_t size = 0;
    ASSERT_EQ(EncodeJpeg(px.data(), c.width, c.height, jpeg, size), 1);
    ASSERT_NE(jpeg, nullptr);
    ASSERT_GT(size, 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);  // SOI
    EXPECT_EQ(jpeg[size - 2], 0xFF);
    EXPECT_EQ(jpeg[size - 1], 0xD9);  // EOI

    const FrameHeader h = ReadFrameHeader(jpeg.get(), size);
    EXPECT_TRUE(h.jfif);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.components, 3);
    EXPECT_EQ(h.sampling[0], 0x21);  // luma 2 x 1
    EXPECT_EQ(h.sampling[1], 0x11);
    EXPECT_EQ(h.sampling[2], 0x11);

    tjhandle d = tjInitDecompress();
    int w = 0, hgt = 0, subsamp = -1, colourspace = -1;
    ASSERT_EQ(tjDecompressHeader3(d, jpeg.get(), size, &w, &hgt, &subsamp, &colourspace), 0);
    EXPECT_EQ(subsamp, TJSAMP_422);
    Bytes back(std::size_t(w) * hgt * 3);
    ASSERT_EQ(tjDecompress2(d, jpeg.get(), size, back.data(), w, w * 3, hgt, TJPF_BGR, 0), 0);
    tjDestroy(d);
    // Compare the middle of each band (away from the band edges that 8x8 blocks blur).
    for (int band = 0; band < 4; ++band) {
      const int y = (2 * band + 1) * c.height / 8;
      for (int x : {0, c.width / 2, c.width - 1})
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(back[(std::size_t(y) * w + x) * 3 + ch], px[(std::size_t(y) * c.width + x) * 3 + ch], 8)
              << "band " << band << " x " << x << " channel " << ch;
    }
  }
}

TEST(JpegEncoderTest, FailuresGiveNoBuffer) {
  const Bytes px = Bands(16, 16);
  struct Case {
    const char* name;
    const std::uint8_t* pixels;
    int width, height;
  } cases[] = {
      {"NoPixels", nullptr, 16, 16},
      {"ZeroWidth", px.data(), 0, 16},
      {"NegativeHeight", px.data(), 16, -1},
      {"TooLarge", px.data(), kMaxJpegSide + 1, 1},
      // 8 x 8 x 3 = 192 bytes cannot hold the headers and tables of a JFIF stream.
      {"StreamLargerThanTheBuffer", px.data(), 8, 8},
  };
  for (const auto& c : cases) {
    std::unique_ptr<std::uint8_t[]> jpeg(new std::uint8_t[1]);
    std::size_t size = 99;
    EXPECT_EQ(EncodeJpeg(c.pixels, c.width, c.height, jpeg, size), 0) << c.name;
    EXPECT_EQ(jpeg, nullptr) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
  }
}

}  // namespace
}  // namespace media
