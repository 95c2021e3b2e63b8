#include "platform/audio_capture.h"

#include "device_lock.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
constexpr unsigned kMaxSampleRate = 192000;
}  // namespace

struct AudioCapture::Device {
  SDL_AudioDeviceID id = 0;
  BlockProc proc = nullptr;
  void* context = nullptr;
  // The block being filled; SDL hands over whatever it has, the caller gets whole blocks.
  // Touched only by SDL's audio thread while the device is open.
  std::uint8_t block[kBlockBytes] = {};
  std::uint32_t filled = 0;
};

namespace {

void SDLCALL Captured(void* userData, Uint8* stream, int length) {
  auto* d = static_cast<AudioCapture::Device*>(userData);
  while (length > 0) {
    const auto n = std::min<std::uint32_t>(AudioCapture::kBlockBytes - d->filled,
                                           static_cast<std::uint32_t>(length));
    std::memcpy(d->block + d->filled, stream, n);
    d->filled += n;
    stream += n;
    length -= static_cast<int>(n);
    if (d->filled == AudioCapture::kBlockBytes) {
      d->filled = 0;
      d->proc(d->context, d->block, AudioCapture::kBlockBytes);
    }
  }
}

}  // namespace

AudioCapture::AudioCapture() = default;

AudioCapture::~AudioCapture() { Close(); }

bool AudioCapture::Open(unsigned sampleRate, unsigned bitsPerSample, BlockProc proc,
                        void* context) {
  Close();
  if (!proc || sampleRate == 0 || sampleRate > kMaxSampleRate ||
      (bitsPerSample != 8 && bitsPerSample != 16)) {
    return false;
  }
  std::lock_guard lock(AudioDeviceLock());
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  auto d = std::make_unique<Device>();
  d->proc = proc;
  d->context = context;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(sampleRate);
  want.format = bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = 1;
  want.samples = 512;
  want.callback = Captured;
  want.userdata = d.get();
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts from whatever the device gives.
  d->id = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (d->id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device_ = std::move(d);
  return true;
}

bool AudioCapture::Start() {
  if (!device_) return false;
  SDL_PauseAudioDevice(device_->id, 0);
  return true;
}

void AudioCapture::Close() {
  if (!device_) return;
  std::lock_guard lock(AudioDeviceLock());
  SDL_CloseAudioDevice(device_->id);  // returns after the audio thread has stopped
  device_.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioCapture::IsOpen() const { return device_ != nullptr; }

}  // namespace platform
