/*
 * Rebuilds JPEG pictures from RTP fragments. A fragment at offset 0 has the header builder produce
 * a JFIF header from its headers and tables. Each later fragment's scan data is appended only when
 * its offset equals the scan bytes taken so far. inProgress_ blocks appending after a lost start
 * or a gap, and the marker bit ends the picture.
 */
#include "rtp/jpeg_depacketizer.h"

#include "codec/byte_reader.h"
#include "rtp/rtp_packet.h"

namespace {

constexpr std::uint8_t kFirstRestartType = 64;  // types 64-127 carry a restart marker header

}  // namespace

DepacketizeResult JpegDepacketizer::Push(const CRTPPacket& packet) {
  const auto payload = packet.Payload();
  CByteReader r(payload);
  JpegMainHeader main;
  if (!ReadJpegMainHeader(r, main)) {
    return DepacketizeResult::Dropped("shorter than the JPEG header");
  }
  // Offset 0 starts a new picture and overwrites any unfinished one.
  if (main.fragmentOffset == 0) {
    const std::uint8_t* header = builder_.BuildHeader(payload);
    if (header == nullptr) {
      inProgress_ = false;
      return DepacketizeResult::Dropped("JPEG headers or tables not usable");
    }
    width_ = main.width;
    height_ = main.height;
    picture_.assign(reinterpret_cast<const char*>(header), builder_.HeaderLength());
    inProgress_ = true;
    scanBytes_ = 0;
    // The scan data follows the tables the builder read.
    r = CByteReader(payload);
    r.Skip(builder_.DataOffset());
  } else if (main.type >= kFirstRestartType) {
    // Later fragments of restart types repeat the restart header before their scan data.
    r.Skip(CJpegHeaderBuilder::kRestartHeaderLength);
  }
  if (!inProgress_) return DepacketizeResult::Dropped("first fragment of the picture lost");
  const auto scan = r.Rest();
  if (!r.ok()) return DepacketizeResult::Dropped("JPEG fragment cut short");
  // With 1000-byte fragments at offsets 0 and 1000, losing the one at 2000 makes the next one
  // arrive at 3000, which does not equal scanBytes_ of 2000.
  if (main.fragmentOffset != scanBytes_) {
    // A fragment in the middle was lost: the picture would be corrupt.
    inProgress_ = false;
    return DepacketizeResult::Dropped("JPEG fragment lost");
  }
  picture_.append(reinterpret_cast<const char*>(scan.data()), scan.size());
  scanBytes_ += static_cast<std::uint32_t>(scan.size());
  if (picture_.size() > kMaxJpegPictureBytes) {
    picture_.clear();
    inProgress_ = false;
    return DepacketizeResult::Dropped("picture larger than the bound");
  }
  // Unit stays readable after this because the buffer is only replaced by the next offset-0
  // fragment.
  if (!packet.marker) return DepacketizeResult::NeedMore();
  inProgress_ = false;
  return DepacketizeResult::Unit();
}
