// The motion-detection cells as the page reads and writes them: a 64-bit value (bit k = cell k,
// cell k at column k % 8, row k / 8) in lower-case hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using MotionCells = std::array<std::uint8_t, 64>;

// A cell counts as set when its byte is non-zero. "0" for an empty mask.
std::string FormatMotionMask(const MotionCells& cells);
// Reads text as an unsigned 64-bit number in base 16: leading blanks, an optional sign (a minus
// negates modulo 2^64), an optional 0x, digits up to the first other character. No digits: 0;
// a value beyond 64 bits: all bits set.
std::uint64_t ParseMotionMask(const std::string& text);
MotionCells CellsFromMask(std::uint64_t mask);
