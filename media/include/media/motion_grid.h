// The motion-cell overlay: an 8 x 8 grid and a mark in every cell of the motion mask, painted
// into a packed picture before it is shown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// Format of one picture pixel as the renderer knows it.
enum PixelCode : int {
  PIXEL_YUY2 = 0,
  PIXEL_RGB555 = 1,
  PIXEL_RGB565 = 2,
  PIXEL_BGR24 = 3,
  PIXEL_BGRA32 = 4,
};

// Bytes per pixel for a renderer depth: 2 for 15 and 16, 3 for 24, 4 for 32, else 0.
int BytesPerPixelForDepth(int depth);

// Where a mark sits in its cell and how tall it is: `rows` (K) rows, starting `offset` (M)
// bytes after the cell's origin; `shift` (s) is the width-dependent factor of M.
struct MarkGeometry {
  int rows = 0;
  int shift = 0;
  std::size_t offset = 0;
};

// By picture width: from 720 on K 8, s 6; from 640 K 6, s 6; from 320 K 4, s 5; from 160 K 2,
// s 4; narrower K 1, s 3. M = (W << s) + W / 8 at 2 bytes per pixel, (W << s) + W / 4 at 4:
// the mark sits 2^s / P rows down and W / 16 pixels right. At 3 bytes per pixel it sits as at
// 4 (2^s / 4 rows down, W / 16 pixels right).
MarkGeometry MotionMarkGeometry(int width, int depth);

// One rectangle of the overlay, in picture pixels: part of the grid, or a mark.
struct GridRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool mark = false;
};
using GridVisitor = void (*)(void* context, const GridRect& rect);

// The grid and the marks of `mask` for a picture of width x height pixels at `depth`, as
// rectangles inside the picture, each given to visit(context, rect): the pixels that
// PaintMotionGrid paints, and no others. Nothing is allocated.
void VisitMotionGrid(int width, int height, int depth, std::uint64_t mask, GridVisitor visit,
                     void* context);

// Paints the grid and the marks of `mask` (bit n = cell n, row by row from the top left) into
// `picture` (width x height pixels at `depth`, rows exactly width x bytes per pixel long).
// Grid colour (167, 167, 167), mark colour (0, 255, 0), written in the pixel code's way: YUY2
// gets the bytes 0, 0; 5-5-5 and 5-6-5 pack the low bits of each colour byte; 24 and 32 bits
// get the three bytes in B G R order. Every write lands on a whole pixel inside the picture
// and every mark stays inside its cell.
void PaintMotionGrid(std::uint8_t* picture, int width, int height, int depth, int pixelCode,
                     std::uint64_t mask);

}  // namespace media
