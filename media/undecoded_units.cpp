#include "media/undecoded_units.h"

#include "media/decode_loop.h"

namespace media {

bool UndecodedUnits::Keep(const std::uint8_t* data, std::size_t size, bool key) {
  if (key) Clear();
  if (count_ == kMaxUnits || bytes_ + size > kMaxBytes) return false;
  if (count_ == units_.size()) units_.emplace_back();
  units_[count_++].assign(data, data + size);
  bytes_ += size;
  return true;
}

bool UndecodedUnits::DecodeAll(VideoDecoderPort& decoder) {
  bool got = false;
  for (std::size_t k = 0; k < count_; ++k) {
    const auto& unit = units_[k];
    if (unit.empty()) continue;
    got = decoder.Decode(unit.data(), int(unit.size())) == 1 || got;
    for (int n = 0; n < kMaxPicturesPerUnit && decoder.HasPendingInput(); ++n)
      got = decoder.Decode(nullptr, 0) == 1 || got;
  }
  Clear();
  return got;
}

}  // namespace media
