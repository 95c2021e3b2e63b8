// Pelco-D frames: 7 bytes.
//
//   byte 0  sync, 0xFF
//   byte 1  address, the camera's address (1..255)
//   byte 2  command 1:  bit 0 focus near, bit 1 iris open, bit 2 iris close,
//                       bit 3 camera on/off, bit 4 auto/manual scan, bit 7 sense (all 0 here)
//   byte 3  command 2:  bit 0 0 (1 marks an extended command), bit 1 pan right, bit 2 pan left,
//                       bit 3 tilt up, bit 4 tilt down, bit 5 zoom tele, bit 6 zoom wide,
//                       bit 7 focus far
//   byte 4  data 1: pan speed 0x00..0x3F
//   byte 5  data 2: tilt speed 0x00..0x3F
//   byte 6  checksum: bytes 1 to 5 added, modulo 256
//
// Extended commands (command 1 = 0, data 1 = 0, data 2 = preset number):
//   command 2 = 0x03 set preset, 0x05 clear preset, 0x07 go to preset.
// A frame with every command and data byte 0 is the stop.
#pragma once

#include "ptz_command.h"

namespace tiltrix {

inline constexpr std::uint8_t kPelcoDSync = 0xFF;
inline constexpr std::size_t kPelcoDFrameSize = 7;

Frame EncodePelcoD(std::uint8_t address, const PtzCommand& command);

}  // namespace tiltrix
