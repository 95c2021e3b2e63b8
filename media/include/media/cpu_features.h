// The processor feature word of the decoder object. The low bits keep the values the codec
// binding always used; AVX2 is our addition for the wider conversion routines.
#pragma once

#include <cstdint>

namespace media {

enum : std::uint32_t {
  CPU_MMX = 0x01,
  CPU_MMXEXT = 0x02,  // SSE present, or the AMD extended-MMX bit
  CPU_SSE = 0x04,
  CPU_SSE2 = 0x08,
  CPU_3DNOW = 0x10,     // AMD only
  CPU_3DNOWEXT = 0x20,  // AMD only
  CPU_TSC = 0x40,
  CPU_ALWAYS = 0x80,  // set by the decoder object whatever the processor
  CPU_AVX2 = 0x100,   // AVX2 with the YMM state saved by the operating system
};

// Reads the processor identification once per call. SSE and SSE2 need no trial instruction
// here: every x86-64 system saves their register state.
std::uint32_t DetectCpuFeatures();

}  // namespace media
