/*
 * Turns each accepted RTP packet of a slot into delivered units. A Handle function per media kind
 * pushes the packet into the slot's depacketiser for that kind; all but MPEG-4's are made on first
 * use, MPEG-4's is a member of the slot. FinishPicture (video) or DeliverAudio then looks at the
 * result: a drop is counted by kind and reason and logged the first time, and a whole unit goes to
 * DeliverUnit, which fills a LIVE_FRAME for the recorder and the receiver. The Prepare functions
 * give the description's parameter sets or configuration to the depacketisers before any packet
 * arrives, and the Handle and Prepare functions run under the slot's lock.
 */
#include "manager/frame_delivery.h"

#include "manager/live_channel.h"
#include "log/log.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"

#include "platform/clock.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>

// f.data borrows the unit's bytes without copying them, so the record is only good for the two
// calls at the end.
void DeliverUnit(LiveChannel& slot, const DeliveryTarget& target, const DeliveredUnit& unit) {
  LIVE_FRAME f{};
  f.channel = static_cast<std::uint32_t>(target.channel);
  f.kind = unit.kind;
  f.data = unit.bytes.data();
  f.length = static_cast<std::uint32_t>(unit.bytes.size());
  f.tick = platform::GetTickCount();
  f.timestamp = unit.timestamp;
  f.width = unit.width;
  f.height = unit.height;
  f.frameType = unit.frameType;
  f.clockRate = static_cast<std::uint32_t>(unit.clockRate);
  f.bitsPerSample = static_cast<std::uint32_t>(unit.bitsPerSample);
  // Three clocks are read: the platform tick, the whole seconds of time(), and gettimeofday's
  // seconds and microseconds. The two second fields are read apart and may differ by one across a
  // second boundary.
  f.arrivalTime = static_cast<std::uint32_t>(std::time(nullptr));
  timeval now{};
  gettimeofday(&now, nullptr);
  f.wallSeconds = static_cast<std::uint32_t>(now.tv_sec);
  f.wallMicroseconds = static_cast<std::uint32_t>(now.tv_usec);
  slot.figures.lastReceiveTime = f.arrivalTime;  // the no-data rule counts delivered units
  // The recorder is called only when the unit asks for it and the target has one, and always
  // before the receiver.
  if (unit.toRecorder && target.recorder) target.recorder->OnFrame(&f);
  // The receiver is loaded once, so a receiver cleared meanwhile either gets this frame or is not
  // called at all.
  if (_IStreamReceiver* receiver = slot.links.receiver.load()) receiver->OnFrame(&f);
}

namespace {

// For the log line only; a value outside the switch reads "unknown".
const char* CodecName(LIVE_CODEC kind) {
  switch (kind) {
    case LIVE_CODEC_MPEG4: return "MPEG-4";
    case LIVE_CODEC_H264: return "H.264";
    case LIVE_CODEC_H265: return "H.265";
    case LIVE_CODEC_JPEG: return "JPEG";
    case LIVE_CODEC_PCM: return "linear PCM";
    case LIVE_CODEC_PCMU: return "PCMU";
    case LIVE_CODEC_PCMA: return "PCMA";
  }
  return "unknown";
}

// A drop is counted; the first of each reason in a session is logged, so a stream that never
// plays says why in the daily log without a line per packet.
void NoteDrop(LiveChannel& slot, const DeliveryTarget& target, LIVE_CODEC kind,
              const DepacketizeResult& result)
    REQUIRES(slot.lock) {
  // Only drops are counted; a whole unit or any other status leaves the counts alone.
  if (result.status != DepacketizeStatus::kDropped) return;
  // Count is true only for the first drop of a (kind, reason) pair. Once the table is full, a new
  // pair is neither counted nor logged.
  if (slot.receive.drops.Count(kind, result.reason)) {
    WriteLog("[ch:%02lu] %s dropped: %s (logged once per session, counted in the drop figures)",
             target.channel, CodecName(kind), result.reason ? result.reason : "no reason given");
  }
}

}  // namespace

