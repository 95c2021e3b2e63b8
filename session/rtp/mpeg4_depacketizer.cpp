// MPEG-4 Visual (RFC 6416, "MP4V-ES"): a picture is the payloads up to the marker bit.
#include "rtp/frame_delivery.h"
#include "manager/live_channel.h"
#include "codec/mpeg4_vol.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"

#include <cstring>

namespace {

// Visual object sequence (00 00 01 B0), visual object (00..1F) or video object layer (20..2F).
bool StartsWithConfiguration(const std::string& picture) {
  if (picture.size() < 4 || picture[0] != 0 || picture[1] != 0 || picture[2] != 1) return false;
  const auto code = static_cast<std::uint8_t>(picture[3]);
  return code == 0xB0 || code <= 0x2F;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void PrepareMpeg4FromDescription(LiveChannel& slot, const CSessionDescription& description) {
  constexpr std::string_view kFmtp = "fmtp:";
  constexpr std::string_view kConfig = "config=";
  for (std::size_t i = 0; i < description.MediaCount(); ++i) {
    const SDP_MEDIA_INFO& media = *description.Media(i);
    if (media.payloadKind != LIVE_CODEC_MPEG4) continue;
    for (const std::string& attribute : media.attributes) {
      if (attribute.compare(0, kFmtp.size(), kFmtp) != 0) continue;
      std::string_view rest(attribute);
      std::size_t at = std::string_view::npos;
      // "config=" as a parameter name, not inside another one's value.
      for (std::size_t from = 0; (from = rest.find(kConfig, from)) != std::string_view::npos; ++from) {
        if (from > 0 && rest[from - 1] != ';' && rest[from - 1] != ' ') continue;
        at = from;
        break;
      }
      if (at == std::string_view::npos) continue;
      rest.remove_prefix(at + kConfig.size());
      rest = rest.substr(0, rest.find(';'));
      while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
      if (rest.empty() || rest.size() % 2 != 0 || rest.size() / 2 > kMaxMpeg4ConfigBytes) return;
      std::string config;
      for (std::size_t j = 0; j < rest.size(); j += 2) {
        const int high = HexDigit(rest[j]);
        const int low = HexDigit(rest[j + 1]);
        if (high < 0 || low < 0) return;  // unreadable: nothing is used
        config.push_back(static_cast<char>(high << 4 | low));
      }
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(config.data()),
                                                config.size());
      vantrel::ParseMpeg4Vol(bytes, nullptr, nullptr, &slot.frame.width, &slot.frame.height);
      slot.mpeg4Config = std::move(config);
      return;
    }
  }
}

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

  // The configuration of the description (config=) goes in front of the first picture and of
  // every I-VOP that does not carry its own, as the parameter sets of H.264 do.
  if (!slot.mpeg4Config.empty() && !StartsWithConfiguration(a.bytes)) {
    int vopType = -1;
    vantrel::FindVopType({reinterpret_cast<const std::uint8_t*>(a.bytes.data()), a.bytes.size()},
                         &vopType);
    if (vopType == 0 || !slot.mpeg4FirstPictureDone) a.bytes.insert(0, slot.mpeg4Config);
  }
  slot.mpeg4FirstPictureDone = true;

  const auto* frame = reinterpret_cast<const std::uint8_t*>(a.bytes.data());
  const std::span<const std::uint8_t> bytes(frame, a.bytes.size());
  CountPicture(slot, a.bytes.size());
  // A frame that carries the configuration headers gives the picture size and ends a gap: the
  // decoder can start again from it.
  if (StartsWithConfiguration(a.bytes)) {
    vantrel::ParseMpeg4Vol(bytes, nullptr, nullptr, &slot.frame.width, &slot.frame.height);
    slot.streamBroken = 0;
  }
  vantrel::FindVopType(bytes, &slot.frame.frameType);
  if (!slot.streamBroken) {
    DeliverUnit(target, LIVE_CODEC_MPEG4, frame, bytes.size(), packet.timestamp, true);
  }
  a.inProgress = 0;
}
