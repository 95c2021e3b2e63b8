#include "rtp/jpeg_depacketizer.h"

#include "rtp/rtp_packet.h"

DepacketizeResult JpegDepacketizer::Push(const CRTPPacket& packet) {
  const std::uint8_t* p = packet.payload;
  const std::size_t length = packet.payloadLength;
  if (length < CJpegHeaderBuilder::kMainHeaderLength) {
    return DepacketizeResult::Dropped("shorter than the JPEG header");
  }
  const std::uint32_t fragmentOffset = static_cast<std::uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  const std::uint8_t type = p[4];
  std::size_t dataOffset = CJpegHeaderBuilder::kMainHeaderLength +
                           (type >= 64 ? CJpegHeaderBuilder::kRestartHeaderLength : 0);

  if (fragmentOffset == 0) {
    const std::uint8_t* header = builder_.BuildHeader({p, length});
    if (header == nullptr) {
      inProgress_ = false;
      return DepacketizeResult::Dropped("JPEG headers or tables not usable");
    }
    width_ = p[6] * 8;
    height_ = p[7] * 8;
    picture_.assign(reinterpret_cast<const char*>(header), builder_.HeaderLength());
    inProgress_ = true;
    scanBytes_ = 0;
    dataOffset = builder_.DataOffset();
  }
  if (!inProgress_) return DepacketizeResult::Dropped("first fragment of the picture lost");
  if (dataOffset > length) return DepacketizeResult::Dropped("JPEG fragment cut short");
  if (fragmentOffset != scanBytes_) {
    // A fragment in the middle was lost: the picture would be corrupt.
    inProgress_ = false;
    return DepacketizeResult::Dropped("JPEG fragment lost");
  }
  picture_.append(reinterpret_cast<const char*>(p + dataOffset), length - dataOffset);
  scanBytes_ += static_cast<std::uint32_t>(length - dataOffset);
  if (picture_.size() > kMaxJpegPictureBytes) {
    picture_.clear();
    inProgress_ = false;
    return DepacketizeResult::Dropped("picture larger than the bound");
  }
  if (!packet.marker) return DepacketizeResult::NeedMore();
  inProgress_ = false;
  return DepacketizeResult::Unit();
}
