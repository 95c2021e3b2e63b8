// The action table: an EnumPtzAction value and DoPtzControl's number turned into a PtzCommand
// (the table itself is documented in tiltrix/tiltrix.h).
#pragma once

#include "ptz_command.h"

#include <optional>

namespace tiltrix {

inline constexpr int kMaxSpeed = 63;
inline constexpr int kMinPreset = 1;
inline constexpr int kMaxPreset = 255;
// Domes that speak Pelco-D/P open their on-screen menu on "go to preset 95".
inline constexpr int kMenuPreset = 95;

// A page speed as the protocols' speed byte: clamped to 0..63.
std::uint8_t SpeedByte(int speed);

// Nothing for an unknown action or a preset number outside 1..255.
std::optional<PtzCommand> CommandForAction(int action, int number, std::uint8_t panSpeed,
                                           std::uint8_t tiltSpeed);

}  // namespace tiltrix
