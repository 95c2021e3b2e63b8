#include "media/wave_player.h"

#include <cstring>

namespace media {

using namespace platform;

int PercentFromPageVolume(long pageVolume) {
  return static_cast<int>(double(pageVolume) * (1.0 / 6000) * 100);
}

long PageVolumeFromPercent(int percent) { return long(percent) * 60; }

void NetworkToHostSamples16(std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const std::uint16_t sample = std::uint16_t(data[i] << 8 | data[i + 1]);
    std::memcpy(data + i, &sample, 2);
  }
}

CWavePlayer::CWavePlayer() {
  for (int i = 0; i < blockCount_; ++i) {
    blocks_[i].data.reset(new std::uint8_t[kBlockBytes]());
    blocks_[i].header.lpData = reinterpret_cast<char*>(blocks_[i].data.get());
    blocks_[i].header.dwUser = std::uintptr_t(i);
  }
}

CWavePlayer::~CWavePlayer() { CloseDevice(); }

// The device's thread: marks the block free and nothing else (no lock, no wave-out call).
void CWavePlayer::DeviceCallback(HWAVEOUT, UINT message, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t) {
  if (message != WOM_DONE || !instance || !param1) return;
  auto* self = reinterpret_cast<CWavePlayer*>(instance);
  const auto* header = reinterpret_cast<const WAVEHDR*>(param1);
  const std::uintptr_t index = header->dwUser;
  if (index < std::uintptr_t(self->blockCount_))
    self->inUse_[index].store(0, std::memory_order_release);
}

int CWavePlayer::OpenDevice(unsigned sampleRate, unsigned bitsPerSample) {
  platform::MutexLock lock(lock_);
  CloseLocked();
  OpenLocked(sampleRate, bitsPerSample);
  return 1;
}

void CWavePlayer::FollowFormat(std::uint32_t sampleRate, unsigned bitsPerSample) {
  platform::MutexLock lock(lock_);
  // Under the lock throughout: a CloseDevice of the control thread is either before (nothing
  // is reopened) or after (the reopened device is closed).
  if (!handle_ || (format_.nSamplesPerSec == sampleRate && format_.wBitsPerSample == bitsPerSample))
    return;
  const int volume = volume_;
  CloseLocked();
  if (handle_) return;  // the old device could not be reset; it keeps playing its format
  OpenLocked(sampleRate, bitsPerSample);
  // A new device starts at the default level: the listener's level is kept.
  SetVolumeLocked(volume);
}

void CWavePlayer::OpenLocked(unsigned sampleRate, unsigned bitsPerSample) {
  format_ = {};
  format_.wFormatTag = WAVE_FORMAT_PCM;
  format_.nChannels = 1;
  format_.nSamplesPerSec = sampleRate;
  format_.wBitsPerSample = std::uint16_t(bitsPerSample);
  format_.nBlockAlign = std::uint16_t(bitsPerSample / 8);
  format_.nAvgBytesPerSec = sampleRate * (bitsPerSample / 8);
  format_.cbSize = 0;
  HWAVEOUT handle = nullptr;
  if (waveOutOpen(&handle, static_cast<UINT>(device_), &format_, DeviceCallback,
                  reinterpret_cast<std::uintptr_t>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return;
  handle_ = handle;
  DWORD level = 0;
  if (waveOutGetVolume(handle_, &level) == MMSYSERR_NOERROR)
    volume_ = int((level & 0xFFFF) * 100 / 65535);
}

void CWavePlayer::CloseDevice() {
  platform::MutexLock lock(lock_);
  CloseLocked();
}

void CWavePlayer::CloseLocked() {
  if (!handle_) return;
  // The reset reports every queued block as done, which frees its ring slot.
  if (waveOutReset(handle_) == MMSYSERR_NOERROR) {
    for (int i = 0; i < blockCount_; ++i)
      waveOutUnprepareHeader(handle_, &blocks_[i].header, sizeof(WAVEHDR));
    waveOutClose(handle_);
    handle_ = nullptr;
  }
  writeIndex_ = 0;
}

void CWavePlayer::PlayBlock(const std::uint8_t* data, std::size_t length) {
  if (blockCount_ == 0 || length > kBlockBytes || (!data && length > 0)) return;
  platform::MutexLock lock(lock_);
  if (!handle_) return;
  Block& block = blocks_[writeIndex_];
  std::atomic<std::uint32_t>& inUse = inUse_[writeIndex_];
  if (inUse.load(std::memory_order_acquire)) return;  // ring full
  writeIndex_ = (writeIndex_ + 1) % blockCount_;
  inUse.store(1, std::memory_order_release);
  block.header.dwBufferLength = DWORD(length);
  block.header.dwFlags = 0;
  if (length > 0) std::memcpy(block.data.get(), data, length);
  // A block that never reaches the device gets no completion: free its slot here so that the
  // ring does not shrink.
  if (waveOutPrepareHeader(handle_, &block.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    inUse.store(0, std::memory_order_release);
    return;
  }
  if (waveOutWrite(handle_, &block.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(handle_, &block.header, sizeof(WAVEHDR));
    inUse.store(0, std::memory_order_release);
  }
}

void CWavePlayer::SetVolume(int percent) {
  platform::MutexLock lock(lock_);
  SetVolumeLocked(percent);
}

void CWavePlayer::SetVolumeLocked(int percent) {
  if (!handle_) return;
  unsigned p = static_cast<unsigned>(percent);
  if (p > 100) p = 100;
  const DWORD level = p * 0xFFFF / 100;
  waveOutSetVolume(handle_, level * 0x10001);
  volume_ = int(p);
}

int CWavePlayer::GetVolume() {
  platform::MutexLock lock(lock_);
  DWORD level = 0;
  if (waveOutGetVolume(handle_, &level) == MMSYSERR_NOERROR)
    volume_ = int((level & 0xFFFF) * 100 / 65535);
  return volume_;
}

bool CWavePlayer::IsOpen() const {
  platform::MutexLock lock(lock_);
  return handle_ != nullptr;
}

int CWavePlayer::WriteIndex() const {
  platform::MutexLock lock(lock_);
  return writeIndex_;
}

int CWavePlayer::BlocksInUse() const {
  int n = 0;
  for (int i = 0; i < blockCount_; ++i) n += inUse_[i].load(std::memory_order_acquire) ? 1 : 0;
  return n;
}

WAVEFORMATEX CWavePlayer::Format() const {
  platform::MutexLock lock(lock_);
  return format_;
}

}  // namespace media
