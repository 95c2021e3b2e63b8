// Table-driven conversion: the chroma terms once per 2x2 block, luma by lookup, 13 fractional
// bits, arithmetic shift (rounds towards minus infinity), then clipping to 0..255.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "colour_convert_kernels.h"
#include "colour_tables.h"

namespace media::detail {
namespace {

using std::uint8_t;

// Branch-free: noisy pictures would otherwise mispredict on every pixel.
inline int Clip(int v) { return std::min(std::max(v, 0), 255); }

struct Chroma {
  int b, g, r;
};

inline Chroma ChromaTerms(uint8_t u, uint8_t v) {
  return {tables::kUBlue[u], tables::kUGreen[u] + tables::kVGreen[v], tables::kVRed[v]};
}

// One row of the 16-bit layouts. Each row starts without carry; the low three bits of every
// unclipped channel value are carried to the next pixel of the row, for all three channels
// (also for the six-bit green of 5-6-5).
template <bool k565>
void RowDithered(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int width) {
  int carryR = 0, carryG = 0, carryB = 0;
  Chroma c{};
  for (int x = 0; x < width; ++x) {
    if ((x & 1) == 0) c = ChromaTerms(u[x >> 1], v[x >> 1]);
    const int yy = tables::kY[y[x]];
    const int r = ((yy + c.r) >> tables::kFractionBits) + carryR;
    const int g = ((yy - c.g) >> tables::kFractionBits) + carryG;
    const int b = ((yy + c.b) >> tables::kFractionBits) + carryB;
    carryR = r & 7;
    carryG = g & 7;
    carryB = b & 7;
    const unsigned word = k565 ? (unsigned(Clip(r)) >> 3) << 11 | (unsigned(Clip(g)) >> 2) << 5 |
                                     unsigned(Clip(b)) >> 3
                               : (unsigned(Clip(r)) >> 3) << 10 | (unsigned(Clip(g)) >> 3) << 5 |
                                     unsigned(Clip(b)) >> 3;
    d[2 * x] = static_cast<uint8_t>(word);
    d[2 * x + 1] = static_cast<uint8_t>(word >> 8);
  }
}

template <int kBytes>
void RowRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int width) {
  Chroma c{};
  for (int x = 0; x < width; ++x) {
    if ((x & 1) == 0) c = ChromaTerms(u[x >> 1], v[x >> 1]);
    const int yy = tables::kY[y[x]];
    uint8_t* p = d + kBytes * x;
    p[0] = static_cast<uint8_t>(Clip((yy + c.b) >> tables::kFractionBits));
    p[1] = static_cast<uint8_t>(Clip((yy - c.g) >> tables::kFractionBits));
    p[2] = static_cast<uint8_t>(Clip((yy + c.r) >> tables::kFractionBits));
    if constexpr (kBytes == 4) p[3] = 0;
  }
}

// A trailing odd pixel gets Y and U only: its V byte would belong to the column past the edge.
void RowYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int width) {
  int x = 0;
  for (; x + 1 < width; x += 2) {
    d[2 * x] = y[x];
    d[2 * x + 1] = u[x >> 1];
    d[2 * x + 2] = y[x + 1];
    d[2 * x + 3] = v[x >> 1];
  }
  if (x < width) {
    d[2 * x] = y[x];
    d[2 * x + 1] = u[x >> 1];
  }
}

using PlainRow = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);

PlainRow RowFor(unsigned layout) {
  switch (layout) {
    case LAYOUT_YUY2: return RowYuy2;
    case LAYOUT_BGRA: return RowRgb<4>;
    case LAYOUT_BGR: return RowRgb<3>;
    case LAYOUT_RGB555: return RowDithered<false>;
    case LAYOUT_RGB565: return RowDithered<true>;
    default: return nullptr;
  }
}

}  // namespace

// Rows are converted one at a time; both rows of a row pair read the same chroma row, which
// gives exactly the 2x2-block results without writing a row past an odd height.
void ConvertPlain(const YuvPlanes& src, uint8_t* dst, int dstStride, int width, int height,
                  unsigned layout) {
  const PlainRow row = RowFor(layout);
  if (!row || width <= 0 || height <= 0) return;
  for (int r = 0; r < height; ++r) {
    const std::ptrdiff_t chromaOffset = std::ptrdiff_t(r >> 1) * src.uvStride;
    row(src.y + std::ptrdiff_t(r) * src.yStride, src.u + chromaOffset, src.v + chromaOffset,
        dst + std::ptrdiff_t(r) * dstStride, width);
  }
}

}  // namespace media::detail
