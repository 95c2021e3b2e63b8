// AVX2 routines: 32 pixels per step with the same arithmetic as the SSE2 ones (so the results
// are identical); a trailing group of 16 goes to the SSE2 routine. Compiled with -mavx2 and
// only called after the processor reported AVX2.
#include <immintrin.h>

#include <cstdint>

#include "colour_convert_kernels.h"

namespace media::detail {
namespace {

using std::uint8_t;

struct Bgr32 {
  // Bytes of 32 pixels; within each 128-bit lane pixels 0-7 | 16-23 (lane 0) and
  // 8-15 | 24-31 (lane 1), the order _mm256_packus_epi16 leaves them in.
  __m256i b, g, r;
};

inline Bgr32 Compute32(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const __m256i yBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i uw = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), k128);
  const __m256i vw = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), k128);

  // Chroma terms with their quadwords ordered 0 2 1 3, so that the in-lane unpacks below
  // give pixels 0-15 and 16-31 in order.
  const __m256i ub = _mm256_permute4x64_epi64(_mm256_mullo_epi16(uw, _mm256_set1_epi16(129)), 0xD8);
  const __m256i uvg = _mm256_permute4x64_epi64(
      _mm256_adds_epi16(_mm256_mullo_epi16(uw, _mm256_set1_epi16(25)),
                        _mm256_mullo_epi16(vw, _mm256_set1_epi16(52))),
      0xD8);
  const __m256i vr = _mm256_permute4x64_epi64(_mm256_mullo_epi16(vw, _mm256_set1_epi16(102)), 0xD8);

  const __m256i k16 = _mm256_set1_epi16(16), k74 = _mm256_set1_epi16(74);
  const __m256i yLo = _mm256_mullo_epi16(
      _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(yBytes)), k16), k74);
  const __m256i yHi = _mm256_mullo_epi16(
      _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(yBytes, 1)), k16), k74);

  const __m256i ubLo = _mm256_unpacklo_epi16(ub, ub), ubHi = _mm256_unpackhi_epi16(ub, ub);
  const __m256i gLo = _mm256_unpacklo_epi16(uvg, uvg), gHi = _mm256_unpackhi_epi16(uvg, uvg);
  const __m256i vrLo = _mm256_unpacklo_epi16(vr, vr), vrHi = _mm256_unpackhi_epi16(vr, vr);

  Bgr32 out;
  out.b = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(yLo, ubLo), 6),
                              _mm256_srai_epi16(_mm256_adds_epi16(yHi, ubHi), 6));
  out.g = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_subs_epi16(yLo, gLo), 6),
                              _mm256_srai_epi16(_mm256_subs_epi16(yHi, gHi), 6));
  out.r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(yLo, vrLo), 6),
                              _mm256_srai_epi16(_mm256_adds_epi16(yHi, vrHi), 6));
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

}  // namespace

void RowYuy2Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                 int groups) {
  for (; groups >= 2; groups -= 2, y += 32, u += 16, v += 16, dst += 64) {
    const __m256i yBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m128i uBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m256i uv = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_unpacklo_epi8(uBytes, vBytes)), _mm_unpackhi_epi8(uBytes, vBytes), 1);
    const __m256i lo = _mm256_unpacklo_epi8(yBytes, uv);  // px 0-7 | 16-23
    const __m256i hi = _mm256_unpackhi_epi8(yBytes, uv);  // px 8-15 | 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (groups) RowYuy2Sse2(y, u, v, dst, groups);
}

void RowBgraAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                 int groups) {
  for (; groups >= 2; groups -= 2, y += 32, u += 16, v += 16, dst += 128) {
    const Bgra32 px = Interleave(Compute32(y, u, v));
    for (int k = 0; k < 4; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * k), px.p[k]);
  }
  if (groups) RowBgraSse2(y, u, v, dst, groups);
}

// Each 24-byte result is stored with a 32-byte store whose top eight bytes the next store
// overwrites; the last one is stored as 16 + 8 bytes so that nothing past the group is touched.
void RowBgrAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                int groups) {
  for (; groups >= 2; groups -= 2, y += 32, u += 16, v += 16, dst += 96) {
    const Bgra32 px = Interleave(Compute32(y, u, v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), Pack8To24(px.p[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 24), Pack8To24(px.p[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 48), Pack8To24(px.p[2]));
    const __m256i last = Pack8To24(px.p[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 72), _mm256_castsi256_si128(last));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 88), _mm256_extracti128_si256(last, 1));
  }
  if (groups) RowBgrSse2(y, u, v, dst, groups);
}

}  // namespace media::detail
