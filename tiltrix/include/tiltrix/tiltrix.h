// Tiltrix: the camera-control (pan/tilt/zoom) library. One CTiltrix object drives one camera
// through a serial-over-IP encoder or a camera that takes its PTZ protocol over TCP: the frames of
// the protocol are written to a TCP connection to address:port.
//
// Protocols (GetEnumPtzProtocolID maps the page's protocol number):
//   page number | EnumPtzProtocolID          | frames
//   0           | PTZ_PROTOCOL_PELCO_D (1)   | Pelco-D, 7 bytes (see pelco_d.h)
//   1           | PTZ_PROTOCOL_PELCO_P (2)   | Pelco-P, 8 bytes (see pelco_p.h)
//   other       | PTZ_PROTOCOL_NONE (0)      | InitializePtz refuses it; nothing is sent
//
// Actions (DoPtzControl's first argument; `number` is its second):
//   0  stop: ends every movement and lens command   | 7  zoom out (wide)
//   1  tilt up                                      | 8  zoom in (tele)
//   2  tilt down                                    | 9  iris open
//   3  pan left                                     | 10 iris close
//   4  pan right                                    | 11 store the current position as preset `number`
//   5  focus near                                   | 12 clear preset `number`
//   6  focus far                                    | 13 go to preset `number`
//   24 up + left      25 down + left      26 up + right      27 down + right
// Movements and lens commands run until the next command (normally 0). Movements use the pan
// and tilt speeds set last; `number` is not used by them. Preset numbers are 1 to 255. Any other
// action value, or a preset number out of range, is refused (-1) and sends nothing.
//
// Speeds (SetPanSpeed, SetTiltSpeed): the protocols' speed byte, 0 (slowest) to 63 (fastest);
// values outside are clamped. Both start at 32.
// Device address (SetDomeID, and InitializePtz's device id): the address set on the camera,
// 1 to 255 (Pelco-P numbers its address byte from 0, so camera 1 is byte 0 there).
// Serial settings (baud rate, data bits, parity, stop bits) belong to the encoder's serial line;
// they are kept as given and change nothing on the TCP connection.
//
// Results: 0 when accepted, -1 when an argument is refused (nothing is changed or sent).
//
// Threads: one thread makes all calls (the control's UI thread). No call waits for the network:
// commands are queued (at most kMaxQueuedCommands; beyond that the oldest are dropped) and
// written by the library's worker thread, which opens the connection at the first command and
// re-opens it at the next command after it dropped. Commands that find no connection are dropped,
// except a stop: the newest stop is kept and delivered as soon as a connection succeeds (tried
// again every second and at every command), so that a camera is not left moving. The destructor stops the worker and waits for
// it; with a host name (not a numeric address) that wait can include a name lookup in progress.
#pragma once

#include <cstdint>
#include <memory>

#define TILTRIX_API __attribute__((visibility("default")))

enum EnumPtzProtocolID : int {
  PTZ_PROTOCOL_NONE = 0,
  PTZ_PROTOCOL_PELCO_D = 1,
  PTZ_PROTOCOL_PELCO_P = 2,
};

enum EnumPtzAction : int {
  PTZ_STOP = 0,
  PTZ_UP = 1,
  PTZ_DOWN = 2,
  PTZ_LEFT = 3,
  PTZ_RIGHT = 4,
  PTZ_FOCUS_NEAR = 5,
  PTZ_FOCUS_FAR = 6,
  PTZ_ZOOM_OUT = 7,
  PTZ_ZOOM_IN = 8,
  PTZ_IRIS_OPEN = 9,
  PTZ_IRIS_CLOSE = 10,
  PTZ_PRESET_SET = 11,
  PTZ_PRESET_CLEAR = 12,
  PTZ_PRESET_GOTO = 13,
  PTZ_UP_LEFT = 24,
  PTZ_DOWN_LEFT = 25,
  PTZ_UP_RIGHT = 26,
  PTZ_DOWN_RIGHT = 27,
};

namespace tiltrix {
class CommandSender;
}

class TILTRIX_API CTiltrix {
 public:
  static constexpr int kMaxQueuedCommands = 32;

  CTiltrix();
  virtual ~CTiltrix();
  CTiltrix(const CTiltrix&) = delete;
  CTiltrix& operator=(const CTiltrix&) = delete;

  virtual EnumPtzProtocolID GetEnumPtzProtocolID(int protocol);
  // Sets where and how commands go. Refused (-1, nothing changed) for an empty address, port 0,
  // PTZ_PROTOCOL_NONE or a device id outside 1 to 255.
  virtual int InitializePtz(const char* address, std::uint16_t port, EnumPtzProtocolID protocol,
                            int deviceId, int baudRate, int dataBits, int parity, int stopBits);
  virtual void SetPanSpeed(int speed);
  virtual void SetTiltSpeed(int speed);
  virtual int SetDomeID(int id);
  // Kept for the encoder's serial line; any positive rate is accepted.
  virtual int SetDomeBaudRate(int baudRate);
  // Back to plain camera movement: sends a stop, which also ends a running lens command.
  virtual void SetPtzMode();
  // Opens the camera's on-screen menu: go to preset 95, the menu call of domes that speak these
  // protocols. Movements then navigate the menu until the menu's own exit item is chosen.
  virtual void SetOsdMode();
  // Refused (-1) before a successful InitializePtz.
  virtual int DoPtzControl(EnumPtzAction action, int number);

 private:
  struct Settings;
  int Queue(EnumPtzAction action, int number);

  std::unique_ptr<Settings> settings_;
  std::unique_ptr<tiltrix::CommandSender> sender_;  // made by the first InitializePtz
};
