/*
 * Builds the 8-byte Pelco-P frame for one PtzCommand, choosing between the preset and motion
 * layouts as Pelco-D does. Unlike Pelco-D, both focus bits sit in data 1, STX and ETX frame the
 * payload, and an XOR checksum closes the frame.
 */
#include "pelco_p.h"

namespace tiltrix {

namespace {

std::uint8_t Data1(const PtzCommand& c) {
  std::uint8_t b = 0;
  if (c.motion & PtzCommand::kFocusFar) b |= 0x01;
  if (c.motion & PtzCommand::kFocusNear) b |= 0x02;
  if (c.motion & PtzCommand::kIrisOpen) b |= 0x04;
  if (c.motion & PtzCommand::kIrisClose) b |= 0x08;
  return b;
}

std::uint8_t Data2(const PtzCommand& c) {
  std::uint8_t b = 0;
  if (c.motion & PtzCommand::kRight) b |= 0x02;
  if (c.motion & PtzCommand::kLeft) b |= 0x04;
  if (c.motion & PtzCommand::kUp) b |= 0x08;
  if (c.motion & PtzCommand::kDown) b |= 0x10;
  if (c.motion & PtzCommand::kZoomTele) b |= 0x20;
  if (c.motion & PtzCommand::kZoomWide) b |= 0x40;
  return b;
}

}  // namespace

Frame EncodePelcoP(int address, const PtzCommand& command) {
  Frame f;
  auto& b = f.bytes;
  b[0] = kPelcoPStx;
  // The wire address counts from 0, so camera 1 is sent as 0x00.
  b[1] = static_cast<std::uint8_t>(address - 1);
  if (command.preset != PtzCommand::Preset::kNone) {
    b[2] = 0;
    b[3] = ExtendedPresetOpcode(command.preset);
    b[4] = 0;
    b[5] = command.presetNumber;
  } else {
    b[2] = Data1(command);
    b[3] = Data2(command);
    b[4] = command.panSpeed;
    b[5] = command.tiltSpeed;
  }
  b[6] = kPelcoPEtx;
  std::uint8_t x = 0;
  // XOR of STX through ETX. A stop for camera 1 has only 0xA0 and 0xAF nonzero, giving 0x0F.
  for (std::size_t i = 0; i < 7; ++i) x ^= b[i];
  b[7] = x;
  f.size = kPelcoPFrameSize;
  return f;
}

}  // namespace tiltrix
