// Playback of the live stream's linear PCM through the wave-out device: a ring of 48 blocks
// of 1500 bytes, written in order, with no prebuffering; only a full ring drops audio.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/decode_loop_ports.h"
#include "platform/mutex.h"
#include "platform/wave_out.h"

namespace media {

// The page's volume scale (0-6000) and the player's percent. Values outside map as the
// scripting methods always did: truncation towards zero, then the player limits the percent
// taken as unsigned to 100 (so a negative volume gives 100 %).
int PercentFromPageVolume(long pageVolume);
long PageVolumeFromPercent(int percent);

// 16-bit samples arrive in network byte order; converts them in place to the machine's order.
// A trailing odd byte is left as it is.
void NetworkToHostSamples16(std::uint8_t* data, std::size_t length);

class CWavePlayer final : public PcmSink {
 public:
  static constexpr int kBlockCount = 48;
  static constexpr std::size_t kBlockBytes = 1500;
  static constexpr int kInitialVolume = 50;

  CWavePlayer();
  ~CWavePlayer();
  CWavePlayer(const CWavePlayer&) = delete;
  CWavePlayer& operator=(const CWavePlayer&) = delete;

  // Opens the device for mono PCM; always returns 1. When the device cannot be opened the
  // player stays closed and PlayBlock drops everything.
  int OpenDevice(unsigned sampleRate, unsigned bitsPerSample);
  void CloseDevice();
  void FollowFormat(std::uint32_t sampleRate, unsigned bitsPerSample) override;

  // Queues one block; dropped when the device is closed, the block is longer than
  // kBlockBytes, or the next block of the ring is still queued at the device.
  void PlayBlock(const std::uint8_t* data, std::size_t length) override;

  // Does nothing while the device is closed.
  void SetVolume(int percent);
  // Reads the device level (the default device's when closed) back into percent.
  int GetVolume();

  // State, for tests and diagnostics.
  bool IsOpen() const;
  int WriteIndex() const;
  int BlocksInUse() const;
  platform::WAVEFORMATEX Format() const;

 private:
  struct Block {
    platform::WAVEHDR header{};
    std::unique_ptr<std::uint8_t[]> data;
  };

  void OpenLocked(unsigned sampleRate, unsigned bitsPerSample) REQUIRES(lock_);
  void CloseLocked() REQUIRES(lock_);
  void SetVolumeLocked(int percent) REQUIRES(lock_);

  static void DeviceCallback(platform::HWAVEOUT device, platform::UINT message,
                             std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t param2);

  const int device_ = -1;  // the default device
  mutable platform::Mutex lock_;
  platform::HWAVEOUT handle_ GUARDED_BY(lock_) = nullptr;
  std::array<Block, kBlockCount> blocks_ GUARDED_BY(lock_);  // the ring
  // Per block of the ring: set by PlayBlock, cleared by the device callback.
  std::array<std::atomic<std::uint32_t>, kBlockCount> inUse_{};
  platform::WAVEFORMATEX format_ GUARDED_BY(lock_) = {};
  int volume_ GUARDED_BY(lock_) = kInitialVolume;
  int writeIndex_ GUARDED_BY(lock_) = 0;
  const int blockCount_ = kBlockCount;
};

}  // namespace media
