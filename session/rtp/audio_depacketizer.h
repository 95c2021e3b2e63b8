// Audio (linear PCM "L8"/"L16"/..., G.711 mu-law and A-law): every packet's payload is one block,
// handed out straight from the receive buffer. The object remembers the format of the packet
// before, so a stream that switches format mid-stream (another payload type, another announced
// rate) is noted in the log once per switch, and it refuses blocks that cannot be played or are
// not whole samples. One per received audio stream, used by one thread at a time.
#pragma once

#include "rtp/depacketize_result.h"
#include "vantrel/live_types.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct CRTPPacket;
struct SDP_MEDIA_INFO;

// Rates outside these are taken for a broken description, not for audio.
constexpr int kMinAudioClockRate = 1000;
constexpr int kMaxAudioClockRate = 192000;
// Lines one stream may write about its format: a server that switches back and forth, or sends
// nothing but refused blocks, does not fill the log.
constexpr int kMaxAudioLogLines = 16;

// The format of one packet's audio, as the description announces it for its payload type.
struct AudioFormat {
  LIVE_CODEC kind = LIVE_CODEC_PCM;
  std::uint8_t payloadType = 0;
  int clockRate = 0;      // 0: none announced (G.711 of a static payload type plays at 8000)
  int bitsPerSample = 0;  // linear PCM only
  bool operator==(const AudioFormat&) const = default;
};

AudioFormat AudioFormatOf(const SDP_MEDIA_INFO& media, std::uint8_t payloadType);

// Why blocks of this format cannot be played (a static text), or null when they can.
const char* UnplayableAudioReason(const AudioFormat& format);

class AudioDepacketizer {
 public:
  // `channel` names the slot in the log lines.
  explicit AudioDepacketizer(unsigned long channel) : channel_(channel) {}

  DepacketizeResult Push(const CRTPPacket& packet, const AudioFormat& format);

  // After kUnit, while the packet's bytes live: the block, and its format.
  std::span<const std::uint8_t> Unit() const { return unit_; }
  const AudioFormat& Format() const { return format_; }

 private:
  void NoteSwitch(const AudioFormat& next);
  DepacketizeResult Refuse(const char* reason, std::size_t length);
  bool TakeLogLine();

  unsigned long channel_;
  bool haveFormat_ = false;
  AudioFormat format_;                 // of the last packet
  const char* loggedRefusal_ = nullptr;  // logged since the last block taken or switch
  int logLines_ = 0;
  std::span<const std::uint8_t> unit_;
};
