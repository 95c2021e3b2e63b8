/*
 * Provides a waveOut-style playback interface on SDL2 audio. waveOutOpen creates a WaveOutDevice
 * that owns an SDL device. waveOutWrite links prepared headers onto a queue under SDL's device
 * lock and unpauses on the first write. Fill, on SDL's audio thread, drains the queue head first,
 * scales by volume, and reports WOM_DONE as each block finishes. waveOutReset empties the queue on
 * the caller's thread, waveOutClose refuses while blocks are queued, and volumes are atomics set
 * per device or as the default.
 */
#include "platform/wave_out.h"

#include "device_lock.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace platform {

struct WaveOutDevice {
  SDL_AudioDeviceID id = 0;
  WAVEFORMATEX format{};
  std::uint8_t silence = 0;
  WaveOutProc callback = nullptr;
  std::uintptr_t instance = 0;
  // The low word scales channel 0 and the high word channel 1; all ones means the bytes are copied
  // unchanged.
  std::atomic<DWORD> volume{0xFFFFFFFFu};
  bool started = false;  // control thread only

  // Queued blocks, linked through lpNext. Guarded by the SDL device lock, which SDL holds
  // while it runs Fill on its audio thread.
  WAVEHDR* head = nullptr;
  WAVEHDR* tail = nullptr;
  DWORD headOffset = 0;  // bytes of the head block already given to the device
};

namespace {

constexpr std::uint32_t kMaxSampleRate = 192000;

// The level of the default device; a device opened later starts with it.
std::atomic<DWORD> g_defaultVolume{0xFFFFFFFFu};

void Report(WaveOutDevice* d, UINT message, WAVEHDR* header) {
  if (d->callback)
    d->callback(d, message, d->instance, reinterpret_cast<std::uintptr_t>(header), 0);
}

// Copies n bytes of PCM, scaled by the channel levels unless both are full.
void CopyScaled(const WaveOutDevice& d, std::uint8_t* out, const std::uint8_t* in, int n,
                DWORD frameOffset) {
  const DWORD volume = d.volume.load(std::memory_order_relaxed);
  if (volume == 0xFFFFFFFFu) {
    std::memcpy(out, in, std::size_t(n));
    return;
  }
  const int level[2] = {int(volume & 0xFFFF), int(volume >> 16)};
  const int channels = d.format.nChannels;
  if (d.format.wBitsPerSample == 8) {
    for (int i = 0; i < n; ++i) {
      // frameOffset is a byte offset into the block, so with 8-bit stereo even bytes are channel 0
      // and odd bytes channel 1.
      const int ch = channels == 2 ? int((frameOffset + DWORD(i)) % 2) : 0;
      out[i] = std::uint8_t(128 + (int(in[i]) - 128) * level[ch] / 0xFFFF);
    }
    return;
  }
  // 16-bit samples; blocks hold whole samples, but a block may end on an odd byte: copy it.
  int i = 0;
  for (; i + 1 < n; i += 2) {
    std::int16_t s;
    std::memcpy(&s, in + i, 2);
    // The channel is the sample index modulo 2: byte 6 is sample 3, which is channel 1.
    const int ch = channels == 2 ? int(((frameOffset + DWORD(i)) / 2) % 2) : 0;
    // For example, a level of 0x7FFF turns 1000 into 1000 * 32767 / 65535 = 499.
    s = std::int16_t(int(s) * level[ch] / 0xFFFF);
    std::memcpy(out + i, &s, 2);
  }
  if (i < n) out[i] = in[i];
}

// SDL's audio thread: hand queued bytes to the device, report finished blocks, fill the rest
// with silence.
void SDLCALL Fill(void* userData, Uint8* stream, int length) {
  auto* d = static_cast<WaveOutDevice*>(userData);
  while (length > 0 && d->head) {
    WAVEHDR* h = d->head;
    // n is bounded both by what remains of the head block and by what remains of the stream.
    const int n = int(std::min<DWORD>(h->dwBufferLength - d->headOffset, DWORD(length)));
    CopyScaled(*d, stream, reinterpret_cast<const std::uint8_t*>(h->lpData) + d->headOffset, n,
               d->headOffset);
    stream += n;
    length -= n;
    d->headOffset += DWORD(n);
    if (d->headOffset >= h->dwBufferLength) {
      d->head = h->lpNext;
      if (!d->head) d->tail = nullptr;
      d->headOffset = 0;
      h->lpNext = nullptr;
      h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      Report(d, WOM_DONE, h);  // the block is the owner's again from here on
    }
  }
  // Uses the silence byte SDL gave for the opened format.
  if (length > 0) std::memset(stream, d->silence, std::size_t(length));
}

// nBlockAlign must equal the bytes in one frame, so 16-bit stereo needs 4.
bool FormatSupported(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec > 0 &&
         f.nSamplesPerSec <= kMaxSampleRate &&
         f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// About 20 ms per device buffer, as a power of two.
Uint16 BufferFrames(std::uint32_t rate) {
  // Doubles from 128 up to 4096 until it reaches rate / 50. For 48000, rate / 50 is 960, which
  // gives 1024 frames.
  Uint16 frames = 128;
  while (frames < 4096 && frames < rate / 50) frames = Uint16(frames * 2);
  return frames;
}

bool HeaderArgumentsValid(WAVEHDR* header, UINT headerSize) {
  return header && headerSize >= sizeof(WAVEHDR);
}

}  // namespace

void ReleaseAudioThreadState() { SDL_TLSCleanup(); }

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     WaveOutProc callback, std::uintptr_t instance, DWORD flags) {
  if (!device || !format) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  // Only the mapper or device 0 are accepted, and both open SDL's default output.
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (flags != CALLBACK_FUNCTION && flags != 0) return MMSYSERR_INVALFLAG;
  if (!FormatSupported(*format)) return WAVERR_BADFORMAT;
  std::lock_guard lock(AudioDeviceLock());
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return MMSYSERR_NODRIVER;

  auto* d = new (std::nothrow) WaveOutDevice;
  if (!d) {
    // Every failure after SDL_InitSubSystem quits the subsystem again, keeping SDL's reference
    // count balanced.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_NOMEM;
  }
  d->format = *format;
  d->callback = flags == CALLBACK_FUNCTION ? callback : nullptr;
  d->instance = instance;
  // A new device starts at whatever level was last set with a null handle.
  d->volume.store(g_defaultVolume.load());

  SDL_AudioSpec want{};
  want.freq = int(format->nSamplesPerSec);
  want.format = format->wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
  want.channels = Uint8(format->nChannels);
  want.samples = BufferFrames(format->nSamplesPerSec);
  want.callback = Fill;
  want.userdata = d;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to whatever the device needs.
  d->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d->id == 0) {
    delete d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_BADDEVICEID;
  }
  d->silence = have.silence;
  *device = d;
  // WOM_OPEN is reported on the opening thread, before the function returns.
  Report(d, WOM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!HeaderArgumentsValid(header, headerSize) || !header->lpData || header->dwBufferLength == 0)
    return MMSYSERR_INVALPARAM;
  // A header still queued cannot be prepared again.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!HeaderArgumentsValid(header, headerSize)) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!HeaderArgumentsValid(header, headerSize)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->lpNext = nullptr;
  // Linking happens under SDL's device lock, so Fill never walks a half-linked queue.
  SDL_LockAudioDevice(device->id);
  if (device->tail)
    device->tail->lpNext = header;
  else
    device->head = header;
  device->tail = header;
  SDL_UnlockAudioDevice(device->id);
  // The device stays paused until the first write, and started is only touched here on the control
  // thread.
  if (!device->started) {
    device->started = true;
    SDL_PauseAudioDevice(device->id, 0);
  }
  return MMSYSERR_NOERROR;
}

