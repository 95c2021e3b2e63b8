// Units the page decodes itself are not decoded here as they pass: they are kept from the last
// key frame on and decoded only when a picture is needed (a snapshot, or pictures drawn here
// again). A key frame lets go of what came before it, so at most a key-frame interval is kept.
//
// Usage (under the live view's decode lock):
//   backlog.Keep(unit, size, key);                  // a unit shown as it is
//   if (backlog.DecodeAll(decoder)) ...             // the decoder now has the latest picture
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

class VideoDecoderPort;

class UndecodedUnits {
 public:
  // Past either bound, Keep returns false: the caller decodes what is kept now.
  static constexpr std::size_t kMaxUnits = 600;
  static constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;

  // Keeps a copy of the unit (buffers are reused from key frame to key frame). False when the
  // backlog is full (nothing was kept).
  bool Keep(const std::uint8_t* data, std::size_t size, bool key);
  // Decodes the kept units in order (each one's pictures drained) and forgets them. True when
  // the decoder completed a picture.
  bool DecodeAll(VideoDecoderPort& decoder);
  void Clear() { count_ = bytes_ = 0; }
  bool Empty() const { return count_ == 0; }
  std::size_t Count() const { return count_; }

 private:
  std::vector<std::vector<std::uint8_t>> units_;
  std::size_t count_ = 0, bytes_ = 0;
};

}  // namespace media
