// Planar pictures sent smaller than they are: every sample of the message against the nearest
// pixel worked out one by one, for the sizes a page shows (the picks go eight at a time where
// the source bytes allow, one by one elsewhere and at the ends of rows).

#include "picture_message.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace corvane::host {
namespace {

struct Planes {
  int width, height, stride, chromaStride;
  std::vector<std::uint8_t> luma, u, v;

  Planes(int w, int h, std::uint32_t seed) : width(w), height(h) {
    // Rows padded as a decoder's are; the padding never reaches the page.
    stride = w + 24;
    chromaStride = (w + 1) / 2 + 40;
    std::mt19937 random(seed);
    const auto fill = [&](std::vector<std::uint8_t>& plane, int rowBytes, int rowCount, int pitch) {
      plane.assign(std::size_t(pitch) * std::size_t(rowCount - 1) + std::size_t(rowBytes), 0xEE);
      for (int y = 0; y < rowCount; ++y)
        for (int x = 0; x < rowBytes; ++x)
          plane[std::size_t(y) * pitch + x] = std::uint8_t(random() % 0xE0);  // never 0xEE
    };
    fill(luma, w, h, stride);
    fill(u, (w + 1) / 2, (h + 1) / 2, chromaStride);
    fill(v, (w + 1) / 2, (h + 1) / 2, chromaStride);
  }

  platform::PackedPicture Picture(int drawWidth, int drawHeight) const {
    platform::PackedPicture p;
    p.layout = platform::PICTURE_I420;
    p.data = luma.data();
    p.chroma[0] = u.data();
    p.chroma[1] = v.data();
    p.width = width;
    p.height = height;
    p.stride = stride;
    p.chromaStride = chromaStride;
    p.drawWidth = drawWidth;
    p.drawHeight = drawHeight;
    return p;
  }

  // The page's nearest pixel: x = dx * width / drawWidth, likewise y; a chroma sample from the
  // source block of its 2 x 2 block's first pixel.
  std::vector<std::uint8_t> Expected(int w, int h) const {
    std::vector<std::uint8_t> out;
    for (int dy = 0; dy < h; ++dy)
      for (int dx = 0; dx < w; ++dx)
        out.push_back(luma[std::size_t(std::int64_t(dy) * height / h) * stride +
                           std::size_t(std::int64_t(dx) * width / w)]);
    for (const auto* plane : {&u, &v}) {
      for (int cy = 0; cy < (h + 1) / 2; ++cy) {
        for (int cx = 0; cx < (w + 1) / 2; ++cx) {
          const auto sy = std::int64_t(2 * cy) * height / h / 2;
          const auto sx = std::int64_t(2 * cx) * width / w / 2;
          out.push_back((*plane)[std::size_t(sy) * chromaStride + std::size_t(sx)]);
        }
      }
    }
    return out;
  }
};

struct ShrinkCase {
  int width, height, drawWidth, drawHeight;
};

TEST(PictureMessage, PlanarPicturesShrunkToTheDrawSizeCarryTheNearestPixels) {
  const ShrinkCase cases[] = {
      {1920, 1080, 704, 480},   // the 1080p camera in a 704 x 480 control
      {1280, 720, 704, 480},    // less than twice as wide
      {3840, 2160, 1920, 1080}, // exactly twice
      {1920, 1080, 432, 240},   // 4.44: eight picks just too wide for 32 bytes in places
      {1920, 1080, 400, 300},   // wider still: one by one
      {705, 481, 352, 241},     // odd sizes
      {39, 9, 17, 5},           // the last run's 32 bytes would pass the end of the row
      {40, 4, 16, 2},           // runs that end exactly at the row's end
      {9, 3, 8, 2},             // one run, shorter than 32 bytes of row
  };
  PictureMessageBuilder builder;
  std::string message;
  std::uint32_t seed = 1;
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.drawWidth << "x"
                                    << c.drawHeight);
    const Planes planes(c.width, c.height, seed++);
    const auto picture = planes.Picture(c.drawWidth, c.drawHeight);
    ASSERT_TRUE(PictureMessageBuilder::Valid(picture));
    const auto expected = planes.Expected(c.drawWidth, c.drawHeight);
    // Twice: the second picture reuses the picks the first one worked out.
    for (int round = 0; round < 2; ++round) {
      builder.Fill(picture, 7, std::uint32_t(round), message);
      ASSERT_EQ(message.size(), kPictureHeaderBytes + expected.size());
      std::uint32_t sentWidth = 0;
      std::memcpy(&sentWidth, message.data() + 16, 4);
      EXPECT_EQ(sentWidth, std::uint32_t(c.drawWidth));
      const std::vector<std::uint8_t> sent(message.begin() + kPictureHeaderBytes, message.end());
      ASSERT_EQ(sent, expected);
    }
  }
}

