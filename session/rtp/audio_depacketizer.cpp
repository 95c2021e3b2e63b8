// Audio: every packet's payload is one delivered block, straight from the receive buffer.
#include "rtp/frame_delivery.h"
#include "manager/live_channel.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"

void HandlePcmPacket(DeliveryTarget& target, const CRTPPacket& packet, const SDP_MEDIA_INFO& media) {
  if (target.interleaved && target.slot.receiver.load() == nullptr) return;
  target.slot.frame.clockRate = static_cast<std::uint32_t>(media.clockRate);
  target.slot.frame.bitsPerSample = static_cast<std::uint32_t>(media.pcmBits);
  DeliverUnit(target, LIVE_CODEC_PCM, packet.payload, packet.payloadLength, packet.timestamp, true);
}

void HandleG711Packet(DeliveryTarget& target, const CRTPPacket& packet, LIVE_CODEC kind) {
  DeliverUnit(target, kind, packet.payload, packet.payloadLength, packet.timestamp, false);
}
