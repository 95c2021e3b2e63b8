// What one command asks of the camera, before a protocol turns it into a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tiltrix {

struct PtzCommand {
  // Continuous movements and lens commands; any combination may be set, none means stop.
  enum Motion : std::uint16_t {
    kUp = 1 << 0,
    kDown = 1 << 1,
    kLeft = 1 << 2,
    kRight = 1 << 3,
    kZoomTele = 1 << 4,
    kZoomWide = 1 << 5,
    kFocusNear = 1 << 6,
    kFocusFar = 1 << 7,
    kIrisOpen = 1 << 8,
    kIrisClose = 1 << 9,
  };
  // Preset commands are the protocols' extended commands; they carry no motion.
  enum class Preset : std::uint8_t { kNone, kSet, kClear, kGoto };

  std::uint16_t motion = 0;
  std::uint8_t panSpeed = 0;   // 0..63; 0 unless panning
  std::uint8_t tiltSpeed = 0;  // 0..63; 0 unless tilting
  Preset preset = Preset::kNone;
  std::uint8_t presetNumber = 0;  // 1..255 with a preset command
};

// One encoded frame; the longest protocol frame is 8 bytes.
struct Frame {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t size = 0;
};

// Pelco-D and Pelco-P share the opcodes of their extended preset commands.
constexpr std::uint8_t ExtendedPresetOpcode(PtzCommand::Preset p) {
  switch (p) {
    case PtzCommand::Preset::kSet: return 0x03;
    case PtzCommand::Preset::kClear: return 0x05;
    case PtzCommand::Preset::kGoto: return 0x07;
    case PtzCommand::Preset::kNone: break;
  }
  return 0;
}

}  // namespace tiltrix
