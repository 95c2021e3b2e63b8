// Delivery of one slot's units: each accepted RTP packet goes to the depacketiser of its media
// kind (rtp/), and what that returns as a whole unit (a picture for video, a block for audio) is
// counted and handed to the receiver and, for MPEG-4 and linear PCM, the recorder.
#pragma once

#include "manager/live_channel.h"
#include "vantrel/live_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct CRTPPacket;
struct SDP_MEDIA_INFO;
class CSessionDescription;

// Where one slot's finished units go besides its receiver.
struct DeliveryTarget {
  unsigned long channel;
  _IRecorder* recorder;  // MPEG-4 and linear PCM only
  bool interleaved;      // the unit came from the interleaved TCP stream
};

// A whole unit as its depacketiser returned it, and what its record says besides the bytes.
struct DeliveredUnit {
  LIVE_CODEC kind = LIVE_CODEC_H264;
  std::span<const std::uint8_t> bytes;
  std::uint32_t timestamp = 0;  // of the packet that completed it
  int width = 0;                // video: from the stream's last readable size
  int height = 0;
  int frameType = 0;            // MPEG-4: VOP type; H.264: 10 key frame, 11 other
  int clockRate = 0;            // audio: as the description announces it
  int bitsPerSample = 0;        // linear PCM
  bool toRecorder = false;      // MPEG-4 and linear PCM
};

// Builds the unit's record and hands it to the recorder (when asked) and the receiver.
void DeliverUnit(LiveChannel& slot, const DeliveryTarget& target, const DeliveredUnit& unit)
    REQUIRES(slot.lock);

// Counts a finished picture in the figures the supervision pass publishes.
void CountPicture(LiveChannel& slot, std::size_t bytes);

void HandleMpeg4Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet)
    REQUIRES(slot.lock);
void HandleH264Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet)
    REQUIRES(slot.lock);
void HandleH265Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet)
    REQUIRES(slot.lock);
void HandleJpegPacket(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet)
    REQUIRES(slot.lock);
void HandlePcmPacket(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet,
                     const SDP_MEDIA_INFO& media)
    REQUIRES(slot.lock);
void HandleG711Packet(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet,
                      const SDP_MEDIA_INFO& media, LIVE_CODEC kind)
    REQUIRES(slot.lock);

// Audio media of the description that cannot be played (clock rate 0 or out of range, a
// sample size that is not whole bytes): their blocks are refused; the log says once at the start
// of the session why a listener will hear nothing.
void LogUnplayableAudio(unsigned long channel, const CSessionDescription& description);

// Parameter sets announced in the description (sprop-parameter-sets of the H.264 media): the
// slot's H.264 depacketiser takes them, the picture size is taken at once.
void PrepareH264FromDescription(LiveChannel& slot, const CSessionDescription& description)
    REQUIRES(slot.lock);

// The same for H.265 (sprop-vps, sprop-sps and sprop-pps of the H.265 media).
void PrepareH265FromDescription(LiveChannel& slot, const CSessionDescription& description)
    REQUIRES(slot.lock);

// The configuration headers of the description (config= of the MP4V-ES media, hex): the slot's
// MPEG-4 depacketiser takes them, the picture size is taken at once.
void PrepareMpeg4FromDescription(LiveChannel& slot, const CSessionDescription& description)
    REQUIRES(slot.lock);
