#include "media/motion_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace media {
namespace {

constexpr std::uint8_t kBackground = 0x11;

// One painted pixel as its bytes, per pixel code: the grid colour (167, 167, 167) and the
// mark colour (0, 255, 0), 16-bit words in the machine's (little-endian) order.
struct Colours {
  std::vector<std::uint8_t> grid, mark;
};

Colours ColoursOf(int pixelCode) {
  switch (pixelCode) {
    case PIXEL_YUY2:
      return {{0, 0}, {0, 0}};
    case PIXEL_RGB555:  // low five bits: 167 & 31 = 7
      return {{0xE7, 0x1C}, {0xE0, 0x03}};
    case PIXEL_RGB565:  // 167 << 11 truncated, 167 & 63 = 39, 167 & 31 = 7
      return {{0xE7, 0x3C}, {0xE0, 0x07}};
    default:
      return {{167, 167, 167}, {0, 255, 0}};
  }
}

class Picture {
 public:
  Picture(int width, int height, int depth)
      : width_(width), pixelBytes_(BytesPerPixelForDepth(depth)),
        bytes_(std::size_t(width) * height * pixelBytes_, kBackground) {}
  std::uint8_t* data() { return bytes_.data(); }
  std::vector<std::uint8_t> At(int row, int column, std::size_t length) const {
    const std::uint8_t* p = bytes_.data() + (std::size_t(row) * width_ + column) * pixelBytes_;
    return {p, p + length};
  }

 private:
  int width_, pixelBytes_;
  std::vector<std::uint8_t> bytes_;
};

struct GridCase {
  const char* name;
  int width, height, depth, pixelCode;
  int rows, shift;         // K, s
  std::size_t offset;      // M in bytes
  int markRow, markColumn; // where the mark of cell 0 starts
  int markColumns;         // its width in pixels (C / 8 bytes stepping by P)
};

class MotionGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(MotionGrid, MarksGridAndGeometry) {
  const GridCase& c = GetParam();
  const MarkGeometry g = MotionMarkGeometry(c.width, c.depth);
  EXPECT_EQ(g.rows, c.rows);
  EXPECT_EQ(g.shift, c.shift);
  EXPECT_EQ(g.offset, c.offset);

  Picture picture(c.width, c.height, c.depth);
  const std::uint64_t mask = 1ull | 1ull << 63;  // the first and the last cell
  PaintMotionGrid(picture.data(), c.width, c.height, c.depth, c.pixelCode, mask);
  const Colours colours = ColoursOf(c.pixelCode);
  const std::size_t n = colours.mark.size();
  const int cellColumns = c.width / 8;
  const int bandRows = c.height / 8;

  // The mark of cell 0: K rows by the mark width, nothing around it.
  for (int r = 0; r < c.rows; ++r)
    for (int x = 0; x < c.markColumns; ++x)
      EXPECT_EQ(picture.At(c.markRow + r, c.markColumn + x, n), colours.mark) << r << "," << x;
  EXPECT_NE(picture.At(c.markRow + c.rows, c.markColumn, n), colours.mark);
  EXPECT_NE(picture.At(c.markRow, c.markColumn + c.markColumns, n), colours.mark);
  EXPECT_NE(picture.At(c.markRow - 1, c.markColumn, n), colours.mark);
  // Cell 1 is not marked; cell 63 is, at the same place in its cell.
  EXPECT_NE(picture.At(c.markRow, cellColumns + c.markColumn, n), colours.mark);
  EXPECT_EQ(picture.At(7 * bandRows + c.markRow, 7 * cellColumns + c.markColumn, n),
            colours.mark);

