// H.264 (RFC 6184, non-interleaved mode): single NAL units, FU-A fragments and STAP-A
// aggregates are rebuilt into one byte-stream picture per marker bit.
#include "base64.h"
#include "depacketizer.h"
#include "h264_sps.h"
#include "live_channel.h"
#include "rtp_packet.h"
#include "sdp.h"

#include <cstring>
#include <string_view>

namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalStapA = 24;
constexpr std::uint8_t kNalFuA = 28;
constexpr std::size_t kMaxParameterSetBytes = 4096;

// A sequence parameter set seen (in-band or in the description): the slot may now assemble
// pictures, and the record gets the picture size.
void OnSequenceParameterSet(LiveChannel& slot, const std::uint8_t* nal, std::size_t length) {
  if (!slot.h264Scratch) slot.h264Scratch = std::make_unique<vantrel::H264_SCALING_LISTS>();
  if (length < 2) return;
  int width = 0, height = 0;
  if (vantrel::ParseH264Sps({nal + 1, length - 1}, *slot.h264Scratch, &width, &height)) {
    slot.frame.width = width;
    slot.frame.height = height;
  }
}

// Calls visit(nal, size) for each NAL unit of a STAP-A payload (after its header byte). The
// sizes are checked over the whole aggregate first: a malformed one visits nothing.
template <typename Visit>
bool ForEachAggregated(const std::uint8_t* p, std::size_t length, Visit visit) {
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t at = 1;
    while (at < length) {
      if (length - at < 2) return false;
      const std::size_t size = static_cast<std::size_t>(p[at] << 8 | p[at + 1]);
      at += 2;
      if (size == 0 || size > length - at) return false;
      if (pass == 1) visit(p + at, size);
      at += size;
    }
    if (at == 1) return false;  // an aggregate of nothing
  }
  return true;
}

}  // namespace

int AppendH264Nal(std::string& frame, const std::uint8_t* payload, std::size_t length) {
  if (length == 0) return -1;
  const std::uint8_t type = payload[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    frame.append(kStartCode, sizeof kStartCode);
    frame.append(reinterpret_cast<const char*>(payload), length);
    return static_cast<int>(length + 4);
  }
  if (type == kNalFuA) {
    if (length < 2) return -1;
    const std::uint8_t fuHeader = payload[1];
    int appended = 0;
    if (fuHeader & 0x80) {
      frame.append(kStartCode, sizeof kStartCode);
      frame.push_back(static_cast<char>((payload[0] & 0xE0) | (fuHeader & 0x1F)));
      appended = 5;
    }
    frame.append(reinterpret_cast<const char*>(payload + 2), length - 2);
    return appended + static_cast<int>(length - 2);
  }
  return -1;
}

void HandleH264Packet(DeliveryTarget& target, const CRTPPacket& packet) {
  LiveChannel& slot = target.slot;
  if (packet.payloadLength == 0) return;
  const std::uint8_t* p = packet.payload;
  const std::uint8_t b = p[0];
  const std::uint8_t type = b & 0x1F;

  if (type == kNalStapA) {
    const bool wellFormed = ForEachAggregated(p, packet.payloadLength, [&](auto nal, auto size) {
      if ((nal[0] & 0x1F) == kNalSps) OnSequenceParameterSet(slot, nal, size);
    });
    if (!wellFormed) return;
  } else if (type == kNalSps) {
    OnSequenceParameterSet(slot, p, packet.payloadLength);
  }
  slot.frame.frameType = (b & 0x60) == 0x60 ? 10 : 11;
  if (!slot.h264Scratch) return;  // no parameter set yet: the decoder could not start

  FRAME_ASSEMBLY& a = *slot.videoAssembly;
  if (!a.inProgress) {
    a.bytes.clear();
    a.inProgress = 1;
    if (slot.h264ParameterSetsPending) {
      a.bytes.append(slot.h264ParameterSets);
      slot.h264ParameterSetsPending = false;
    }
  }
  if (type == kNalStapA) {
    ForEachAggregated(p, packet.payloadLength,
                      [&](auto nal, auto size) { AppendH264Nal(a.bytes, nal, size); });
  } else {
    AppendH264Nal(a.bytes, p, packet.payloadLength);
  }
  if (!KeepWithinBound(a)) return;
  if (!packet.marker) return;
  if (a.bytes.empty()) {
    // Only packets of types not handled: there is no picture to deliver.
    a.inProgress = 0;
    slot.frame.frameType = 0;
    return;
  }
  CountPicture(slot, a.bytes.size());
  DeliverUnit(target, LIVE_CODEC_H264, reinterpret_cast<const std::uint8_t*>(a.bytes.data()),
              a.bytes.size(), packet.timestamp, false);
  slot.frame.frameType = 0;
  a.inProgress = 0;
}

void PrepareH264FromDescription(LiveChannel& slot, const CSessionDescription& description) {
  constexpr std::string_view kFmtp = "fmtp:";
  constexpr std::string_view kSprop = "sprop-parameter-sets=";
  for (std::size_t i = 0; i < description.MediaCount(); ++i) {
    const SDP_MEDIA_INFO& media = *description.Media(i);
    if (media.payloadKind != LIVE_CODEC_H264) continue;
    for (const std::string& attribute : media.attributes) {
      if (attribute.compare(0, kFmtp.size(), kFmtp) != 0) continue;
      const auto at = attribute.find(kSprop);
      if (at == std::string::npos) continue;
      std::string_view sets(attribute);
      sets.remove_prefix(at + kSprop.size());
      sets = sets.substr(0, sets.find(';'));
      std::string annexB;
      while (!sets.empty()) {
        const auto comma = sets.find(',');
        const auto set = Base64Decode(sets.substr(0, comma));
        sets.remove_prefix(comma == std::string_view::npos ? sets.size() : comma + 1);
        if (!set || set->empty() || set->size() > kMaxParameterSetBytes) continue;
        const auto* nal = reinterpret_cast<const std::uint8_t*>(set->data());
        if ((nal[0] & 0x1F) == kNalSps) OnSequenceParameterSet(slot, nal, set->size());
        annexB.append(kStartCode, sizeof kStartCode);
        annexB.append(*set);
      }
      if (!annexB.empty()) {
        slot.h264ParameterSets = std::move(annexB);
        slot.h264ParameterSetsPending = true;
      }
      return;
    }
  }
}
