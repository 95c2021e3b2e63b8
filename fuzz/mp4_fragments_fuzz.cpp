// Access units as a camera may send them (any bytes, treated as Annex B) made into the fragments
// a page plays: never a crash or a read out of bounds; every fragment's boxes add up to its
// length, its sample is exactly the length-prefixed NAL units of its mdat, and an
// initialisation segment is made only from parameter sets the unit holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mp4_fragments.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::uint32_t Be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::host;
  const std::span<const std::uint8_t> unit(data, size);
  std::size_t nalBytes = 0;
  ForEachNalUnit(unit, [&](std::span<const std::uint8_t> nal) {
    Check(!nal.empty() && nal.data() >= data && nal.data() + nal.size() <= data + size);
    Check(nal.back() != 0);
    nalBytes += nal.size();
  });
  Check(nalBytes <= size);

  Mp4Fragmenter mp4;
  std::string init, fragment;
  if (mp4.Start(unit, 704, 480, init)) {
    Check(Be32(init, 0) + Be32(init, Be32(init, 0)) == init.size());  // ftyp + moov
    Check(mp4.Codec().size() == 11 && !mp4.ParameterSetsDiffer(unit));
  } else {
    Check(!mp4.Started() && init.empty());
  }
  if (mp4.Fragment(unit, true, 123456789012ull, 3600, fragment)) {
    const std::uint32_t moof = Be32(fragment, 0);
    Check(moof + Be32(fragment, moof) == fragment.size());
    std::size_t at = moof + 8, samples = 0;
    while (at < fragment.size()) {
      Check(at + 4 <= fragment.size());
      const std::uint32_t length = Be32(fragment, at);
      Check(length > 0 && at + 4 + length <= fragment.size());
      at += 4 + length;
      samples += length;
    }
    Check(at == fragment.size() && samples <= nalBytes);
  } else {
    Check(fragment.empty());
  }
  return 0;
}
