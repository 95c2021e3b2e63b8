// Row routines behind ConvertPicture. The plain ones convert any number of columns of a
// rectangle; the fast ones convert whole groups of 16 pixels of one row and never touch
// anything past them.
#pragma once

#include <cstdint>

#include "media/colour_convert.h"

namespace media::detail {

// Plain routines: width x height pixels, 2x2 blocks sharing one chroma sample; a trailing odd
// column or row is converted alone, never written past.
void ConvertPlain(const YuvPlanes& src, std::uint8_t* dst, int dstStride, int width, int height,
                  unsigned layout);

// One or two rows of 16 * groups pixels sharing one chroma row: y0/d0 the upper row, y1/d1
// the lower one (both null for a single row). Each luma row holds 16 * groups samples, u and v
// 8 * groups.
using FastRow = void (*)(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                         const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);

void RowYuy2Sse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                 const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
void RowBgraSse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                 const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
void RowBgrSse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
void RowYuy2Avx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                 const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
void RowBgraAvx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                 const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
// The YUY2 routines with streaming (non-temporal) stores: every row of d0 and d1 must be
// 16-byte (SSE2) or 32-byte (AVX2) aligned, and StreamingStoresDone must run before anything
// else may read the destination.
void RowYuy2StreamSse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                       const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
void RowYuy2StreamAvx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                       const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);
// Orders the streaming stores before every later store (the one that hands the picture over).
void StreamingStoresDone();

void RowBgrAvx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                const std::uint8_t* v, std::uint8_t* d0, std::uint8_t* d1, int groups);

}  // namespace media::detail
