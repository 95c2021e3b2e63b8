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
  // The pixel that holds byte `offset` of the picture.
  void PaintAtOffset(std::size_t offset, Colour colour) const {
    Paint(offset / rowBytes, offset % rowBytes / pixelBytes, colour);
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

void PaintMotionGrid(std::uint8_t* picture, int width, int height, int depth, int pixelCode,
                     std::uint64_t mask) {
  const int pixelBytes = BytesPerPixelForDepth(depth);
  if (!picture || width <= 0 || height <= 0 || pixelBytes == 0) return;
  const std::size_t w = std::size_t(width), h = std::size_t(height), p = std::size_t(pixelBytes);
  const Canvas canvas{picture, w, h, p, w * p, pixelCode};

  const std::size_t cellBytes = w * p / 8;      // C
  const std::size_t bandBytes = w * h * p / 8;  // B
  const std::size_t totalBytes = w * h * p;     // T

  // Vertical lines: the left edge of every cell of every row (the very first pixel aside).
  if (cellBytes > 0)
    for (std::size_t offset = cellBytes; offset < totalBytes; offset += cellBytes)
      canvas.PaintAtOffset(offset, kGridColour);

  // Horizontal lines: the first row of bands 1 to 7.
  for (std::size_t band = 1; band < 8 && bandBytes > 0 && band * bandBytes < totalBytes; ++band) {
    const std::size_t row = band * bandBytes / canvas.rowBytes;
    for (std::size_t column = 0; column < w; ++column) canvas.Paint(row, column, kGridColour);
  }

  if (mask == 0) return;
  const MarkGeometry mark = MotionMarkGeometry(width, depth);
  const std::size_t markRow = mark.offset / canvas.rowBytes;
  const std::size_t markColumn = mark.offset % canvas.rowBytes / p;
  // C / 8 bytes stepping by P; at least one pixel on the narrowest pictures.
  const std::size_t markColumns = std::max<std::size_t>(1, (cellBytes / 8 + p - 1) / p);
  for (int cell = 0; cell < 64; ++cell) {
    if (!(mask >> cell & 1)) continue;
    const std::size_t across = std::size_t(cell % 8), down = std::size_t(cell / 8);
    const std::size_t firstRow = down * bandBytes / canvas.rowBytes;
    const std::size_t endRow = down == 7 ? h : (down + 1) * bandBytes / canvas.rowBytes;
    const std::size_t firstColumn = across * cellBytes / p;
    const std::size_t endColumn = across == 7 ? w : (across + 1) * cellBytes / p;
    for (std::size_t i = 0; i < std::size_t(mark.rows); ++i) {
      const std::size_t row = firstRow + markRow + i;
      if (row >= endRow) break;
      for (std::size_t j = 0; j < markColumns; ++j) {
        const std::size_t column = firstColumn + markColumn + j;
        if (column >= endColumn) break;
        canvas.Paint(row, column, kMarkColour);
      }
    }
  }
}

}  // namespace media
