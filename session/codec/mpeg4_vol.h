// Picture size and timing from an MPEG-4 Visual video object layer header, and the coding type
// of a video object plane.
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

// Finds the first video object layer start code (00 00 01 2x) and reads its header up to the
// picture size. The header must end before the next start code. Returns 0 with every given
// output written, or -1 (nothing written) when no complete layer header is found. Any output
// may be null. A shape other than rectangular gives width and height 0.
int ParseMpeg4Vol(std::span<const std::uint8_t> data, int* timeIncrementResolution,
                  int* fixedIncrement, int* width, int* height);

// Finds the first VOP start code (00 00 01 B6) with a byte after it and writes that byte's top
// two bits (0 I, 1 P, 2 B, 3 S) to frameType. Returns 1, or 0 with frameType unchanged.
int FindVopType(std::span<const std::uint8_t> data, int* frameType);

}  // namespace vantrel
