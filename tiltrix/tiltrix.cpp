/*
 * Implements CTiltrix. InitializePtz validates and stores where commands go and creates the sender
 * once, and the setters change the stored address and speeds. Every command path ends in Queue,
 * which maps the action to a PtzCommand, encodes it for the chosen protocol and hands the frame
 * and target to the worker.
 */
#include "tiltrix/tiltrix.h"

#include "command_sender.h"
#include "pelco_d.h"
#include "pelco_p.h"
#include "ptz_actions.h"

#include <cstring>

namespace {

constexpr int kMinAddress = 1;
constexpr int kMaxAddress = 255;
constexpr std::uint8_t kDefaultSpeed = 32;

// The page's protocol numbers.
constexpr int kPagePelcoD = 0;
constexpr int kPagePelcoP = 1;

bool ValidAddress(int id) { return id >= kMinAddress && id <= kMaxAddress; }

}  // namespace

struct CTiltrix::Settings {
  EnumPtzProtocolID protocol = PTZ_PROTOCOL_NONE;  // NONE until InitializePtz succeeds
  int address = 1;
  std::uint8_t panSpeed = kDefaultSpeed;
  std::uint8_t tiltSpeed = kDefaultSpeed;
  // Replaced by each successful InitializePtz; frames already queued keep the Target they were
  // given.
  std::shared_ptr<const tiltrix::Target> target;
  // The encoder's serial line, kept as given.
  int baudRate = 0;
  int dataBits = 0;
  int parity = 0;
  int stopBits = 0;
};

CTiltrix::CTiltrix() : settings_(std::make_unique<Settings>()) {}

// Declared last, the sender is destroyed first; its destructor joins the worker.
CTiltrix::~CTiltrix() = default;

EnumPtzProtocolID CTiltrix::GetEnumPtzProtocolID(int protocol) {
  switch (protocol) {
    case kPagePelcoD: return PTZ_PROTOCOL_PELCO_D;
    case kPagePelcoP: return PTZ_PROTOCOL_PELCO_P;
    default: return PTZ_PROTOCOL_NONE;
  }
}

int CTiltrix::InitializePtz(const char* address, std::uint16_t port, EnumPtzProtocolID protocol,
                            int deviceId, int baudRate, int dataBits, int parity, int stopBits) {
  // Every check comes before any write, so a refused call leaves the settings as they were.
  if (address == nullptr || *address == '\0' || port == 0) return -1;
  if (protocol != PTZ_PROTOCOL_PELCO_D && protocol != PTZ_PROTOCOL_PELCO_P) return -1;
  if (!ValidAddress(deviceId)) return -1;
  Settings& s = *settings_;
  s.protocol = protocol;
  s.address = deviceId;
  s.target = std::make_shared<const tiltrix::Target>(tiltrix::Target{address, port});
  s.baudRate = baudRate;
  s.dataBits = dataBits;
  s.parity = parity;
  s.stopBits = stopBits;
  // Later calls reuse the running sender and its worker; only the target that new frames carry
  // changes.
  if (!sender_) sender_ = std::make_unique<tiltrix::CommandSender>();
  return 0;
}

void CTiltrix::SetPanSpeed(int speed) { settings_->panSpeed = tiltrix::SpeedByte(speed); }

void CTiltrix::SetTiltSpeed(int speed) { settings_->tiltSpeed = tiltrix::SpeedByte(speed); }

int CTiltrix::SetDomeID(int id) {
  if (!ValidAddress(id)) return -1;
  settings_->address = id;
  return 0;
}

int CTiltrix::SetDomeBaudRate(int baudRate) {
  if (baudRate <= 0) return -1;
  settings_->baudRate = baudRate;
  return 0;
}

void CTiltrix::SetPtzMode() { Queue(PTZ_STOP, 0); }

void CTiltrix::SetOsdMode() { Queue(PTZ_PRESET_GOTO, tiltrix::kMenuPreset); }

int CTiltrix::DoPtzControl(EnumPtzAction action, int number) { return Queue(action, number); }

int CTiltrix::Queue(EnumPtzAction action, int number) {
  const Settings& s = *settings_;
  if (!sender_ || s.protocol == PTZ_PROTOCOL_NONE) return -1;
  const auto command = tiltrix::CommandForAction(action, number, s.panSpeed, s.tiltSpeed);
  if (!command) return -1;
  // ValidAddress holds the address to 1..255, so the Pelco-D narrowing keeps it; Pelco-P takes it
  // whole and subtracts 1 itself.
  const tiltrix::Frame frame =
      s.protocol == PTZ_PROTOCOL_PELCO_D
          ? tiltrix::EncodePelcoD(static_cast<std::uint8_t>(s.address), *command)
          : tiltrix::EncodePelcoP(s.address, *command);
  // A frame without movement ends every movement: one the camera must get even after a lost
  // connection.
  const bool stop = command->motion == 0 && command->preset == tiltrix::PtzCommand::Preset::kNone;
  // Only PTZ_STOP, including SetPtzMode's, has neither a motion bit nor a preset, so only it is
  // flagged as a stop.
  sender_->Queue(frame, s.target, stop);
  return 0;
}
