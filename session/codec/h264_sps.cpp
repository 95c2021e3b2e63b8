/*
 * Reads the coded picture size from an H.264 sequence parameter set. The payload is first copied
 * without emulation-prevention bytes into a fixed stack buffer, and a CBitReader then walks the
 * fields in order. Fields before the picture size are read only to move past them, because most
 * have variable length. Scaling lists cannot be stepped over without decoding them, so they are
 * read into the caller's scratch lists. Reader failure is sticky, so it is checked once, after
 * frame_mbs_only_flag.
 */
#include "codec/h264_sps.h"

#include <array>

#include "codec/bit_reader.h"
#include "codec/nal_unescape.h"
#include "codec/zigzag.h"

namespace vantrel {
namespace {

// profile_idc values whose set carries chroma format, bit depths and an optional scaling matrix;
// for other profiles, log2_max_frame_num follows seq_parameter_set_id directly.
bool IsHighProfile(std::uint32_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
}

// Each se(v) delta is added to the previous value modulo 256. Once next reaches 0, no more deltas
// are read and every later entry repeats last. Example: delta -8 at j 0 gives next 0, so
// useDefault becomes 1 and all entries stay 8.
void ReadScalingList(CBitReader& reader, std::int32_t* list, std::span<const std::uint8_t> order,
                     std::int32_t& useDefault) {
  std::int32_t last = 8;
  std::int32_t next = 8;
  for (std::size_t j = 0; j < order.size(); ++j) {
    if (next != 0) {
      const std::int32_t delta = reader.ReadSe();
      const std::int64_t sum = last + static_cast<std::int64_t>(delta);
      // Adding 256 before the second modulo keeps negative sums in 0..255: a sum of -3 gives 253.
      next = static_cast<std::int32_t>((sum % 256 + 256) % 256);
      if (j == 0) {
        useDefault = next == 0 ? 1 : 0;
      }
    }
    list[order[j]] = next == 0 ? last : next;
    last = list[order[j]];
  }
}

void ReadScalingMatrix(CBitReader& reader, std::uint32_t chromaFormat, H264_SCALING_LISTS& lists) {
  // chroma_format_idc 3 adds four more 8x8 lists, for twelve flags instead of eight.
  const int count = chromaFormat == 3 ? 12 : 8;
  for (int i = 0; i < count && reader.ok(); ++i) {
    if (!reader.ReadFlag()) {
      continue;
    }
    if (i < 6) {
      ReadScalingList(reader, lists.list4x4[i], kZigzag4x4, lists.useDefault[i]);
    } else {
      ReadScalingList(reader, lists.list8x8[i - 6], kZigzag8x8, lists.useDefault[i]);
    }
  }
}

void SkipPicOrderCount(CBitReader& reader) {
  const std::uint32_t type = reader.ReadUe();
  if (type == 0) {
    reader.ReadUe();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (type == 1) {
    reader.Skip(1);   // delta_pic_order_always_zero_flag
    reader.ReadSe();  // offset_for_non_ref_pic
    reader.ReadSe();  // offset_for_top_to_bottom_field
    const std::uint32_t cycle = reader.ReadUe();
    // Rejecting cycles above 255 also caps how many deltas a corrupt set makes the loop read.
    if (cycle > 255) {
      reader.Invalidate();
      return;
    }
    for (std::uint32_t i = 0; i < cycle && reader.ok(); ++i) {
      reader.ReadSe();
    }
  }
}

}  // namespace

int ParseH264Sps(std::span<const std::uint8_t> data, H264_SCALING_LISTS& scratch, int* width,
                 int* height) {
  std::array<std::uint8_t, kMaxSpsBytes> rbsp;
  CBitReader reader({rbsp.data(), RemoveEmulationPrevention(data, rbsp)});

  const std::uint32_t profile = reader.ReadBits(8);
  reader.Skip(16);  // constraint flags, level_idc
  reader.ReadUe();  // seq_parameter_set_id
  if (IsHighProfile(profile)) {
    const std::uint32_t chromaFormat = reader.ReadUe();
    if (chromaFormat == 3) {
      reader.Skip(1);  // separate_colour_plane_flag
    }
    reader.ReadUe();  // bit_depth_luma_minus8
    reader.ReadUe();  // bit_depth_chroma_minus8
    reader.Skip(1);   // qpprime_y_zero_transform_bypass_flag
    if (reader.ReadFlag()) {
      ReadScalingMatrix(reader, chromaFormat, scratch);
    }
  }
  reader.ReadUe();  // log2_max_frame_num_minus4
  SkipPicOrderCount(reader);
  reader.ReadUe();  // max_num_ref_frames
  reader.Skip(1);   // gaps_in_frame_num_value_allowed_flag
  // Adding one in 64 bits keeps a ue(v) of UINT32_MAX from wrapping to zero.
  const std::uint64_t widthMbs = std::uint64_t{reader.ReadUe()} + 1;
  const std::uint64_t heightUnits = std::uint64_t{reader.ReadUe()} + 1;
  const bool frameMbsOnly = reader.ReadFlag();
  if (!reader.ok()) {
    return 0;
  }
  // Without frame_mbs_only a map unit is a pair of macroblocks (one per field).
  const std::uint64_t w = widthMbs * 16;
  // Example: 68 map units without frame_mbs_only give 68 * 32 = 2176 lines.
  const std::uint64_t h = heightUnits * (frameMbsOnly ? 16 : 32);
  // The bound keeps the casts to int below exact.
  if (w > kMaxH264Dimension || h > kMaxH264Dimension) {
    return 0;
  }
  if (width != nullptr) {
    *width = static_cast<int>(w);
  }
  if (height != nullptr) {
    *height = static_cast<int>(h);
  }
  return 1;
}

}  // namespace vantrel
