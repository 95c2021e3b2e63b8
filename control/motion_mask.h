// The motion-detection cells as the page reads and writes them: a 64-bit value (bit k = cell k,
// cell k at column k % 8, row k / 8) in lower-case hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using MotionCells = std::array<std::uint8_t, 64>;

// A cell counts as set when its byte is non-zero. "0" for an empty mask.
std::string FormatMotionMask(const MotionCells& cells);
// Reads text as an unsigned 64-bit number in base 16, with the rules of the C library's
// unsigned conversion in the "C" locale: leading blanks (space, \t \n \v \f \r), an optional
// sign (a minus negates modulo 2^64), an optional 0x or 0X, then digits of either case up to the
// first other character. No digits: 0; a value beyond 64 bits: all bits set (the sign is then
// not applied). Reads only within `text`; a NUL ends it like any other non-digit.
std::uint64_t ParseMotionMask(std::string_view text);
MotionCells CellsFromMask(std::uint64_t mask);
