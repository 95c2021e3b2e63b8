// Lowercase hexadecimal text of a byte string (hash values in Digest authentication).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string HexLower(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}
