// SSE2 routines: 16 pixels per step. RGB with 16-bit saturating arithmetic and 6 fractional
// bits: y = (Y - 16) * 74, B = sat8((y + 129u) >> 6), G = sat8((y - (25u + 52v)) >> 6),
// R = sat8((y + 102v) >> 6), u = U - 128, v = V - 128.
#include <emmintrin.h>

#include <cstdint>

#include "colour_convert_kernels.h"

namespace media::detail {
namespace {

using std::uint8_t;

// A 16-bit constant the compiler cannot see through: otherwise it turns each pmullw by a
// constant into a longer chain of shifts and adds.
inline __m128i Opaque16(short value) {
  __m128i v = _mm_set1_epi16(value);
  __asm__("" : "+x"(v));
  return v;
}

struct Bgr16 {
  __m128i b, g, r;  // 16 pixels each, as bytes
};

// The chroma terms of 8 chroma samples, each doubled for the two pixels it serves.
struct Chroma16 {
  __m128i ubLo, ubHi, gLo, gHi, vrLo, vrHi;
};

inline Chroma16 ChromaTerms(const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i uw = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), k128);
  const __m128i vw = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), k128);
  const __m128i ub = _mm_mullo_epi16(uw, Opaque16(129));
  const __m128i uvg = _mm_adds_epi16(_mm_mullo_epi16(uw, Opaque16(25)),
                                     _mm_mullo_epi16(vw, Opaque16(52)));
  const __m128i vr = _mm_mullo_epi16(vw, Opaque16(102));
  return {_mm_unpacklo_epi16(ub, ub),   _mm_unpackhi_epi16(ub, ub),
          _mm_unpacklo_epi16(uvg, uvg), _mm_unpackhi_epi16(uvg, uvg),
          _mm_unpacklo_epi16(vr, vr),   _mm_unpackhi_epi16(vr, vr)};
}

// B, G, R of 16 pixels from 16 luma samples and their chroma terms.
inline Bgr16 Compute16(const uint8_t* y, const Chroma16& c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i k16 = _mm_set1_epi16(16), k74 = Opaque16(74);
  const __m128i yLo = _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(yBytes, zero), k16), k74);
  const __m128i yHi = _mm_mullo_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(yBytes, zero), k16), k74);
  Bgr16 out;
  out.b = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(yLo, c.ubLo), 6),
                           _mm_srai_epi16(_mm_adds_epi16(yHi, c.ubHi), 6));
  out.g = _mm_packus_epi16(_mm_srai_epi16(_mm_subs_epi16(yLo, c.gLo), 6),
                           _mm_srai_epi16(_mm_subs_epi16(yHi, c.gHi), 6));
  out.r = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(yLo, c.vrLo), 6),
                           _mm_srai_epi16(_mm_adds_epi16(yHi, c.vrHi), 6));
  return out;
}

// Four registers of four B G R 0 pixels each, in pixel order.
struct Bgra16 {
  __m128i p[4];
};

inline Bgra16 Interleave(const Bgr16& c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgLo = _mm_unpacklo_epi8(c.b, c.g), bgHi = _mm_unpackhi_epi8(c.b, c.g);
  const __m128i r0Lo = _mm_unpacklo_epi8(c.r, zero), r0Hi = _mm_unpackhi_epi8(c.r, zero);
  return {{_mm_unpacklo_epi16(bgLo, r0Lo), _mm_unpackhi_epi16(bgLo, r0Lo),
           _mm_unpacklo_epi16(bgHi, r0Hi), _mm_unpackhi_epi16(bgHi, r0Hi)}};
}

// Four B G R 0 pixels to twelve B G R bytes at the bottom of the register (top four zero).
inline __m128i Pack4To12(__m128i p) {
  // Within each 64-bit half: pixel 0 stays in bytes 0-2, pixel 1 moves down to bytes 3-5.
  const __m128i low24 = _mm_set1_epi64x(0x0000000000FFFFFFLL);
  const __m128i next24 = _mm_set1_epi64x(0x0000FFFFFF000000LL);
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(p, low24), _mm_and_si128(_mm_srli_epi64(p, 8), next24));
  // Close the two-byte gap between the halves.
  const __m128i lowHalf = _mm_set_epi64x(0, -1);
  return _mm_or_si128(_mm_and_si128(halves, lowHalf),
                      _mm_srli_si128(_mm_andnot_si128(lowHalf, halves), 2));
}

inline void StoreBgra16(uint8_t* dst, const Bgr16& c) {
  const Bgra16 px = Interleave(c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), px.p[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), px.p[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), px.p[2]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), px.p[3]);
}

inline void StoreBgr16(uint8_t* dst, const Bgr16& c) {
  const Bgra16 px = Interleave(c);
  const __m128i d0 = Pack4To12(px.p[0]), d1 = Pack4To12(px.p[1]);
  const __m128i d2 = Pack4To12(px.p[2]), d3 = Pack4To12(px.p[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(d0, _mm_slli_si128(d1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                   _mm_or_si128(_mm_srli_si128(d1, 4), _mm_slli_si128(d2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32),
                   _mm_or_si128(_mm_srli_si128(d2, 8), _mm_slli_si128(d3, 4)));
}

// kStream: dst is 16-byte aligned and the bytes bypass the caches (see StreamingStoresDone).
template <bool kStream>
inline void Store16(uint8_t* dst, __m128i value) {
  if constexpr (kStream)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), value);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), value);
}

template <bool kStream>
inline void StoreYuy2x16(uint8_t* dst, const uint8_t* y, __m128i uv) {
  const __m128i yBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  Store16<kStream>(dst, _mm_unpacklo_epi8(yBytes, uv));
  Store16<kStream>(dst + 16, _mm_unpackhi_epi8(yBytes, uv));
}

template <bool kStream>
void RowYuy2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
             uint8_t* d0, uint8_t* d1, int groups) {
  for (int i = 0; i < groups; ++i) {
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 8 * i)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 8 * i)));
    StoreYuy2x16<kStream>(d0 + 32 * i, y0 + 16 * i, uv);
    if (y1) StoreYuy2x16<kStream>(d1 + 32 * i, y1 + 16 * i, uv);
  }
}

}  // namespace

void RowYuy2Sse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* d0, uint8_t* d1, int groups) {
  RowYuy2<false>(y0, y1, u, v, d0, d1, groups);
}

void RowYuy2StreamSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                       const uint8_t* v, uint8_t* d0, uint8_t* d1, int groups) {
  RowYuy2<true>(y0, y1, u, v, d0, d1, groups);
}

void StreamingStoresDone() { _mm_sfence(); }

void RowBgraSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* d0, uint8_t* d1, int groups) {
  for (int i = 0; i < groups; ++i) {
    const Chroma16 c = ChromaTerms(u + 8 * i, v + 8 * i);
    StoreBgra16(d0 + 64 * i, Compute16(y0 + 16 * i, c));
    if (y1) StoreBgra16(d1 + 64 * i, Compute16(y1 + 16 * i, c));
  }
}

void RowBgrSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                uint8_t* d0, uint8_t* d1, int groups) {
  for (int i = 0; i < groups; ++i) {
    const Chroma16 c = ChromaTerms(u + 8 * i, v + 8 * i);
    StoreBgr16(d0 + 48 * i, Compute16(y0 + 16 * i, c));
    if (y1) StoreBgr16(d1 + 48 * i, Compute16(y1 + 16 * i, c));
  }
}

}  // namespace media::detail
