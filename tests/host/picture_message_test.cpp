// Planar pictures sent smaller than they are: every sample of the message against the nearest
// pixel worked out one by one, for the sizes a page shows (the picks go eight at a time where
// the source bytes allow, one by one elsewhere and at the ends of rows).

#include "picture_message.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane::host
