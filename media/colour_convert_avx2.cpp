// AVX2 routines: 32 pixels per step with the same arithmetic as the SSE2 ones (so the results
// are identical); a trailing group of 16 goes to the SSE2 routine. Compiled with -mavx2 and
// only called after the processor reported AVX2.
#include <immintrin.h>

#include <cstdint>

#include "colour_convert_kernels.h"

namespace media::detail {
namespace {

using std::uint8_t;

// A 16-bit constant the compiler cannot see through: otherwise it turns each vpmullw by a
// constant into a longer chain of shifts and adds.
inline __m256i Opaque16(short value) {
  __m256i v = _mm256_set1_epi16(value);
  __asm__("" : "+x"(v));
  return v;
}

struct Bgr32 {
  // Bytes of 32 pixels; within each 128-bit lane pixels 0-7 | 16-23 (lane 0) and
  // 8-15 | 24-31 (lane 1), the order _mm256_packus_epi16 leaves them in.
  __m256i b, g, r;
};

// The chroma terms of 16 chroma samples, each doubled for the two pixels it serves, in pixel
// order (the quadwords are reordered 0 2 1 3 before the in-lane unpacks).
struct Chroma32 {
  __m256i ubLo, ubHi, gLo, gHi, vrLo, vrHi;
};

inline Chroma32 ChromaTerms(const uint8_t* u, const uint8_t* v) {
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i uw = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), k128);
  const __m256i vw = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), k128);
  const __m256i ub = _mm256_permute4x64_epi64(_mm256_mullo_epi16(uw, Opaque16(129)), 0xD8);
  const __m256i uvg = _mm256_permute4x64_epi64(
      _mm256_adds_epi16(_mm256_mullo_epi16(uw, Opaque16(25)),
                        _mm256_mullo_epi16(vw, Opaque16(52))),
      0xD8);
  const __m256i vr = _mm256_permute4x64_epi64(_mm256_mullo_epi16(vw, Opaque16(102)), 0xD8);
  return {_mm256_unpacklo_epi16(ub, ub),   _mm256_unpackhi_epi16(ub, ub),
          _mm256_unpacklo_epi16(uvg, uvg), _mm256_unpackhi_epi16(uvg, uvg),
          _mm256_unpacklo_epi16(vr, vr),   _mm256_unpackhi_epi16(vr, vr)};
}

inline Bgr32 Compute32(const uint8_t* y, const Chroma32& c) {
  const __m256i yBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i k16 = _mm256_set1_epi16(16), k74 = Opaque16(74);
  const __m256i yLo = _mm256_mullo_epi16(
      _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(yBytes)), k16), k74);
  const __m256i yHi = _mm256_mullo_epi16(
      _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(yBytes, 1)), k16), k74);
  Bgr32 out;
  out.b = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(yLo, c.ubLo), 6),
                              _mm256_srai_epi16(_mm256_adds_epi16(yHi, c.ubHi), 6));
  out.g = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_subs_epi16(yLo, c.gLo), 6),
                              _mm256_srai_epi16(_mm256_subs_epi16(yHi, c.gHi), 6));
  out.r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(yLo, c.vrLo), 6),
                              _mm256_srai_epi16(_mm256_adds_epi16(yHi, c.vrHi), 6));
  return out;
}

// Four registers of eight B G R 0 pixels each, in pixel order.
struct Bgra32 {
  __m256i p[4];
};

inline Bgra32 Interleave(const Bgr32& c) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bgA = _mm256_unpacklo_epi8(c.b, c.g);  // lane 0: px 0-7, lane 1: px 8-15
  const __m256i bgB = _mm256_unpackhi_epi8(c.b, c.g);  // lane 0: px 16-23, lane 1: px 24-31
  const __m256i r0A = _mm256_unpacklo_epi8(c.r, zero);
  const __m256i r0B = _mm256_unpackhi_epi8(c.r, zero);
  const __m256i q0 = _mm256_unpacklo_epi16(bgA, r0A);  // px 0-3 | 8-11
  const __m256i q1 = _mm256_unpackhi_epi16(bgA, r0A);  // px 4-7 | 12-15
  const __m256i q2 = _mm256_unpacklo_epi16(bgB, r0B);  // px 16-19 | 24-27
  const __m256i q3 = _mm256_unpackhi_epi16(bgB, r0B);  // px 20-23 | 28-31
  return {{_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q0, q1, 0x31),
           _mm256_permute2x128_si256(q2, q3, 0x20), _mm256_permute2x128_si256(q2, q3, 0x31)}};
}

