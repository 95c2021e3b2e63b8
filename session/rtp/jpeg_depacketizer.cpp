// JPEG (RFC 2435): a picture is a rebuilt JFIF header followed by the scan data of its
// fragments up to the marker bit.
#include "rtp/frame_delivery.h"
#include "codec/jpeg_header.h"
#include "manager/live_channel.h"
#include "rtp/rtp_packet.h"

void HandleJpegPacket(DeliveryTarget& target, const CRTPPacket& packet) {
  LiveChannel& slot = target.slot;
  FRAME_ASSEMBLY& a = *slot.videoAssembly;
  const std::uint8_t* p = packet.payload;
  const std::size_t length = packet.payloadLength;
  if (length < CJpegHeaderBuilder::kMainHeaderLength) return;
  const std::uint32_t fragmentOffset = static_cast<std::uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  const std::uint8_t type = p[4];
  std::size_t dataOffset = CJpegHeaderBuilder::kMainHeaderLength +
                           (type >= 64 ? CJpegHeaderBuilder::kRestartHeaderLength : 0);

  if (fragmentOffset == 0) {
    if (!slot.jpegBuilder) slot.jpegBuilder = std::make_unique<CJpegHeaderBuilder>();
    const std::uint8_t* header = slot.jpegBuilder->BuildHeader({p, length});
    if (header == nullptr) {
      // A picture whose headers or tables cannot be had is not delivered.
      a.inProgress = 0;
      return;
    }
    slot.frame.width = p[6] * 8;
    slot.frame.height = p[7] * 8;
    a.bytes.assign(reinterpret_cast<const char*>(header), slot.jpegBuilder->HeaderLength());
    a.inProgress = 1;
    dataOffset = slot.jpegBuilder->DataOffset();
  }
  if (!a.inProgress) return;  // its first fragment was lost
  if (dataOffset > length) return;
  a.bytes.append(reinterpret_cast<const char*>(p + dataOffset), length - dataOffset);
  if (!KeepWithinBound(a)) return;
  if (!packet.marker) return;
  CountPicture(slot, a.bytes.size());
  a.inProgress = 0;
  DeliverUnit(target, LIVE_CODEC_JPEG, reinterpret_cast<const std::uint8_t*>(a.bytes.data()),
              a.bytes.size(), packet.timestamp, false);
}
