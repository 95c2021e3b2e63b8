// Pelco-P frames: 8 bytes.
//
//   byte 0  STX, 0xA0
//   byte 1  address: the camera's address minus 1 (camera 1 is 0x00)
//   byte 2  data 1: bit 0 focus far, bit 1 focus near, bit 2 iris open, bit 3 iris close,
//                   bit 4 camera on/off, bit 5 auto scan, bit 6 camera on, bit 7 0 (0 here
//                   except the lens bits)
//   byte 3  data 2: bit 0 0 (1 marks an extended command), bit 1 pan right, bit 2 pan left,
//                   bit 3 tilt up, bit 4 tilt down, bit 5 zoom tele, bit 6 zoom wide, bit 7 0
//   byte 4  data 3: pan speed 0x00..0x3F
//   byte 5  data 4: tilt speed 0x00..0x3F
//   byte 6  ETX, 0xAF
//   byte 7  checksum: XOR of bytes 0 to 6
//
// Extended commands (data 1 = 0, data 3 = 0, data 4 = preset number):
//   data 2 = 0x03 set preset, 0x05 clear preset, 0x07 go to preset.
// A frame with every data byte 0 is the stop.
#pragma once

#include "ptz_command.h"

namespace tiltrix {

inline constexpr std::uint8_t kPelcoPStx = 0xA0;
inline constexpr std::uint8_t kPelcoPEtx = 0xAF;
inline constexpr std::size_t kPelcoPFrameSize = 8;

// `address` is the camera's address (1..256); the frame carries address - 1.
Frame EncodePelcoP(int address, const PtzCommand& command);

}  // namespace tiltrix
