#include "media/motion_grid.h"

#include <algorithm>
#include <cstring>

namespace media {
namespace {

struct Colour {
  std::uint8_t c1, c2, c3;
};
constexpr Colour kGridColour{167, 167, 167};
constexpr Colour kMarkColour{0, 255, 0};

// Writes one pixel of `colour` at `at`; the pixel code decides how many bytes.
void PaintPixel(std::uint8_t* at, int pixelCode, Colour colour) {
  switch (pixelCode) {
    case PIXEL_YUY2:
      at[0] = 0;
      at[1] = 0;
      break;
    case PIXEL_RGB555: {
      const std::uint16_t word =
          std::uint16_t((colour.c1 & 31) << 10 | (colour.c2 & 31) << 5 | (colour.c3 & 31));
      std::memcpy(at, &word, 2);
      break;
    }
    case PIXEL_RGB565: {
      const std::uint16_t word =
          std::uint16_t(colour.c1 << 11 | (colour.c2 & 63) << 5 | (colour.c3 & 31));
      std::memcpy(at, &word, 2);
      break;
    }
    case PIXEL_BGR24:
    case PIXEL_BGRA32:
      at[0] = colour.c1;
      at[1] = colour.c2;
      at[2] = colour.c3;
      break;
    default:
      break;
  }
}

// The picture as rows of pixels; byte offsets of the grid arithmetic are mapped onto whole
// pixels so that no write straddles two pixels or leaves the picture.
struct Canvas {
  std::uint8_t* bytes;
  std::size_t width, height, pixelBytes, rowBytes;
  int pixelCode;

  void Paint(std::size_t row, std::size_t column, Colour colour) const {
    if (row < height && column < width)
      PaintPixel(bytes + row * rowBytes + column * pixelBytes, pixelCode, colour);
  }
};

}  // namespace

int BytesPerPixelForDepth(int depth) {
  switch (depth) {
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

MarkGeometry MotionMarkGeometry(int width, int depth) {
  MarkGeometry g;
  if (width >= 720) {
    g.rows = 8, g.shift = 6;
  } else if (width >= 640) {
    g.rows = 6, g.shift = 6;
  } else if (width >= 320) {
    g.rows = 4, g.shift = 5;
  } else if (width >= 160) {
    g.rows = 2, g.shift = 4;
  } else {
    g.rows = 1, g.shift = 3;
  }
  const std::size_t w = width > 0 ? std::size_t(width) : 0;
  switch (BytesPerPixelForDepth(depth)) {
    case 2:
      g.offset = (w << g.shift) + w / 8;
      break;
    case 3:
      g.offset = ((3 * w) << g.shift) / 4 + 3 * (w / 16);
      break;
    case 4:
      g.offset = (w << g.shift) + w / 4;
      break;
    default:
      g.offset = 0;
      break;
  }
  return g;
}

void VisitMotionGrid(int width, int height, int depth, std::uint64_t mask, GridVisitor visit,
                     void* context) {
  const int pixelBytes = BytesPerPixelForDepth(depth);
  if (width <= 0 || height <= 0 || pixelBytes == 0) return;
  const std::size_t w = std::size_t(width), h = std::size_t(height), p = std::size_t(pixelBytes);
  const std::size_t rowBytes = w * p;           // R
  const std::size_t cellBytes = w * p / 8;      // C
  const std::size_t bandBytes = w * h * p / 8;  // B
  const std::size_t totalBytes = w * h * p;     // T
  const auto emit = [&](std::size_t x, std::size_t y, std::size_t across, std::size_t down,
                        bool mark) {
    visit(context, GridRect{int(x), int(y), int(across), int(down), mark});
  };

  // Vertical lines: a pixel at every offset C, 2C, ... below T (the left edge of every cell of
  // every row, the very first pixel aside), as runs of rows in which the columns stay the same.
  if (cellBytes > 0) {
    constexpr std::size_t kMaxColumns = 32;  // per row: R / C + 1 at most, and C >= R / 16
    std::size_t columns[kMaxColumns], open[kMaxColumns];
    std::size_t count = 0, openCount = 0, runStart = 0;
    const auto close = [&](std::size_t endRow) {
      for (std::size_t k = 0; k < openCount; ++k) emit(open[k], runStart, 1, endRow - runStart, false);
    };
    for (std::size_t row = 0; row < h; ++row) {
      count = 0;
      const std::size_t first = row * rowBytes, end = first + rowBytes;
      for (std::size_t offset = (first + cellBytes - 1) / cellBytes * cellBytes;
           offset < end && offset < totalBytes && count < kMaxColumns; offset += cellBytes) {
        if (offset != 0) columns[count++] = (offset - first) / p;
      }
      if (count == openCount && std::equal(columns, columns + count, open)) continue;
      close(row);
      std::copy(columns, columns + count, open);
      openCount = count;
      runStart = row;
    }
    close(h);
  }
  // Horizontal lines: the first row of bands 1 to 7.
  for (std::size_t band = 1; band < 8 && bandBytes > 0 && band * bandBytes < totalBytes; ++band)
    emit(0, band * bandBytes / rowBytes, w, 1, false);

  if (mask == 0) return;
  const MarkGeometry mark = MotionMarkGeometry(width, depth);
  const std::size_t markRow = mark.offset / rowBytes;
  const std::size_t markColumn = mark.offset % rowBytes / p;
  // C / 8 bytes stepping by P; at least one pixel on the narrowest pictures.
  const std::size_t markColumns = std::max<std::size_t>(1, (cellBytes / 8 + p - 1) / p);
  for (int cell = 0; cell < 64; ++cell) {
    if (!(mask >> cell & 1)) continue;
    const std::size_t across = std::size_t(cell % 8), down = std::size_t(cell / 8);
    const std::size_t firstRow = down * bandBytes / rowBytes;
    const std::size_t endRow = down == 7 ? h : (down + 1) * bandBytes / rowBytes;
    const std::size_t firstColumn = across * cellBytes / p;
    const std::size_t endColumn = across == 7 ? w : (across + 1) * cellBytes / p;
    // The mark, cut to its cell.
    const std::size_t top = firstRow + markRow, left = firstColumn + markColumn;
    if (top >= endRow || left >= endColumn) continue;
    emit(left, top, std::min(markColumns, endColumn - left),
         std::min(std::size_t(mark.rows), endRow - top), true);
  }
}

void PaintMotionGrid(std::uint8_t* picture, int width, int height, int depth, int pixelCode,
                     std::uint64_t mask) {
  const int pixelBytes = BytesPerPixelForDepth(depth);
  if (!picture || width <= 0 || height <= 0 || pixelBytes == 0) return;
  const std::size_t p = std::size_t(pixelBytes);
  Canvas canvas{picture, std::size_t(width), std::size_t(height), p, std::size_t(width) * p,
                pixelCode};
  VisitMotionGrid(width, height, depth, mask, [](void* context, const GridRect& r) {
    const Canvas& c = *static_cast<const Canvas*>(context);
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        c.Paint(std::size_t(y), std::size_t(x), r.mark ? kMarkColour : kGridColour);
  }, &canvas);
}

}  // namespace media
