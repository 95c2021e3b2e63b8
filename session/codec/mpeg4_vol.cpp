#include "codec/mpeg4_vol.h"

#include <bit>
#include <cstddef>

#include "codec/bit_reader.h"

namespace vantrel {
namespace {

constexpr std::uint8_t kVopStartCode = 0xB6;
constexpr std::uint32_t kShapeRectangular = 0;
constexpr std::uint32_t kShapeGrayscale = 3;
constexpr std::uint32_t kExtendedPar = 15;
constexpr unsigned kVbvParameterBits = 79;

// Position of the first 00 00 01 prefix at or after `from` whose fourth byte matches
// (byte & mask) == value, or data.size() when there is none. The fourth byte must exist.
std::size_t FindStartCode(std::span<const std::uint8_t> data, std::size_t from, std::uint8_t mask,
                          std::uint8_t value) {
  for (std::size_t i = from; i + 4 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & mask) == value) {
      return i;
    }
  }
  return data.size();
}

// Position of the next 00 00 01 prefix at or after `from`, or data.size().
std::size_t FindPrefix(std::span<const std::uint8_t> data, std::size_t from) {
  for (std::size_t i = from; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i;
    }
  }
  return data.size();
}

struct VolFields {
  std::uint32_t resolution = 0;
  std::uint32_t increment = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

VolFields ReadVolHeader(CBitReader& reader) {
  VolFields vol;
  reader.Skip(9);  // random_accessible_vol, video_object_type_indication
  std::uint32_t verid = 1;
  if (reader.ReadFlag()) {  // is_object_layer_identifier
    verid = reader.ReadBits(4);
    reader.Skip(3);  // video_object_layer_priority
  }
  if (reader.ReadBits(4) == kExtendedPar) {
    reader.Skip(16);  // par_width, par_height
  }
  if (reader.ReadFlag()) {  // vol_control_parameters
    reader.Skip(3);         // chroma_format, low_delay
    if (reader.ReadFlag()) {
      reader.Skip(kVbvParameterBits);
    }
  }
  const std::uint32_t shape = reader.ReadBits(2);
  if (shape == kShapeGrayscale && verid != 1) {
    reader.Skip(4);  // video_object_layer_shape_extension
  }
  reader.Skip(1);
  vol.resolution = reader.ReadBits(16);
  reader.Skip(1);
  if (reader.ReadFlag()) {  // fixed_vop_rate
    // The increment takes as many bits as resolution - 1 needs, at least one. A resolution of
    // 0 is forbidden; in 16-bit arithmetic it asks for 16 bits, so the read stays defined.
    const std::uint16_t largest = static_cast<std::uint16_t>(vol.resolution - 1);
    unsigned bits = static_cast<unsigned>(std::bit_width(largest));
    if (bits == 0) {
      bits = 1;
    }
    vol.increment = reader.ReadBits(bits);
  }
  if (shape == kShapeRectangular) {
    reader.Skip(1);
    vol.width = reader.ReadBits(13);
    reader.Skip(1);
    vol.height = reader.ReadBits(13);
    reader.Skip(1);
  }
  reader.AlignToByte();
  return vol;
}

void Store(int* out, std::uint32_t value) {
  if (out != nullptr) {
    *out = static_cast<int>(value);
  }
}

}  // namespace

int ParseMpeg4Vol(std::span<const std::uint8_t> data, int* timeIncrementResolution,
                  int* fixedIncrement, int* width, int* height) {
  const std::size_t start = FindStartCode(data, 0, 0xF0, 0x20);
  if (start == data.size()) {
    return -1;
  }
  const std::size_t body = start + 4;
  const std::size_t end = FindPrefix(data, body);
  // Bounding the reader by the next start code makes a header that runs into it a failed read.
  CBitReader reader(data.subspan(body, end - body));
  const VolFields vol = ReadVolHeader(reader);
  if (!reader.ok()) {
    return -1;
  }
  Store(timeIncrementResolution, vol.resolution);
  Store(fixedIncrement, vol.increment);
  Store(width, vol.width);
  Store(height, vol.height);
  return 0;
}

int FindVopType(std::span<const std::uint8_t> data, int* frameType) {
  const std::size_t vop = FindStartCode(data, 0, 0xFF, kVopStartCode);
  if (vop + 4 >= data.size()) {
    return 0;  // none, or nothing after it
  }
  if (frameType != nullptr) {
    *frameType = data[vop + 4] >> 6;
  }
  return 1;
}

}  // namespace vantrel