// Atomic adds, so this needs no slot lock, unlike the Handle functions.
void CountPicture(LiveChannel& slot, std::size_t bytes) {
  slot.figures.frameCounter.fetch_add(1);
  slot.figures.byteCounter.fetch_add(static_cast<std::uint32_t>(bytes));
}

namespace {

// What a video depacketiser made of a packet: a drop is noted; a whole picture is counted and
// delivered with the size the depacketiser knows.
template <typename Depacketizer>
void FinishPicture(LiveChannel& slot, const DeliveryTarget& target, LIVE_CODEC kind,
                   const Depacketizer& depacketizer, const DepacketizeResult& result,
                   const CRTPPacket& packet, int frameType, bool toRecorder) REQUIRES(slot.lock) {
  // The drop is noted first; only a whole unit goes on.
  NoteDrop(slot, target, kind, result);
  if (result.status != DepacketizeStatus::kUnit) return;
  DeliveredUnit unit{kind, depacketizer.Unit(), packet.timestamp};
  unit.width = depacketizer.Width();
  unit.height = depacketizer.Height();
  unit.frameType = frameType;
  unit.toRecorder = toRecorder;
  // The picture is counted before delivery, so the figures include it whatever the receiver does.
  CountPicture(slot, unit.bytes.size());
  DeliverUnit(slot, target, unit);
}

}  // namespace

void HandleH264Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet) {
  // Made on the first packet and kept in slot.receive, so the depacketiser's state carries over
  // between packets.
  if (!slot.receive.h264) slot.receive.h264 = std::make_unique<H264Depacketizer>();
  H264Depacketizer& h264 = *slot.receive.h264;
  const DepacketizeResult result = h264.Push(packet);
  // H.264 pictures never go to the recorder.
  FinishPicture(slot, target, LIVE_CODEC_H264, h264, result, packet, h264.FrameType(), false);
}

void PrepareH264FromDescription(LiveChannel& slot, const CSessionDescription& description) {
  const auto sets = FmtpParameter(description, LIVE_CODEC_H264, "sprop-parameter-sets");
  // A description without sprop-parameter-sets leaves the depacketiser as it is.
  if (!sets) return;
  // Made here when absent, so the sets are in place before the first packet, and HandleH264Packet
  // reuses the same object.
  if (!slot.receive.h264) slot.receive.h264 = std::make_unique<H264Depacketizer>();
  slot.receive.h264->SetDescriptionParameterSets(*sets);
}

void HandleH265Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet) {
  if (!slot.receive.h265) slot.receive.h265 = std::make_unique<H265Depacketizer>();
  H265Depacketizer& h265 = *slot.receive.h265;
  const DepacketizeResult result = h265.Push(packet);
  FinishPicture(slot, target, LIVE_CODEC_H265, h265, result, packet, h265.FrameType(), false);
}

void PrepareH265FromDescription(LiveChannel& slot, const CSessionDescription& description) {
  const auto vps = FmtpParameter(description, LIVE_CODEC_H265, "sprop-vps");
  const auto sps = FmtpParameter(description, LIVE_CODEC_H265, "sprop-sps");
  const auto pps = FmtpParameter(description, LIVE_CODEC_H265, "sprop-pps");
  // One of the three is enough; an absent one is passed as an empty string.
  if (!vps && !sps && !pps) return;
  if (!slot.receive.h265) slot.receive.h265 = std::make_unique<H265Depacketizer>();
  slot.receive.h265->SetDescriptionParameterSets(vps.value_or(""), sps.value_or(""),
                                                 pps.value_or(""));
}

void HandleJpegPacket(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet) {
  if (!slot.receive.jpeg) slot.receive.jpeg = std::make_unique<JpegDepacketizer>();
  JpegDepacketizer& jpeg = *slot.receive.jpeg;
  const DepacketizeResult result = jpeg.Push(packet);
  // JPEG carries frame type 0 and never goes to the recorder.
  FinishPicture(slot, target, LIVE_CODEC_JPEG, jpeg, result, packet, 0, false);
}

