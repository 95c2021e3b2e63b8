// Microphone capture: mono linear PCM from the default capture device, handed on in blocks of
// exactly kBlockBytes on the device's own thread. Built on SDL2 audio capture (only the audio
// subsystem is initialised); SDL_AUDIODRIVER selects the driver (disk in tests, reading
// SDL_DISKAUDIOFILEIN).
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class AudioCapture {
 public:
  static constexpr std::uint32_t kBlockBytes = 1300;
  // Runs on the device's thread with exactly kBlockBytes bytes; the bytes may be changed in
  // place and are valid only during the call.
  using BlockProc = void (*)(void* context, std::uint8_t* data, std::uint32_t length);

  AudioCapture();
  ~AudioCapture();  // Close
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens the default capture device for 8-bit (unsigned) or 16-bit (signed, little-endian)
  // mono samples at sampleRate, paused. False, with nothing open, for another format, a rate
  // of 0 or above 192000, or no device.
  bool Open(unsigned sampleRate, unsigned bitsPerSample, BlockProc proc, void* context);
  // Starts capturing; false when nothing is open.
  bool Start();
  // Stops the device; returns after the last call of the block procedure has ended.
  void Close();
  bool IsOpen() const;

  struct Device;  // the open device and its block; defined with the implementation

 private:
  std::unique_ptr<Device> device_;
};

}  // namespace platform
