// Choice of routines and the rule that combines a fast routine with the plain one: the fast
// routine converts whole groups of 16 columns and the plain routine the columns past the last
// whole group, unless the destination rows have room for the width rounded up to 16, in which
// case the fast routine converts the whole width.
#include "media/colour_convert.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "colour_convert_kernels.h"
#include "media/cpu_features.h"

namespace media {
namespace {

using detail::FastRow;

// Written when a decoder object is built, read by every decode loop.
std::atomic<ConversionPath> g_selectedPath{ConversionPath::kPlain};

FastRow FastRowFor(ConversionPath path, unsigned layout) {
  if (!PathSupported(path)) return nullptr;
  const bool avx2 = path == ConversionPath::kAvx2;
  switch (path == ConversionPath::kPlain ? 0u : layout) {
    case LAYOUT_YUY2: return avx2 ? detail::RowYuy2Avx2 : detail::RowYuy2Sse2;
    case LAYOUT_BGRA: return avx2 ? detail::RowBgraAvx2 : detail::RowBgraSse2;
    case LAYOUT_BGR: return avx2 ? detail::RowBgrAvx2 : detail::RowBgrSse2;
    default: return nullptr;
  }
}

// Pictures whose YUY2 bytes stay below this are written through the caches: they fit in the
// L2 cache (2 MiB per core here) together with their source, and the caller reads them back
// from there. Larger ones would only push the source out, so they bypass the caches
// (bench_convert's figures are in the README's benchmark section).
constexpr std::size_t kStreamingStoreMinBytes = std::size_t(1) << 20;

// The streaming YUY2 routine for a picture that is large enough and whose every row starts on
// the alignment its stores need, else null.
FastRow StreamingRowFor(ConversionPath path, unsigned layout, const std::uint8_t* dst,
                        int dstStride, int width, int height) {
  if (layout != LAYOUT_YUY2 || !PathSupported(path) || path == ConversionPath::kPlain)
    return nullptr;
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 2;
  if (bytes < kStreamingStoreMinBytes) return nullptr;
  const bool avx2 = path == ConversionPath::kAvx2;
  const std::uintptr_t alignment = avx2 ? 32 : 16;
  if (((reinterpret_cast<std::uintptr_t>(dst) | std::uintptr_t(dstStride)) & (alignment - 1)) != 0)
    return nullptr;
  return avx2 ? detail::RowYuy2StreamAvx2 : detail::RowYuy2StreamSse2;
}

// The fast routine over the columns past the last whole group, through a zero-padded copy of
// the source so that nothing is read or written past the row.
void FastTail(FastRow fast, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
              std::uint8_t* dst, int columns, int bytesPerPixel) {
  alignas(32) std::uint8_t yPad[16] = {};
  alignas(32) std::uint8_t uPad[8] = {};
  alignas(32) std::uint8_t vPad[8] = {};
  alignas(32) std::uint8_t out[16 * 4];
  std::memcpy(yPad, y, std::size_t(columns));
  std::memcpy(uPad, u, std::size_t(columns + 1) / 2);
  std::memcpy(vPad, v, std::size_t(columns + 1) / 2);
  fast(yPad, nullptr, uPad, vPad, out, nullptr, 1);
  std::memcpy(dst, out, std::size_t(columns) * std::size_t(bytesPerPixel));
}

}  // namespace

int BytesPerPixel(unsigned layout) {
  switch (layout) {
    case LAYOUT_BGRA: return 4;
    case LAYOUT_BGR: return 3;
    default: return 2;
  }
}

bool IsKnownLayout(unsigned layout) {
  switch (layout) {
    case LAYOUT_YUY2:
    case LAYOUT_BGRA:
    case LAYOUT_BGR:
    case LAYOUT_RGB555:
    case LAYOUT_RGB565: return true;
    default: return false;
  }
}

bool PathSupported(ConversionPath path) {
  static const std::uint32_t features = DetectCpuFeatures();
  switch (path) {
    case ConversionPath::kPlain: return true;
    case ConversionPath::kSse2: return (features & CPU_SSE2) != 0;
    case ConversionPath::kAvx2: return (features & CPU_SSE2) && (features & CPU_AVX2);
  }
  return false;
}

void SelectConversionRoutines(std::uint32_t cpuFeatures) {
  ConversionPath path = ConversionPath::kPlain;
  if (cpuFeatures & CPU_SSE2) path = ConversionPath::kSse2;
  if ((cpuFeatures & CPU_SSE2) && (cpuFeatures & CPU_AVX2)) path = ConversionPath::kAvx2;
  if (!PathSupported(path)) path = ConversionPath::kPlain;
  g_selectedPath.store(path, std::memory_order_relaxed);
}

ConversionPath SelectedConversionPath() { return g_selectedPath.load(std::memory_order_relaxed); }

void ConvertPicture(const YuvPlanes& src, std::uint8_t* dst, int dstStride, int width,
                    int height, unsigned layout) {
  ConvertPictureUsing(SelectedConversionPath(), src, dst, dstStride, width, height, layout);
}

void ConvertPictureUsing(ConversionPath path, const YuvPlanes& src, std::uint8_t* dst,
                         int dstStride, int width, int height, unsigned layout) {
  if (width <= 0 || height <= 0 || !IsKnownLayout(layout)) return;
  const FastRow fast = FastRowFor(path, layout);
  if (!fast) {
    detail::ConvertPlain(src, dst, dstStride, width, height, layout);
    return;
  }
  const int bytesPerPixel = BytesPerPixel(layout);
  const int wholeColumns = width & ~15;
  const int tailColumns = width - wholeColumns;
  const bool stridesHaveRoom = dstStride > bytesPerPixel * ((width + 15) & ~15);

  if (wholeColumns > 0) {
    const FastRow streaming = StreamingRowFor(path, layout, dst, dstStride, width, height);
    const FastRow whole = streaming ? streaming : fast;
    // Row pairs share their chroma terms; the last row of an odd height goes alone.
    for (int r = 0; r < height; r += 2) {
      const std::ptrdiff_t c = std::ptrdiff_t(r >> 1) * src.uvStride;
      const std::uint8_t* y0 = src.y + std::ptrdiff_t(r) * src.yStride;
      std::uint8_t* d0 = dst + std::ptrdiff_t(r) * dstStride;
      const bool pair = r + 1 < height;
      whole(y0, pair ? y0 + src.yStride : nullptr, src.u + c, src.v + c, d0,
            pair ? d0 + dstStride : nullptr, wholeColumns / 16);
    }
    if (streaming) detail::StreamingStoresDone();
  }
  if (tailColumns == 0) return;
  if (!stridesHaveRoom) {
    const YuvPlanes tail{src.y + wholeColumns, src.u + wholeColumns / 2,
                         src.v + wholeColumns / 2, src.yStride, src.uvStride};
    detail::ConvertPlain(tail, dst + std::ptrdiff_t(wholeColumns) * bytesPerPixel, dstStride,
                         tailColumns, height, layout);
    return;
  }
  for (int r = 0; r < height; ++r) {
    const std::ptrdiff_t c = std::ptrdiff_t(r >> 1) * src.uvStride + wholeColumns / 2;
    FastTail(fast, src.y + std::ptrdiff_t(r) * src.yStride + wholeColumns, src.u + c, src.v + c,
             dst + std::ptrdiff_t(r) * dstStride + std::ptrdiff_t(wholeColumns) * bytesPerPixel,
             tailColumns, bytesPerPixel);
  }
}

}  // namespace media
