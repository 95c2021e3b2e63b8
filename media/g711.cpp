#include "media/g711.h"

namespace media {

// Codes are sent with their bits inverted (mu-law: all bits; A-law: the even bits), so that
// silence is not a run of zero bytes on the line.
std::int16_t MuLawToLinear(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  const int exponent = (code >> 4) & 0x07;
  const int mantissa = code & 0x0F;
  // The segments are offset by the bias 0x84 (132), removed after the shift.
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<std::int16_t>((code & 0x80) ? -magnitude : magnitude);
}

std::int16_t ALawToLinear(std::uint8_t code) {
  code ^= 0x55;
  const int exponent = (code >> 4) & 0x07;
  const int mantissa = code & 0x0F;
  int magnitude = (mantissa << 4) + 8;  // the middle of the quantisation step
  if (exponent != 0) magnitude = (magnitude + 0x100) << (exponent - 1);
  // The sign bit set means a positive sample in A-law.
  return static_cast<std::int16_t>((code & 0x80) ? magnitude : -magnitude);
}

void DecodeMuLaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = MuLawToLinear(codes[i]);
}

void DecodeALaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = ALawToLinear(codes[i]);
}

}  // namespace media
