// Reading of one RTSP reply (status line, headers, body) into a record of views into the text.
// Nothing is applied anywhere: the RTSP client decides what the reply means and commits it only
// when the whole reply was read, so a malformed or refused reply leaves no half-filled state.
#pragma once

#include "rtsp/digest_auth.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The reply buffer holds 4096 bytes with a terminator, so a reply (headers and body) is at most
// 4095 bytes; anything longer is refused rather than cut.
constexpr std::size_t kRtspReplyBufferSize = 4096;
constexpr std::size_t kMaxRtspReplyBytes = kRtspReplyBufferSize - 1;
// Session identifiers are opaque; this bounds what we send back.
constexpr std::size_t kMaxSessionIdLength = 255;
// RTP-Info elements read per reply (one per media; more are ignored).
constexpr std::size_t kMaxRtpInfoEntries = 16;
// Session timeout announced by servers when the Session header has none.
constexpr unsigned kDefaultSessionTimeoutSeconds = 60;

enum class RtspReplyResult {
  kComplete,    // headers and the whole body are there
  kIncomplete,  // read more
  kTooLarge,    // cannot fit kMaxRtspReplyBytes
  kMalformed,   // unusable header (Content-length, Session); `error` says which
};

struct RtspTransport {
  bool hasClientPort = false;
  std::uint16_t clientPort = 0;
  bool hasServerPort = false;
  std::uint16_t serverPort = 0;
  bool hasSsrc = false;
  std::uint32_t ssrc = 0;
  bool hasMulticastPort = false;  // "port=" of a multicast transport
  std::uint16_t multicastPort = 0;
  bool hasInterleaved = false;
  int interleaved[2] = {0, 0};
};

struct RtpInfoEntry {
  std::string_view url;
  bool hasSeq = false;
  std::uint16_t seq = 0;
};

struct RtspReply {
  // Status line "RTSP/1.0 200 OK"; absent for a reply that is not RTSP (the tunnel's HTTP reply
  // is read with the same reader and carries an "HTTP/1.x" status).
  bool hasStatus = false;
  bool isHttp = false;
  unsigned status = 0;
  std::string_view reason;

  bool basicChallenge = false;
  std::optional<DigestChallenge> digestChallenge;  // the preferred one when several are offered

  std::string_view contentBase;  // "Content-Base" of a DESCRIBE reply, empty when absent

  bool hasContentLength = false;
  std::size_t contentLength = 0;
  std::string_view body;  // contentLength bytes after the empty line

  bool hasSession = false;
  std::string_view sessionId;
  bool hasTimeout = false;
  unsigned timeoutSeconds = kDefaultSessionTimeoutSeconds;

  bool hasTransport = false;
  RtspTransport transport;
  std::string_view transportError;  // set when the Transport header could not be read

  RtpInfoEntry rtpInfo[kMaxRtpInfoEntries];
  std::size_t rtpInfoCount = 0;

  std::size_t length = 0;  // bytes of the whole reply (headers, empty line, body)
};

// How the end of a reply is found.
enum class RtspReplyBody {
  kContentLength,  // headers, then Content-Length bytes of body (RTSP replies)
  kHeadersOnly,    // the reply ends with its headers: the HTTP reply that opens a tunnel GET,
                   // whose "body" is the tunnel itself, however long its Content-Length says
};

// Reads the reply at the start of `text`. On kComplete `reply` holds the reply; on kMalformed
// `error` names the problem (a static text).
RtspReplyResult ParseRtspReply(std::string_view text, RtspReply& reply, const char*& error,
                               RtspReplyBody body = RtspReplyBody::kContentLength);

// Finds the end of the header block of an RTSP message (lines ending with CRLF, LF or CR alone;
// empty lines before the first line are skipped). On success `headerText` holds the lines and
// `headerBytes` counts them with the ending empty line.
bool FindRtspHeaderEnd(std::string_view text, std::string_view& headerText, std::size_t& headerBytes);

// Case-insensitive ASCII comparisons used by the header readers.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
