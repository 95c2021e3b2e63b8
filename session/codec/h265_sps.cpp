/*
 * Reads the output picture size from an H.265 sequence parameter set, with the conformance window
 * applied. The set is unescaped into a fixed buffer and walked with a CBitReader.
 * profile_tier_level is stepped over using fixed bit counts plus per-sub-layer presence flags. The
 * chroma format then decides how many luma samples each window unit stands for.
 */
#include "codec/h265_sps.h"

#include <array>

#include "codec/bit_reader.h"
#include "codec/h264_sps.h"
#include "codec/nal_unescape.h"

namespace vantrel {
namespace {

// general_profile_space .. general_level_idc: 2 + 1 + 5 + 32 + 4 + 43 + 1 bits of profile, then
// the 8-bit level.
constexpr unsigned kProfileBits = 88;
constexpr unsigned kLevelBits = 8;
// sps_max_sub_layers_minus1 is 3 bits, but at most 6 is allowed.
constexpr std::uint32_t kMaxSubLayersMinus1 = 6;

// For each sub-layer, one profile flag and one level flag come first, then padding up to eight
// pairs, then the blocks that are flagged. Example: two sub-layers give 4 flag bits plus 12
// padding bits.
void SkipProfileTierLevel(CBitReader& reader, std::uint32_t maxSubLayersMinus1) {
  reader.Skip(kProfileBits + kLevelBits);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = reader.ReadFlag();
    levelPresent[i] = reader.ReadFlag();
  }
  if (maxSubLayersMinus1 > 0) {
    reader.Skip(2 * (8 - maxSubLayersMinus1));  // reserved_zero_2bits
  }
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) reader.Skip(kProfileBits);
    if (levelPresent[i]) reader.Skip(kLevelBits);
  }
}

}  // namespace

int ParseH265Sps(std::span<const std::uint8_t> data, int* width, int* height) {
  std::array<std::uint8_t, kMaxSpsBytes> rbsp;
  CBitReader reader({rbsp.data(), RemoveEmulationPrevention(data, rbsp)});

  reader.Skip(4);  // sps_video_parameter_set_id
  const std::uint32_t maxSubLayersMinus1 = reader.ReadBits(3);
  reader.Skip(1);  // sps_temporal_id_nesting_flag
  // Checked before SkipProfileTierLevel so that its eight-entry flag arrays and the padding count
  // stay in range.
  if (maxSubLayersMinus1 > kMaxSubLayersMinus1) return 0;
  SkipProfileTierLevel(reader, maxSubLayersMinus1);
  reader.ReadUe();  // sps_seq_parameter_set_id
  const std::uint32_t chromaFormat = reader.ReadUe();
  if (chromaFormat > 3) return 0;
  bool separateColourPlanes = false;
  if (chromaFormat == 3) separateColourPlanes = reader.ReadFlag();
  // Held in 64 bits so that the crop sums and products below cannot overflow.
  const std::uint64_t w = reader.ReadUe();
  const std::uint64_t h = reader.ReadUe();
  std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
  if (reader.ReadFlag()) {  // conformance_window_flag
    left = reader.ReadUe();
    right = reader.ReadUe();
    top = reader.ReadUe();
    bottom = reader.ReadUe();
  }
  if (!reader.ok() || w == 0 || h == 0 || w > kMaxH265Dimension || h > kMaxH265Dimension) {
    return 0;
  }
  // The window is counted in chroma samples: 2 luma columns (4:2:0, 4:2:2) and 2 luma rows
  // (4:2:0) each; monochrome and separately coded planes count luma samples.
  const bool subsampled = chromaFormat != 0 && !separateColourPlanes;
  const std::uint64_t unitX = subsampled && chromaFormat != 3 ? 2 : 1;
  const std::uint64_t unitY = subsampled && chromaFormat == 1 ? 2 : 1;
  // Example: 4:2:0 at 1920x1088 with bottom 4 gives cropY 8 and a height of 1080.
  const std::uint64_t cropX = (left + right) * unitX;
  const std::uint64_t cropY = (top + bottom) * unitY;
  // A window that removes the whole picture or more marks the set as corrupt.
  if (cropX >= w || cropY >= h) return 0;
  if (width != nullptr) *width = static_cast<int>(w - cropX);
  if (height != nullptr) *height = static_cast<int>(h - cropY);
  return 1;
}

}  // namespace vantrel
