/*
 * Turns a public action number and preset number into a PtzCommand. Movements and lens commands
 * become motion bits, with speed bytes only for the axes that move. Preset actions become extended
 * commands after a range check. The stop is the all-zero default command. The caller encodes the
 * result for its protocol.
 */
#include "ptz_actions.h"

#include "tiltrix/tiltrix.h"

#include <algorithm>

namespace tiltrix {

std::uint8_t SpeedByte(int speed) {
  // Clamps before narrowing, so 100 becomes 63 and -5 becomes 0 rather than wrapping in the cast.
  return static_cast<std::uint8_t>(std::clamp(speed, 0, kMaxSpeed));
}

namespace {

PtzCommand Movement(std::uint16_t motion, std::uint8_t panSpeed, std::uint8_t tiltSpeed) {
  PtzCommand c;
  c.motion = motion;
  // A speed byte only for the axis that moves, so that a tilt never drags the pan along.
  if (motion & (PtzCommand::kLeft | PtzCommand::kRight)) c.panSpeed = panSpeed;
  if (motion & (PtzCommand::kUp | PtzCommand::kDown)) c.tiltSpeed = tiltSpeed;
  return c;
}

std::optional<PtzCommand> PresetCommand(PtzCommand::Preset preset, int number) {
  // Numbers 0 and 256 are refused here, so the narrowing below never wraps.
  if (number < kMinPreset || number > kMaxPreset) return std::nullopt;
  PtzCommand c;
  c.preset = preset;
  c.presetNumber = static_cast<std::uint8_t>(number);
  return c;
}

}  // namespace

std::optional<PtzCommand> CommandForAction(int action, int number, std::uint8_t panSpeed,
                                           std::uint8_t tiltSpeed) {
  using C = PtzCommand;
  switch (action) {
    // Motion 0 and no preset: the caller treats this command as the stop the sender keeps when it
    // cannot be delivered.
    case PTZ_STOP: return C{};
    case PTZ_UP: return Movement(C::kUp, panSpeed, tiltSpeed);
    case PTZ_DOWN: return Movement(C::kDown, panSpeed, tiltSpeed);
    case PTZ_LEFT: return Movement(C::kLeft, panSpeed, tiltSpeed);
    case PTZ_RIGHT: return Movement(C::kRight, panSpeed, tiltSpeed);
    case PTZ_UP_LEFT: return Movement(C::kUp | C::kLeft, panSpeed, tiltSpeed);
    case PTZ_DOWN_LEFT: return Movement(C::kDown | C::kLeft, panSpeed, tiltSpeed);
    case PTZ_UP_RIGHT: return Movement(C::kUp | C::kRight, panSpeed, tiltSpeed);
    case PTZ_DOWN_RIGHT: return Movement(C::kDown | C::kRight, panSpeed, tiltSpeed);
    // Zoom, focus and iris set no pan or tilt bit, so Movement leaves both speed bytes 0 for them.
    case PTZ_ZOOM_OUT: return Movement(C::kZoomWide, panSpeed, tiltSpeed);
    case PTZ_ZOOM_IN: return Movement(C::kZoomTele, panSpeed, tiltSpeed);
    case PTZ_FOCUS_NEAR: return Movement(C::kFocusNear, panSpeed, tiltSpeed);
    case PTZ_FOCUS_FAR: return Movement(C::kFocusFar, panSpeed, tiltSpeed);
    case PTZ_IRIS_OPEN: return Movement(C::kIrisOpen, panSpeed, tiltSpeed);
    case PTZ_IRIS_CLOSE: return Movement(C::kIrisClose, panSpeed, tiltSpeed);
    case PTZ_PRESET_SET: return PresetCommand(C::Preset::kSet, number);
    case PTZ_PRESET_CLEAR: return PresetCommand(C::Preset::kClear, number);
    case PTZ_PRESET_GOTO: return PresetCommand(C::Preset::kGoto, number);
    default: return std::nullopt;
  }
}

}  // namespace tiltrix
