// The camera-control (pan/tilt/zoom) object the control drives. Until the camera-control
// library lands this is a placeholder that accepts every call and moves nothing; the control
// relies on no result except GetEnumPtzProtocolID's.
#pragma once

#include <cstdint>

enum EnumPtzProtocolID : int { PTZ_PROTOCOL_NONE = 0 };
enum EnumPtzAction : int {
  PTZ_STOP = 0,
  PTZ_UP = 1,
  PTZ_DOWN = 2,
  PTZ_LEFT = 3,
  PTZ_RIGHT = 4,
  PTZ_ZOOM_OUT = 7,
  PTZ_ZOOM_IN = 8,
  PTZ_UP_LEFT = 24,
  PTZ_DOWN_LEFT = 25,
  PTZ_UP_RIGHT = 26,
  PTZ_DOWN_RIGHT = 27,
};

class CTiltrix {
 public:
  CTiltrix() = default;
  virtual ~CTiltrix() = default;
  CTiltrix(const CTiltrix&) = delete;
  CTiltrix& operator=(const CTiltrix&) = delete;

  virtual EnumPtzProtocolID GetEnumPtzProtocolID(int protocol) {
    return static_cast<EnumPtzProtocolID>(protocol);
  }
  virtual int InitializePtz(const char* address, std::uint16_t port, EnumPtzProtocolID protocol,
                            int deviceId, int baudRate, int dataBits, int parity, int stopBits) {
    (void)address, (void)port, (void)protocol, (void)deviceId, (void)baudRate, (void)dataBits,
        (void)parity, (void)stopBits;
    return 0;
  }
  virtual void SetPanSpeed(int speed) { (void)speed; }
  virtual void SetTiltSpeed(int speed) { (void)speed; }
  virtual int SetDomeID(int id) {
    (void)id;
    return 0;
  }
  virtual int SetDomeBaudRate(int baudRate) {
    (void)baudRate;
    return 0;
  }
  virtual void SetPtzMode() {}
  virtual void SetOsdMode() {}
  virtual int DoPtzControl(EnumPtzAction action, int number) {
    (void)action, (void)number;
    return 0;
  }
};
