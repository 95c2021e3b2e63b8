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

// One row of 16 * groups pixels: y holds 16 * groups luma samples, u and v 8 * groups.
using FastRow = void (*)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                         std::uint8_t* dst, int groups);

void RowYuy2Sse2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 std::uint8_t* dst, int groups);
void RowBgraSse2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 std::uint8_t* dst, int groups);
void RowBgrSse2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                std::uint8_t* dst, int groups);

void RowYuy2Avx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 std::uint8_t* dst, int groups);
void RowBgraAvx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 std::uint8_t* dst, int groups);
void RowBgrAvx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                std::uint8_t* dst, int groups);

}  // namespace media::detail