// Eight B G R 0 pixels to 24 B G R bytes at the bottom of the register.
inline __m256i Pack8To24(__m256i p) {
  const __m256i inLane = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(p, inLane), joinLanes);
}

inline void StoreBgra32(uint8_t* dst, const Bgr32& c) {
  const Bgra32 px = Interleave(c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), px.p[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), px.p[1]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64), px.p[2]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 96), px.p[3]);
}

// Each 24-byte result is stored with a 32-byte store whose top eight bytes the next store
// overwrites; the last one is stored as 16 + 8 bytes so that nothing past the group is touched.
inline void StoreBgr32(uint8_t* dst, const Bgr32& c) {
  const Bgra32 px = Interleave(c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), Pack8To24(px.p[0]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 24), Pack8To24(px.p[1]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 48), Pack8To24(px.p[2]));
  const __m256i last = Pack8To24(px.p[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 72), _mm256_castsi256_si128(last));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 88), _mm256_extracti128_si256(last, 1));
}

// uv holds the chroma pairs with its quadwords in the order 0 2 1 3, so that after the luma is
// put in the same order the in-lane unpacks give pixels 0-15 and 16-31 in order.
// kStream: dst is 32-byte aligned and the bytes bypass the caches (see StreamingStoresDone).
template <bool kStream>
inline void StoreYuy2x32(uint8_t* dst, const uint8_t* y, __m256i uv) {
  const __m256i yBytes =
      _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), 0xD8);
  const __m256i lo = _mm256_unpacklo_epi8(yBytes, uv), hi = _mm256_unpackhi_epi8(yBytes, uv);
  if constexpr (kStream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), lo);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32), hi);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), hi);
  }
}

template <bool kStream>
void RowYuy2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
             uint8_t* d0, uint8_t* d1, int groups) {
  int i = 0;
  for (; i + 2 <= groups; i += 2) {
    // U and V widened to 16 bits and merged: U0 V0 U1 V1 ... in 0 1 2 3 quadword order; the
    // permute gives 0 2 1 3.
    const __m256i u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 8 * i)));
    const __m256i v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * i)));
    const __m256i uv = _mm256_permute4x64_epi64(_mm256_or_si256(u16, _mm256_slli_epi16(v16, 8)), 0xD8);
    StoreYuy2x32<kStream>(d0 + 32 * i, y0 + 16 * i, uv);
    if (y1) StoreYuy2x32<kStream>(d1 + 32 * i, y1 + 16 * i, uv);
  }
  if (i < groups)
    (kStream ? RowYuy2StreamSse2 : RowYuy2Sse2)(y0 + 16 * i, y1 ? y1 + 16 * i : nullptr,
                                                u + 8 * i, v + 8 * i, d0 + 32 * i,
                                                d1 ? d1 + 32 * i : nullptr, groups - i);
}

}  // namespace

void RowYuy2Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* d0, uint8_t* d1, int groups) {
  RowYuy2<false>(y0, y1, u, v, d0, d1, groups);
}

void RowYuy2StreamAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                       const uint8_t* v, uint8_t* d0, uint8_t* d1, int groups) {
  RowYuy2<true>(y0, y1, u, v, d0, d1, groups);
}

void RowBgraAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* d0, uint8_t* d1, int groups) {
  int i = 0;
  for (; i + 2 <= groups; i += 2) {
    const Chroma32 c = ChromaTerms(u + 8 * i, v + 8 * i);
    StoreBgra32(d0 + 64 * i, Compute32(y0 + 16 * i, c));
    if (y1) StoreBgra32(d1 + 64 * i, Compute32(y1 + 16 * i, c));
  }
  if (i < groups)
    RowBgraSse2(y0 + 16 * i, y1 ? y1 + 16 * i : nullptr, u + 8 * i, v + 8 * i, d0 + 64 * i,
                d1 ? d1 + 64 * i : nullptr, groups - i);
}

void RowBgrAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                uint8_t* d0, uint8_t* d1, int groups) {
  int i = 0;
  for (; i + 2 <= groups; i += 2) {
    const Chroma32 c = ChromaTerms(u + 8 * i, v + 8 * i);
    StoreBgr32(d0 + 48 * i, Compute32(y0 + 16 * i, c));
    if (y1) StoreBgr32(d1 + 48 * i, Compute32(y1 + 16 * i, c));
  }
  if (i < groups)
    RowBgrSse2(y0 + 16 * i, y1 ? y1 + 16 * i : nullptr, u + 8 * i, v + 8 * i, d0 + 48 * i,
               d1 ? d1 + 48 * i : nullptr, groups - i);
}

}  // namespace media::detail