// The queue is detached under the lock, but WOM_DONE is reported after unlocking, head first, on
// the calling thread.
MMRESULT waveOutReset(HWAVEOUT device) {
  if (!device) return MMSYSERR_INVALHANDLE;
  SDL_LockAudioDevice(device->id);
  WAVEHDR* pending = device->head;
  device->head = device->tail = nullptr;
  device->headOffset = 0;
  SDL_UnlockAudioDevice(device->id);
  while (pending) {
    WAVEHDR* next = pending->lpNext;
    pending->lpNext = nullptr;
    pending->dwFlags = (pending->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Report(device, WOM_DONE, pending);
    pending = next;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  if (!device) return MMSYSERR_INVALHANDLE;
  SDL_LockAudioDevice(device->id);
  const bool queued = device->head != nullptr;
  SDL_UnlockAudioDevice(device->id);
  // The caller must reset first; nothing is closed while blocks are queued.
  if (queued) return WAVERR_STILLPLAYING;
  {
    std::lock_guard lock(AudioDeviceLock());
    SDL_CloseAudioDevice(device->id);  // returns after the audio thread has stopped
  }
  Report(device, WOM_CLOSE, nullptr);
  delete device;
  // Pairs with the SDL_InitSubSystem in waveOutOpen.
  std::lock_guard lock(AudioDeviceLock());
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return MMSYSERR_NOERROR;
}

// A null handle sets the default level that later opens copy.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
  (device ? device->volume : g_defaultVolume).store(volume);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume) {
  if (!volume) return MMSYSERR_INVALPARAM;
  *volume = (device ? device->volume : g_defaultVolume).load();
  return MMSYSERR_NOERROR;
}

}  // namespace platform