  // Grid: the left edge of every cell in every row but the very first pixel, and the first
  // row of every band but the first.
  EXPECT_EQ(picture.At(0, 0, n), std::vector<std::uint8_t>(n, kBackground));
  EXPECT_EQ(picture.At(1, 0, n), colours.grid);
  EXPECT_EQ(picture.At(3, cellColumns, n), colours.grid);
  EXPECT_EQ(picture.At(c.height - 1, 7 * cellColumns, n), colours.grid);
  EXPECT_EQ(picture.At(bandRows, 5, n), colours.grid);
  EXPECT_EQ(picture.At(7 * bandRows, c.width - 1, n), colours.grid);
  EXPECT_EQ(picture.At(bandRows + 1, 5, n), std::vector<std::uint8_t>(n, kBackground));
}

// Widths at each boundary of K and s (the widths below a boundary are multiples of 8, so that
// the cells fall on whole pixels); 704 and 1920 as the common camera sizes. Mark rows:
// 2^s / P rows down at 2 and 4 bytes per pixel (2^s / 4 at 3), W / 16 pixels right.
INSTANTIATE_TEST_SUITE_P(
    Table, MotionGrid,
    ::testing::Values(
        GridCase{"W1920Bgra", 1920, 1080, 32, PIXEL_BGRA32, 8, 6, 1920 * 64 + 480, 16, 120, 30},
        GridCase{"W1920Bgr", 1920, 1080, 24, PIXEL_BGR24, 8, 6, 5760 * 16 + 360, 16, 120, 30},
        GridCase{"W1920Yuy2", 1920, 1080, 16, PIXEL_YUY2, 8, 6, 1920 * 64 + 240, 32, 120, 30},
        GridCase{"W720Rgb565", 720, 480, 16, PIXEL_RGB565, 8, 6, 720 * 64 + 90, 32, 45, 11},
        GridCase{"W712Rgb555", 712, 480, 15, PIXEL_RGB555, 6, 6, 712 * 64 + 89, 32, 44, 11},
        GridCase{"W704Yuy2", 704, 480, 16, PIXEL_YUY2, 6, 6, 704 * 64 + 88, 32, 44, 11},
        GridCase{"W704Bgra", 704, 480, 32, PIXEL_BGRA32, 6, 6, 704 * 64 + 176, 16, 44, 11},
        GridCase{"W704Bgr", 704, 480, 24, PIXEL_BGR24, 6, 6, 2112 * 16 + 132, 16, 44, 11},
        GridCase{"W640Bgra", 640, 480, 32, PIXEL_BGRA32, 6, 6, 640 * 64 + 160, 16, 40, 10},
        GridCase{"W632Rgb565", 632, 480, 16, PIXEL_RGB565, 4, 5, 632 * 32 + 79, 16, 39, 10},
        GridCase{"W320Bgra", 320, 240, 32, PIXEL_BGRA32, 4, 5, 320 * 32 + 80, 8, 20, 5},
        GridCase{"W312Yuy2", 312, 240, 16, PIXEL_YUY2, 2, 4, 312 * 16 + 39, 8, 19, 5},
        GridCase{"W160Bgra", 160, 120, 32, PIXEL_BGRA32, 2, 4, 160 * 16 + 40, 4, 10, 3},
        GridCase{"W152Rgb565", 152, 120, 16, PIXEL_RGB565, 1, 3, 152 * 8 + 19, 4, 9, 2},
        GridCase{"W96Bgr", 96, 96, 24, PIXEL_BGR24, 1, 3, 288 * 2 + 18, 2, 6, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the picture's size, marks stay inside their cells and nothing is written outside
// the picture (the sanitizer build checks the latter).
TEST(MotionGridBounds, MarksStayInsideTheirCells) {
  const std::array<std::array<int, 2>, 8> sizes{
      {{720, 120}, {1920, 1080}, {159, 120}, {350, 270}, {17, 9}, {8, 8}, {3, 2}, {1, 1}}};
  for (const auto& [w, h] : sizes) {
    for (int depth : {16, 24, 32}) {
      const int p = BytesPerPixelForDepth(depth);
      const int code = depth == 16 ? PIXEL_RGB565 : depth == 24 ? PIXEL_BGR24 : PIXEL_BGRA32;
      const std::vector<std::uint8_t> mark = ColoursOf(code).mark;
      for (int cell : {0, 9, 63}) {
        std::vector<std::uint8_t> bytes(std::size_t(w) * h * p, kBackground);
        PaintMotionGrid(bytes.data(), w, h, depth, code, 1ull << cell);
        const std::size_t cellBytes = std::size_t(w) * p / 8, bandBytes = std::size_t(w) * h * p / 8;
        const int firstRow = int((cell / 8) * bandBytes / (std::size_t(w) * p));
        const int endRow = cell / 8 == 7 ? h : int((cell / 8 + 1) * bandBytes / (std::size_t(w) * p));
        const int firstColumn = int((cell % 8) * cellBytes / p);
        const int endColumn = cell % 8 == 7 ? w : int((cell % 8 + 1) * cellBytes / p);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = bytes.data() + (std::size_t(y) * w + x) * p;
            if (std::memcmp(px, mark.data(), mark.size()) != 0) continue;
            EXPECT_TRUE(y >= firstRow && y < endRow && x >= firstColumn && x < endColumn)
                << w << "x" << h << " depth " << depth << " cell " << cell << " at " << x << ","
                << y;
          }
      }
    }
  }
}

TEST(MotionGridBounds, UnknownDepthPaintsNothing) {
  std::vector<std::uint8_t> bytes(64, kBackground);
  PaintMotionGrid(bytes.data(), 4, 4, 8, PIXEL_YUY2, ~0ull);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, kBackground));
}

}  // namespace
}  // namespace media
