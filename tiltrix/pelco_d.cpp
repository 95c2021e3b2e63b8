/*
 * Builds the 7-byte Pelco-D frame for one PtzCommand. A preset command fills the extended-command
 * layout; anything else maps its motion bits onto the two command bytes and puts the speeds in the
 * data bytes. A checksum closes the frame.
 */
#include "pelco_d.h"

namespace tiltrix {

namespace {

std::uint8_t Command1(const PtzCommand& c) {
  std::uint8_t b = 0;
  if (c.motion & PtzCommand::kFocusNear) b |= 0x01;
  if (c.motion & PtzCommand::kIrisOpen) b |= 0x02;
  if (c.motion & PtzCommand::kIrisClose) b |= 0x04;
  return b;
}

std::uint8_t Command2(const PtzCommand& c) {
  std::uint8_t b = 0;
  if (c.motion & PtzCommand::kRight) b |= 0x02;
  if (c.motion & PtzCommand::kLeft) b |= 0x04;
  if (c.motion & PtzCommand::kUp) b |= 0x08;
  if (c.motion & PtzCommand::kDown) b |= 0x10;
  if (c.motion & PtzCommand::kZoomTele) b |= 0x20;
  if (c.motion & PtzCommand::kZoomWide) b |= 0x40;
  if (c.motion & PtzCommand::kFocusFar) b |= 0x80;
  return b;
}

}  // namespace

Frame EncodePelcoD(std::uint8_t address, const PtzCommand& command) {
  Frame f;
  auto& b = f.bytes;
  b[0] = kPelcoDSync;
  b[1] = address;
  if (command.preset != PtzCommand::Preset::kNone) {
    b[2] = 0;
    b[3] = ExtendedPresetOpcode(command.preset);
    b[4] = 0;
    b[5] = command.presetNumber;
  } else {
    b[2] = Command1(command);
    b[3] = Command2(command);
    b[4] = command.panSpeed;
    b[5] = command.tiltSpeed;
  }
  // The uint8_t cast keeps the sum modulo 256. Camera 1 tilting up at speed 32 gives 0x01 + 0x00 +
  // 0x08 + 0x00 + 0x20 = 0x29, with pan speed 0 because only the tilt axis moves.
  b[6] = static_cast<std::uint8_t>(b[1] + b[2] + b[3] + b[4] + b[5]);
  f.size = kPelcoDFrameSize;
  return f;
}

}  // namespace tiltrix
