// The texts of the requests a client sends: the RTSP requests of a session (DESCRIBE, OPTIONS,
// SETUP, PLAY) and the two HTTP requests that open a tunnel (GET, POST). Pure formatting: what
// goes into them (URL, session id, Authorization line) is checked by the caller.
#pragma once

#include <span>
#include <string_view>

constexpr const char* kRtspUserAgent = "rer-arodov";

enum class RtspRequest { kDescribe, kOptions, kSetup, kPlay, kGet, kPost };

// "DESCRIBE", ..., "POST": the method word of the request line.
const char* RtspRequestName(RtspRequest request);

struct RtspRequestFields {
  unsigned cseq = 0;
  std::string_view url;            // the request URL (DESCRIBE, PLAY)
  std::string_view setupUri;       // SETUP: the media's control URL
  std::string_view sessionId;      // empty: no Session header
  std::string_view authorization;  // a whole "Authorization: ...\r\n" line, or empty
  // SETUP: the transport asked for.
  bool interleaved = false;
  bool multicast = false;
  int clientPort = 0;  // UDP: the RTP port; RTCP takes the next one
  // GET and POST of the tunnel.
  std::string_view tunnelPath;
  std::string_view cookie;
};

// Writes the request and a terminating NUL into `out`. Its length without the NUL, or -1 when
// it does not fit (`out` then holds an empty text).
int FormatRtspRequest(RtspRequest request, const RtspRequestFields& fields, std::span<char> out);
