// Audio: every packet's payload is one delivered block, straight from the receive buffer.
#include "rtp/frame_delivery.h"
#include "manager/live_channel.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"
#include "manager/log.h"

void HandlePcmPacket(DeliveryTarget& target, const CRTPPacket& packet, const SDP_MEDIA_INFO& media) {
  if (target.interleaved && target.slot.receiver.load() == nullptr) return;
  target.slot.frame.clockRate = static_cast<std::uint32_t>(media.clockRate);
  target.slot.frame.bitsPerSample = static_cast<std::uint32_t>(media.pcmBits);
  DeliverUnit(target, LIVE_CODEC_PCM, packet.payload, packet.payloadLength, packet.timestamp, true);
}

void HandleG711Packet(DeliveryTarget& target, const CRTPPacket& packet, const SDP_MEDIA_INFO& media,
                      LIVE_CODEC kind) {
  // The rate G.711 is played at; 0 when the description named none (a static payload type).
  target.slot.frame.clockRate = static_cast<std::uint32_t>(media.clockRate);
  target.slot.frame.bitsPerSample = 0;
  DeliverUnit(target, kind, packet.payload, packet.payloadLength, packet.timestamp, false);
}

void LogUnplayableAudio(unsigned long channel, const CSessionDescription& description) {
  for (std::size_t i = 0; i < description.MediaCount(); ++i) {
    const SDP_MEDIA_INFO* media = description.Media(i);
    if (!media || !media->payloadKind) continue;
    const LIVE_CODEC kind = *media->payloadKind;
    if (kind != LIVE_CODEC_PCM && kind != LIVE_CODEC_PCMU && kind != LIVE_CODEC_PCMA) continue;
    // G.711 without a rate is played at its one rate; linear PCM needs the description's.
    const bool missing = media->clockRate == 0 && kind == LIVE_CODEC_PCM;
    if (missing || media->clockRate < 0 || media->clockRate > kMaxAudioClockRate) {
      WriteLog("[ch:%02lu] audio media %zu (%s): clock rate %d cannot be played", channel, i,
               media->encodingName, media->clockRate);
    }
  }
}
