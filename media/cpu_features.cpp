#include "media/cpu_features.h"

#include <cpuid.h>

namespace media {
namespace {

// XCR0 read directly so that this file needs no -mxsave.
std::uint64_t ReadXcr0() {
  std::uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t(edx) << 32) | eax;
}

bool IsAuthenticAmd() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
  // Vendor string "AuthenticAMD" in EBX, EDX, ECX.
  return ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163;
}

}  // namespace

std::uint32_t DetectCpuFeatures() {
  std::uint32_t features = CPU_ALWAYS;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  if (edx & (1u << 23)) features |= CPU_MMX;
  if (edx & (1u << 25)) features |= CPU_SSE | CPU_MMXEXT;
  if (edx & (1u << 26)) features |= CPU_SSE2;
  if (edx & (1u << 4)) features |= CPU_TSC;

  const bool osSavesYmm = (ecx & (1u << 27)) && (ecx & (1u << 28)) && (ReadXcr0() & 0x6) == 0x6;
  const unsigned maxLeaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  if (osSavesYmm && maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ebx & (1u << 5)) features |= CPU_AVX2;
  }

  if (IsAuthenticAmd() &&
      static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000001u) {
    __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
    if (edx & (1u << 22)) features |= CPU_MMXEXT;
    if (edx & (1u << 31)) features |= CPU_3DNOW;
    if (edx & (1u << 30)) features |= CPU_3DNOWEXT;
  }
  return features;
}

}  // namespace media