// Pictures for a page that draws without a shader: RGBA bytes, opaque, at the size the picture
// is sent, from each layout the decode loop gives the page.
TEST(PictureMessage, RgbaPicturesAreReadyForACanvas) {
  struct Case {
    const char* name;
    std::uint32_t layout;
    std::vector<std::uint8_t> bytes;  // a 2 x 2 picture
    int stride;
    std::vector<std::uint8_t> rgba;   // what the page gets, row by row
  };
  // Limited-range white (Y 235) and black (Y 16) without colour; pure red in BGRA.
  const Case cases[] = {
      {"I420", platform::PICTURE_I420, {235, 16, 16, 235, 128, 128}, 2,
       {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"YUY2", platform::PICTURE_YUY2, {235, 128, 16, 128, 16, 128, 235, 128}, 4,
       {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"BGRA without alpha", platform::PICTURE_BGRA32, {0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, 8,
       {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::PackedPicture p;
    p.layout = c.layout;
    p.data = c.bytes.data();
    p.bytes = c.bytes.size();
    p.width = p.height = 2;
    p.stride = c.stride;
    if (c.layout == platform::PICTURE_I420) {
      p.chroma[0] = c.bytes.data() + 4;
      p.chroma[1] = c.bytes.data() + 5;
      p.chromaStride = 1;
      p.bytes = 0;
    }
    p.drawWidth = p.drawHeight = 4;
    ASSERT_TRUE(PictureMessageBuilder::Valid(p));
    PictureMessageBuilder builder;
    std::string message;
    builder.FillRgba(p, 9, 3, message);
    std::uint32_t layout = 0, stride = 0, count = 0;
    std::memcpy(&layout, message.data() + 12, 4);
    std::memcpy(&stride, message.data() + 24, 4);
    std::memcpy(&count, message.data() + 36, 4);
    EXPECT_EQ(layout, kPictureRgba);
    EXPECT_EQ(stride, 8u);
    ASSERT_EQ(count, 16u);
    ASSERT_EQ(message.size(), kPictureHeaderBytes + 16);
    const std::vector<std::uint8_t> got(message.begin() + kPictureHeaderBytes, message.end());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.rgba[k], 2) << "byte " << k;
  }
}

// JPEG pictures for a page that draws without a shader: the browser's decoder gets back what
// the RGBA way would have given (within what the compression changes), at the size the
// picture is sent; layouts it cannot take go the RGBA way.
TEST(PictureMessage, JpegPicturesDecodeToThePicture) {
  // 64 x 32: the left half white, the right half red; each half's colour filling whole blocks.
  constexpr int kW = 64, kH = 32;
  std::vector<std::uint8_t> i420(kW * kH + 2 * (kW / 2) * (kH / 2));
  std::vector<std::uint8_t> bgra(std::size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool red = x >= kW / 2;
      i420[std::size_t(y) * kW + std::size_t(x)] = red ? 81 : 235;
      const std::uint8_t px[4] = {0, 0, 255, 0};
      const std::uint8_t white[4] = {255, 255, 255, 0};
      std::memcpy(&bgra[(std::size_t(y) * kW + std::size_t(x)) * 4], red ? px : white, 4);
    }
  }
  for (int y = 0; y < kH / 2; ++y) {
    for (int x = 0; x < kW / 2; ++x) {
      const bool red = x >= kW / 4;
      i420[kW * kH + std::size_t(y) * (kW / 2) + std::size_t(x)] = red ? 90 : 128;  // U
      i420[kW * kH + (kW / 2) * (kH / 2) + std::size_t(y) * (kW / 2) + std::size_t(x)] = red ? 240 : 128;  // V
    }
  }
  struct Case {
    const char* name;
    std::uint32_t layout;
    int drawWidth, drawHeight;
    int sentWidth, sentHeight;
  };
  const Case cases[] = {
      {"I420 at its own size", platform::PICTURE_I420, kW, kH, kW, kH},
      {"I420 shown at half size", platform::PICTURE_I420, kW / 2, kH / 2, kW / 2, kH / 2},
      {"BGRA at its own size", platform::PICTURE_BGRA32, kW, kH, kW, kH},
      {"BGRA shown larger", platform::PICTURE_BGRA32, 2 * kW, 2 * kH, kW, kH},
  };
  PictureMessageBuilder builder;  // one builder for all: its encoder is reused
  tjhandle decoder = tjInitDecompress();
  ASSERT_NE(decoder, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::PackedPicture p;
    p.layout = c.layout;
    p.width = kW;
    p.height = kH;
    if (c.layout == platform::PICTURE_I420) {
      p.data = i420.data();
      p.stride = kW;
      p.chroma[0] = i420.data() + kW * kH;
      p.chroma[1] = p.chroma[0] + (kW / 2) * (kH / 2);
      p.chromaStride = kW / 2;
    } else {
      p.data = bgra.data();
      p.bytes = bgra.size();
      p.stride = kW * 4;
    }
    p.drawWidth = c.drawWidth;
    p.drawHeight = c.drawHeight;
    ASSERT_TRUE(PictureMessageBuilder::Valid(p));
    std::string message;
    ASSERT_TRUE(builder.FillJpeg(p, 9, 3, message));
    std::uint32_t f[9];
    std::memcpy(f, message.data() + 4, sizeof f);
    EXPECT_EQ(f[0], 9u);
    EXPECT_EQ(f[1], 3u);
    EXPECT_EQ(f[2], kPictureJpeg);
    EXPECT_EQ(int(f[3]), c.sentWidth);
    EXPECT_EQ(int(f[4]), c.sentHeight);
    EXPECT_EQ(f[5], 0u);
    EXPECT_EQ(int(f[6]), c.drawWidth);
    EXPECT_EQ(int(f[7]), c.drawHeight);
    ASSERT_EQ(message.size(), kPictureHeaderBytes + f[8]);
    const auto* jpeg = reinterpret_cast<const unsigned char*>(message.data() + kPictureHeaderBytes);
    int w = 0, h = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(decoder, jpeg, f[8], &w, &h, &sub, &space), 0);
    ASSERT_EQ(w, c.sentWidth);
    ASSERT_EQ(h, c.sentHeight);
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    ASSERT_EQ(tjDecompress2(decoder, jpeg, f[8], rgb.data(), w, w * 3, h, TJPF_RGB, 0), 0);
    // The middle of each half, away from the edge where the colours meet.
    const auto at = [&](int x, int y) { return &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3]; };
    const std::uint8_t* white = at(w / 8, h / 2);
    const std::uint8_t* red = at(w - w / 8, h / 2);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(white[k], 255, 6) << "white, channel " << k;
    EXPECT_NEAR(red[0], 255, 12);
    EXPECT_NEAR(red[1], 0, 12);
    EXPECT_NEAR(red[2], 0, 12);
  }
  tjDestroy(decoder);

  // YUY2 is not compressed: RGBA as before, and the caller hears of it.
  const std::vector<std::uint8_t> yuy2 = {235, 128, 16, 128, 16, 128, 235, 128};
  platform::PackedPicture p;
  p.layout = platform::PICTURE_YUY2;
  p.data = yuy2.data();
  p.bytes = yuy2.size();
  p.width = p.height = 2;
  p.stride = 4;
  p.drawWidth = p.drawHeight = 2;
  std::string message;
  EXPECT_FALSE(builder.FillJpeg(p, 1, 1, message));
  std::uint32_t layout = 0;
  std::memcpy(&layout, message.data() + 12, 4);
  EXPECT_EQ(layout, kPictureRgba);
}

}  // namespace
}  // namespace corvane::host
