// The audio path of the decode loop: linear PCM and G.711 units to the player, in the stream's
// own format. A unit whose format cannot be played is counted and dropped, never played as
// noise.
#include "media/decode_loop.h"

#include "media/g711.h"
#include "media/wave_player.h"

#include <algorithm>

namespace media {

bool CDecodeLoop::FollowAudioFormat(std::uint32_t clockRate, unsigned bits) {
  if (clockRate < kMinAudioRate || clockRate > kMaxAudioRate || (bits != 8 && bits != 16)) {
    state_.refusedAudioUnits.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // A stream that changes format (or differs from the page's InitPlayAudio) is played at its
  // own rate instead of too fast, too slow or as noise.
  parts_.player.FollowFormat(clockRate, bits);
  return true;
}

// The player takes blocks of at most CWavePlayer::kBlockBytes; longer units (L16 at high
// rates) go in whole pieces instead of being dropped.
void CDecodeLoop::PlayPieces(const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const std::size_t n = std::min(length, CWavePlayer::kBlockBytes);
    parts_.player.PlayBlock(data, n);
    data += n;
    length -= n;
  }
}

void CDecodeLoop::ProcessPcm(FrameEntry& entry) {
  if (!state_.playing) return;
  const LIVE_FRAME& record = entry.record;
  // The description's sample size (L16, L8) wins over the page's configured one.
  const unsigned bits = record.bitsPerSample != 0 ? record.bitsPerSample : state_.bitsPerSample.load();
  if (!FollowAudioFormat(record.clockRate, bits)) return;
  std::size_t length = entry.bytes.size();
  if (bits == 16) {
    // Half a sample would shift every later sample of the device by one byte.
    length &= ~std::size_t{1};
    NetworkToHostSamples16(entry.bytes.data(), length);
  }
  PlayPieces(entry.bytes.data(), length);
}

void CDecodeLoop::ProcessG711(const FrameEntry& entry) {
  if (!state_.playing) return;
  const LIVE_FRAME& record = entry.record;
  const std::uint32_t rate = record.clockRate != 0 ? record.clockRate : kG711Rate;
  if (!FollowAudioFormat(rate, 16)) return;
  const std::uint8_t* codes = entry.bytes.data();
  std::size_t left = entry.bytes.size();
  while (left > 0) {
    const std::size_t n = std::min(left, pcm_.size());
    if (record.kind == LIVE_CODEC_PCMU) {
      DecodeMuLaw(codes, n, pcm_.data());
    } else {
      DecodeALaw(codes, n, pcm_.data());
    }
    parts_.player.PlayBlock(reinterpret_cast<const std::uint8_t*>(pcm_.data()), n * 2);
    codes += n;
    left -= n;
  }
}

}  // namespace media
