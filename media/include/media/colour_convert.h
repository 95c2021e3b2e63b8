// Conversion of decoded planar YUV 4:2:0 pictures into the packed layouts the renderer and the
// snapshot path need. BT.601 studio range (luma 16-235, chroma centred on 128).
#pragma once

#include <cstdint>

namespace media {

// Layout flags, as the decoder object and the decode worker pass them.
enum : unsigned {
  LAYOUT_YUY2 = 8,       // Y0 U Y1 V per horizontal pixel pair
  LAYOUT_BGRA = 64,      // B G R 0
  LAYOUT_BGR = 512,      // B G R
  LAYOUT_RGB555 = 1024,  // little-endian word: 0 R5 G5 B5
  LAYOUT_RGB565 = 2048,  // little-endian word: R5 G6 B5
};

// Bytes per destination pixel: 4 for BGRA, 3 for BGR, 2 for every other flag (also for flags
// that convert nothing, so that buffers sized with it are never too small).
int BytesPerPixel(unsigned layout);

// True for the five layouts above.
bool IsKnownLayout(unsigned layout);

// A source picture: three planes, one luma stride and one chroma stride shared by U and V.
// U and V hold ceil(width / 2) x ceil(height / 2) samples.
struct YuvPlanes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int yStride = 0;
  int uvStride = 0;
};

// Which routines convert. The fast ones work on 16 pixels per step with 16-bit saturating
// arithmetic of 6 fractional bits, so their RGB results may differ slightly from the plain
// table-driven ones (Y 235 gives 253 instead of 254); their YUY2 output is identical.
enum class ConversionPath { kPlain, kSse2, kAvx2 };

// True when the processor (and the operating system) can run that path.
bool PathSupported(ConversionPath path);

// Chooses the process-wide routines from a CPU feature word (see cpu_features.h): the SSE2
// routines when SSE2 is reported, the AVX2 ones when AVX2 is too, else the plain routines.
// RGB 5-5-5 and 5-6-5 always use the plain routines (they dither along the row).
void SelectConversionRoutines(std::uint32_t cpuFeatures);
ConversionPath SelectedConversionPath();

// Converts width x height pixels into dst (rows top-down, dstStride bytes apart) with the
// selected routines. A layout outside the five converts nothing. Never writes outside the
// width x height rectangle of the destination, also for odd sizes.
void ConvertPicture(const YuvPlanes& src, std::uint8_t* dst, int dstStride, int width,
                    int height, unsigned layout);

// The same with an explicit path (tests and benchmarks). A fast path for RGB 5-5-5/5-6-5, or
// a path the processor cannot run, falls back to the plain routines.
void ConvertPictureUsing(ConversionPath path, const YuvPlanes& src, std::uint8_t* dst,
                         int dstStride, int width, int height, unsigned layout);

}  // namespace media
