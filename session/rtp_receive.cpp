// RTP reception: one datagram per packet over UDP, or interleaved "$" frames mixed with RTSP
// replies in the TCP stream (also the GET connection of the HTTP tunnel).
#include "vantrel/vantrel.h"

#include "connect_steps.h"
#include "depacketizer.h"
#include "live_channel.h"
#include "log.h"
#include "rtp_packet.h"
#include "rtsp_client.h"

#include <cstring>
#include <string_view>

namespace {

// Garbage before the next "$" is looked at once this much has gathered.
constexpr std::size_t kResyncThreshold = 1024;

bool IsVideo(LIVE_CODEC kind) {
  return kind == LIVE_CODEC_MPEG4 || kind == LIVE_CODEC_H264 || kind == LIVE_CODEC_JPEG;
}

// The tracker follows the video sequence; a packet that is not the next one is a gap: the
// picture being assembled is emptied, the stream marked broken and the packet dropped.
bool AcceptSequence(LiveChannel& slot, const CRTPPacket& packet) {
  const std::uint16_t expected = static_cast<std::uint16_t>(slot.videoSequence + 1);
  slot.videoSequence = packet.sequence;
  if (packet.sequence == expected) return true;
  slot.streamBroken = 1;
  if (slot.videoAssembly) slot.videoAssembly->bytes.clear();
  return false;
}

bool AcceptSsrc(std::uint32_t& expected, bool& learn, std::uint32_t ssrc) {
  if (learn) {
    expected = ssrc;
    learn = false;
  }
  return ssrc == expected;
}

void Depacketize(DeliveryTarget& target, const CRTPPacket& packet, const SDP_MEDIA_INFO& media,
                 LIVE_CODEC kind) {
  switch (kind) {
    case LIVE_CODEC_MPEG4: HandleMpeg4Packet(target, packet); break;
    case LIVE_CODEC_H264: HandleH264Packet(target, packet); break;
    case LIVE_CODEC_JPEG: HandleJpegPacket(target, packet); break;
    case LIVE_CODEC_PCM: HandlePcmPacket(target, packet, media); break;
    case LIVE_CODEC_PCMU:
    case LIVE_CODEC_PCMA: HandleG711Packet(target, packet, kind); break;
  }
}

}  // namespace

int CVantrel::ReceiveRTP(LiveChannel& slot, const unsigned char* data, std::size_t length) {
  if (!slot.active || !slot.rtspClient || !slot.videoAssembly) return 0;
  CRTPPacket packet;
  if (!packet.Parse(data, length)) return 0;
  const SDP_MEDIA_INFO* media = slot.rtspClient->GetDescription().FindMedia(packet.payloadType);
  if (!media || !media->payloadKind) return 0;
  const LIVE_CODEC kind = *media->payloadKind;
  const bool ssrcOk = IsVideo(kind) ? AcceptSsrc(slot.videoSsrc, slot.videoSsrcLearn, packet.ssrc)
                                    : AcceptSsrc(slot.audioSsrc, slot.audioSsrcLearn, packet.ssrc);
  if (!ssrcOk) return 0;
  if (kind == LIVE_CODEC_MPEG4 && !AcceptSequence(slot, packet)) return 0;
  DeliveryTarget target{slot, static_cast<unsigned long>(&slot - channels_.get()), recorder_.load(),
                        false};
  Depacketize(target, packet, *media, kind);
  return 0;
}

int CVantrel::ReceiveRTPTCP(LiveChannel& slot, const unsigned char* data, std::size_t length) {
  if (!slot.active || !slot.tcpStream || !slot.rtspClient || !slot.videoAssembly) return 0;
  std::string& stream = *slot.tcpStream;
  stream.append(reinterpret_cast<const char*>(data), length);
  const unsigned long channel = static_cast<unsigned long>(&slot - channels_.get());
  DeliveryTarget target{slot, channel, recorder_.load(), true};
  CRTSPClient& client = *slot.rtspClient;

  std::size_t at = 0;  // consumed bytes, removed from the front once at the end
  while (stream.size() - at >= 4) {
    const char* front = stream.data() + at;
    const std::size_t held = stream.size() - at;
    if (held > 4 && std::memcmp(front, "RTSP", 4) == 0) {
      const std::string_view text(front, held);
      const auto end = text.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        // A reply that cannot end within the reply limit is garbage: skip its first byte and
        // let the search for "$" below run.
        if (held <= kMaxRtspReplyBytes) break;
        ++at;
        continue;
      }
      const std::size_t replyLength = end + 4;
      if (client.GetState() == RTSP_PLAY) {
        client.ParseResponse(front, replyLength, nullptr);
        ApplyPlaySequences(client.GetDescription(), slot.selectedMedia, slot.videoSequence,
                           slot.talkBackSequence);
      }
      client.SetState(RTSP_IDLE);  // keep-alive replies end here too
      at += replyLength;
      continue;
    }
    if (front[0] != '$') {
      // Lost framing: once enough has gathered, drop everything before the next "$". With no
      // "$" at all the bytes are dropped too, so garbage never piles up.
      if (held > kResyncThreshold) {
        const void* dollar = std::memchr(front, '$', held);
        at = dollar ? static_cast<std::size_t>(static_cast<const char*>(dollar) - stream.data())
                    : stream.size();
        WriteLog("[%02lu] 스트림 깨짐 복구", channel);
      }
      break;
    }
    if (held < 5) break;
    const std::size_t n = static_cast<std::uint8_t>(front[2]) << 8 | static_cast<std::uint8_t>(front[3]);
    if (held < n + 4) break;
    const std::uint8_t interleavedChannel = static_cast<std::uint8_t>(front[1]);
    CRTPPacket packet;
    if ((interleavedChannel & 1) == 0 &&
        packet.Parse(reinterpret_cast<const std::uint8_t*>(front + 4), n)) {
      const SDP_MEDIA_INFO* media = client.GetDescription().FindMedia(packet.payloadType);
      if (media && media->payloadKind) {
        const LIVE_CODEC kind = *media->payloadKind;
        if (kind == LIVE_CODEC_MPEG4 || kind == LIVE_CODEC_H264) {
          if (AcceptSequence(slot, packet)) Depacketize(target, packet, *media, kind);
        } else {
          // JPEG and G.711 are delivered here as over UDP.
          Depacketize(target, packet, *media, kind);
        }
      }
    }
    at += n + 4;
    if (!slot.active) break;
  }
  stream.erase(0, at);
  return 0;
}