void HandleMpeg4Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet) {
  // A member of the slot, so there is no first-use creation here.
  Mpeg4Depacketizer& mpeg4 = slot.receive.mpeg4;
  const DepacketizeResult result = mpeg4.Push(packet);
  // -1 before any VOP header.
  FinishPicture(slot, target, LIVE_CODEC_MPEG4, mpeg4, result, packet,
                std::max(mpeg4.FrameType(), 0), true);
}

void PrepareMpeg4FromDescription(LiveChannel& slot, const CSessionDescription& description) {
  const auto config = FmtpParameter(description, LIVE_CODEC_MPEG4, "config");
  // Without config= the depacketiser is left unchanged.
  if (config) slot.receive.mpeg4.SetDescriptionConfiguration(*config);
}

namespace {

// The block goes out as it lies in the receive buffer.
void DeliverAudio(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet,
                  const SDP_MEDIA_INFO& media)
    REQUIRES(slot.lock) {
  // Made on the first audio packet with the slot's channel number.
  if (!slot.receive.audio) slot.receive.audio = std::make_unique<AudioDepacketizer>(target.channel);
  AudioDepacketizer& audio = *slot.receive.audio;
  // The format is worked out per packet from the media and the packet's payload type, so the kind
  // counted and delivered follows each packet.
  const AudioFormat format = AudioFormatOf(media, packet.payloadType);
  const DepacketizeResult result = audio.Push(packet, format);
  NoteDrop(slot, target, format.kind, result);
  if (result.status != DepacketizeStatus::kUnit) return;
  DeliveredUnit unit{format.kind, audio.Unit(), packet.timestamp};
  // G.711 without a rate in the description is written as 0: the listener knows its one rate.
  unit.clockRate = format.clockRate;
  unit.bitsPerSample = format.bitsPerSample;
  // Linear PCM blocks go to the recorder; PCMU and PCMA blocks go to the receiver only.
  unit.toRecorder = format.kind == LIVE_CODEC_PCM;
  DeliverUnit(slot, target, unit);
}

}  // namespace

void HandlePcmPacket(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet,
                     const SDP_MEDIA_INFO& media) {
  // Interleaved PCM with no receiver is skipped before depacketising, so it is neither counted nor
  // dropped. PCM arriving over UDP still goes through even without a receiver.
  if (target.interleaved && slot.links.receiver.load() == nullptr) return;
  DeliverAudio(slot, target, packet, media);
}

void HandleG711Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet,
                      const SDP_MEDIA_INFO& media, LIVE_CODEC /*kind: the media's*/) {
  // The kind argument is ignored, because DeliverAudio takes the kind from the media and payload
  // type.
  DeliverAudio(slot, target, packet, media);
}

void LogUnplayableAudio(unsigned long channel, const CSessionDescription& description) {
  for (std::size_t i = 0; i < description.MediaCount(); ++i) {
    const SDP_MEDIA_INFO* media = description.Media(i);
    // Media that are absent or have no recognised payload kind are skipped.
    if (!media || !media->payloadKind) continue;
    const LIVE_CODEC kind = *media->payloadKind;
    if (kind != LIVE_CODEC_PCM && kind != LIVE_CODEC_PCMU && kind != LIVE_CODEC_PCMA) continue;
    // The format is worked out from the media's own fields, with 0 given as the payload type.
    const AudioFormat format = AudioFormatOf(*media, 0);
    // A null reason means the format plays; each unplayable media gives one line.
    if (const char* reason = UnplayableAudioReason(format)) {
      WriteLog("[ch:%02lu] audio media %zu (%s): %s (clock rate %d, %d bits)", channel, i,
               media->encodingName, reason, media->clockRate, media->pcmBits);
    }
  }
}
