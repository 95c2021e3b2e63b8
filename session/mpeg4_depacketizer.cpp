// MPEG-4 Visual (RFC 6416, "MP4V-ES"): a picture is the payloads up to the marker bit.
#include "depacketizer.h"
#include "live_channel.h"
#include "mpeg4_vol.h"
#include "rtp_packet.h"

#include <cstring>

void HandleMpeg4Packet(DeliveryTarget& target, const CRTPPacket& packet) {
  LiveChannel& slot = target.slot;
  FRAME_ASSEMBLY& a = *slot.videoAssembly;
  const char* payload = reinterpret_cast<const char*>(packet.payload);
  if (a.inProgress) {
    a.bytes.append(payload, packet.payloadLength);
  } else {
    a.bytes.assign(payload, packet.payloadLength);
    a.inProgress = 1;
  }
  if (!KeepWithinBound(a)) return;
  if (!packet.marker) return;

  const auto* frame = reinterpret_cast<const std::uint8_t*>(a.bytes.data());
  const std::span<const std::uint8_t> bytes(frame, a.bytes.size());
  CountPicture(slot, a.bytes.size());
  // A frame that carries the configuration headers gives the picture size and ends a gap: the
  // decoder can start again from it.
  static constexpr std::uint8_t kVisualObjectSequence[] = {0, 0, 1, 0xB0};
  if (bytes.size() >= 4 && std::memcmp(frame, kVisualObjectSequence, 4) == 0) {
    vantrel::ParseMpeg4Vol(bytes, nullptr, nullptr, &slot.frame.width, &slot.frame.height);
    slot.streamBroken = 0;
  }
  vantrel::FindVopType(bytes, &slot.frame.frameType);
  if (!slot.streamBroken) {
    DeliverUnit(target, LIVE_CODEC_MPEG4, frame, bytes.size(), packet.timestamp, true);
  }
  a.inProgress = 0;
}
