// G.711 (ITU-T) mu-law and A-law samples expanded to 16-bit linear PCM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

std::int16_t MuLawToLinear(std::uint8_t code);
std::int16_t ALawToLinear(std::uint8_t code);

// Expands `count` codes into `count` samples in the machine's byte order.
void DecodeMuLaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples);
void DecodeALaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples);

}  // namespace media
