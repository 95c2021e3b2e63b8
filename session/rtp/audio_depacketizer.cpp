#include "rtp/audio_depacketizer.h"

#include "log/log.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"

#include <cstdio>

namespace {

// "L16 8000 Hz" and the like, for the log.
struct FormatText {
  char text[48];
};

FormatText Describe(const AudioFormat& f) {
  FormatText out{};
  switch (f.kind) {
    case LIVE_CODEC_PCM:
      std::snprintf(out.text, sizeof out.text, "L%d %d Hz", f.bitsPerSample, f.clockRate);
      break;
    case LIVE_CODEC_PCMU:
      std::snprintf(out.text, sizeof out.text, "PCMU %d Hz", f.clockRate != 0 ? f.clockRate : 8000);
      break;
    case LIVE_CODEC_PCMA:
      std::snprintf(out.text, sizeof out.text, "PCMA %d Hz", f.clockRate != 0 ? f.clockRate : 8000);
      break;
    default:
      std::snprintf(out.text, sizeof out.text, "kind %u", static_cast<unsigned>(f.kind));
      break;
  }
  return out;
}

}  // namespace

AudioFormat AudioFormatOf(const SDP_MEDIA_INFO& media, std::uint8_t payloadType) {
  AudioFormat f;
  f.kind = media.payloadKind.value_or(LIVE_CODEC_PCM);
  f.payloadType = payloadType;
  f.clockRate = media.clockRate;
  f.bitsPerSample = f.kind == LIVE_CODEC_PCM ? media.pcmBits : 0;
  return f;
}

const char* UnplayableAudioReason(const AudioFormat& f) {
  if (f.kind != LIVE_CODEC_PCM && f.kind != LIVE_CODEC_PCMU && f.kind != LIVE_CODEC_PCMA) {
    return "not an audio format";
  }
  // G.711 without a rate plays at its one rate; linear PCM needs the description's.
  const bool rateNeeded = f.kind == LIVE_CODEC_PCM || f.clockRate != 0;
  if (rateNeeded && (f.clockRate < kMinAudioClockRate || f.clockRate > kMaxAudioClockRate)) {
    return "clock rate cannot be played";
  }
  if (f.kind == LIVE_CODEC_PCM &&
      (f.bitsPerSample <= 0 || f.bitsPerSample > 32 || f.bitsPerSample % 8 != 0)) {
    return "sample size cannot be played";
  }
  return nullptr;
}

bool AudioDepacketizer::TakeLogLine() {
  if (logLines_ > kMaxAudioLogLines) return false;
  if (++logLines_ > kMaxAudioLogLines) {
    WriteLog("[ch:%02lu] audio: further format notices of this stream are not logged", channel_);
    return false;
  }
  return true;
}

void AudioDepacketizer::NoteSwitch(const AudioFormat& next) {
  if (!TakeLogLine()) return;
  const FormatText from = Describe(format_);
  const FormatText to = Describe(next);
  WriteLog("[ch:%02lu] audio format switched mid-stream: payload type %u (%s) -> %u (%s)",
           channel_, static_cast<unsigned>(format_.payloadType), from.text,
           static_cast<unsigned>(next.payloadType), to.text);
}

DepacketizeResult AudioDepacketizer::Refuse(const char* reason, std::size_t length) {
  // Once per reason while it lasts: a stream of refused blocks writes one line, not one each.
  if (reason != loggedRefusal_ && TakeLogLine()) {
    const FormatText what = Describe(format_);
    WriteLog("[ch:%02lu] audio payload type %u (%s), %zu-byte block refused: %s", channel_,
             static_cast<unsigned>(format_.payloadType), what.text, length, reason);
  }
  loggedRefusal_ = reason;
  return DepacketizeResult::Dropped(reason);
}

DepacketizeResult AudioDepacketizer::Push(const CRTPPacket& packet, const AudioFormat& format) {
  unit_ = {};
  if (haveFormat_ && !(format == format_)) {
    NoteSwitch(format);
    loggedRefusal_ = nullptr;
  }
  haveFormat_ = true;
  format_ = format;
  const std::size_t length = packet.payloadLength;
  if (const char* unplayable = UnplayableAudioReason(format)) return Refuse(unplayable, length);
  if (length == 0) return DepacketizeResult::Dropped("empty payload");
  if (format.kind == LIVE_CODEC_PCM &&
      length % static_cast<std::size_t>(format.bitsPerSample / 8) != 0) {
    // A sample cut in half would shift every later sample of the block by one byte.
    return Refuse("block is not whole samples", length);
  }
  loggedRefusal_ = nullptr;
  unit_ = {packet.payload, length};
  return DepacketizeResult::Unit();
}
