// Baseline JPEG encoding of snapshots (JFIF, Y Cb Cr 4:2:2, quality 75) into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

constexpr int kJpegQuality = 75;
constexpr int kMaxJpegSide = 8192;

// pixels: width x height pixels of B G R bytes, rows top-down, exactly width * 3 bytes apart.
// On success returns 1, outData holds the whole stream (SOI to EOI) in the buffer the encoder
// wrote directly, and outSize its length. Any failure (bad size, allocation, an encoder error,
// a stream longer than width * height * 3 bytes) returns 0 with outData empty.
int EncodeJpeg(const std::uint8_t* pixels, int width, int height,
               std::unique_ptr<std::uint8_t[]>& outData, std::size_t& outSize);

}  // namespace media
