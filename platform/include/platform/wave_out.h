// Wave-out: PCM playback through the sound device in blocks, with a completion callback per
// block, as the control's audio player was written against. Built on SDL2 audio (only the
// audio subsystem is initialised); SDL_AUDIODRIVER selects the driver (dummy or disk in tests).
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace platform {

using MMRESULT = UINT;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// Messages to the completion callback; param1 of WOM_DONE is the WAVEHDR*.
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

// WAVEHDR::dwFlags
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;  // 8 (unsigned samples) or 16 (signed, machine byte order)
  std::uint16_t cbSize;
};

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  std::uintptr_t dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;  // used by the device while the block is queued
  std::uintptr_t reserved;
};

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

// Runs on the device's thread: it must take no lock that a wave-out caller may hold while
// calling in, and call no wave-out function.
using WaveOutProc = void (*)(HWAVEOUT device, UINT message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t param2);

// Frees what the sound library keeps for the calling thread (its error text and thread-local
// slots). A thread that opened or used a device, and was not made by the sound library, calls
// it before it ends; otherwise that state outlives the thread.
void ReleaseAudioThreadState();

// Opens the default device (deviceId WAVE_MAPPER or 0) for mono or stereo PCM of 8 or 16 bits.
// Playback starts with the first block written.
MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     WaveOutProc callback, std::uintptr_t instance, DWORD flags);
// A header needs a buffer of at least one byte; anything else is MMSYSERR_INVALPARAM.
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
// Queues a prepared block; blocks are played in the order written and each is reported with
// WOM_DONE once the device has taken all its bytes.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
// Stops playback and reports every queued block as done (on the caller's thread).
MMRESULT waveOutReset(HWAVEOUT device);
// Fails with WAVERR_STILLPLAYING while blocks are queued.
MMRESULT waveOutClose(HWAVEOUT device);
// Low word left, high word right, 0..0xFFFF each. A null device means the default device's
// level, which newly opened devices start with.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);

}  // namespace platform
