// Types that cross the session library's boundary: the delivered media unit, the interfaces the
// caller implements, connection methods, media kinds, notifications and close reasons.
#pragma once

#include "platform/win_types.h"

#include <cstdint>

enum LIVE_CONNECTION_METHOD : int {
  // UDP first; TCP when the server refuses the UDP transport (461) or no RTP comes over UDP
  // within 3 s of PLAY; the HTTP tunnel when the TCP transport is refused too. The method that
  // plays is reported (LiveReception::method).
  LIVE_METHOD_AUTO = 0,
  LIVE_METHOD_UDP = 1,   // RTSP over TCP, RTP/RTCP over UDP (unicast or multicast)
  LIVE_METHOD_TCP = 2,   // RTP interleaved in the RTSP connection
  LIVE_METHOD_HTTP = 3,  // RTSP and RTP tunnelled through an HTTP GET and an HTTP POST connection
};

enum LIVE_CODEC : std::uint32_t {
  LIVE_CODEC_MPEG4 = 0,
  LIVE_CODEC_H264 = 1,
  LIVE_CODEC_PCM = 2,
  LIVE_CODEC_JPEG = 3,
  LIVE_CODEC_PCMU = 4,  // G.711 mu-law
  LIVE_CODEC_PCMA = 5,  // G.711 A-law
  LIVE_CODEC_H265 = 6,  // delivered only when the camera sends H.265
};

// Notifications posted to the caller's window (wParam: channel).
constexpr platform::UINT LIVE_MSG_SOCKET = platform::WM_USER + 1;
constexpr platform::UINT LIVE_MSG_CONNECT = platform::WM_USER + 70;
constexpr platform::UINT LIVE_MSG_CLOSED = platform::WM_USER + 71;

// lParam of LIVE_MSG_CONNECT (posted by an asynchronous connect; wParam: channel):
//   0                       the session plays;
//   LIVE_ERROR_CONNECTFAIL  the TCP connection was made but the RTSP exchange failed;
//   any other value         the TCP connect itself failed, and the value is the Linux errno it
//                           ended with (ECONNREFUSED 111, ETIMEDOUT 110, EHOSTUNREACH 113,
//                           ENETUNREACH 101, ...). connect(2) never ends with EIO (5), so the
//                           two cannot be confused.
// In every failed case CVantrel::GetLastConnectError(channel) gives the reason in words.
constexpr long LIVE_ERROR_CONNECTFAIL = 5;

// lParam of LIVE_MSG_CLOSED.
enum LIVE_CLOSE_REASON : int {
  LIVE_CLOSE_REQUESTED = 0,
  LIVE_CLOSE_TIMEOUT = 1,
  LIVE_CLOSE_DROPPED = 2,
  LIVE_CLOSE_ERROR = 4,
};

// One delivered media unit. The record and the bytes it points to belong to the library and are
// valid only during OnFrame.
struct LIVE_FRAME {
  std::uint32_t channel;
  std::uint32_t kind;            // LIVE_CODEC
  const unsigned char* data;
  std::uint32_t length;
  std::uint32_t tick;            // millisecond tick count at delivery
  std::uint32_t timestamp;       // RTP timestamp of the packet that completed the unit
  std::int32_t width;
  std::int32_t height;
  std::uint32_t clockRate;       // linear PCM only
  std::uint32_t bitsPerSample;   // linear PCM only
  std::int32_t frameType;        // MPEG-4: VOP type; H.264 and H.265: 10 key frame, 11 other
  std::uint32_t arrivalTime;     // calendar seconds at delivery
  std::uint32_t wallSeconds;     // seconds since 1970 (UTC) at delivery
  std::uint32_t wallMicroseconds;
};

// Implemented by the caller; OnFrame runs on a completion thread and must return promptly. It
// runs while the library holds the slot's lock: it must not call back into the manager
// (Disconnect, Connect, GetVideoInfo), which would wait for itself.
class _IStreamReceiver {
 public:
  virtual void OnFrame(const LIVE_FRAME* frame) = 0;

 protected:
  ~_IStreamReceiver() = default;
};

class _IRecorder {
 public:
  virtual void OnFrame(const LIVE_FRAME* frame) = 0;

 protected:
  ~_IRecorder() = default;
};
