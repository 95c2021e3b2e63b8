/*
 * Formats each RTSP request, and the two HTTP requests that open a tunnel, into a caller's buffer
 * with snprintf. FormatRtspRequest builds the Session line once, picks one formatter by request
 * kind, and turns any formatting error or truncation into -1 with an empty buffer. Fields are
 * string_views printed with "%.*s", so they need no terminator. The authorization text is inserted
 * as it is, so it must be empty or end with its own CRLF.
 */
#include "rtsp/rtsp_request.h"

#include <cstdio>
#include <string>

namespace {

// printf's "%.*s" takes the length as an int.
int Len(std::string_view text) { return static_cast<int>(text.size()); }

// DESCRIBE never carries a Session line, even when a session id is set.
int Describe(const RtspRequestFields& f, std::span<char> out) {
  return std::snprintf(out.data(), out.size(),
                       "DESCRIBE %.*s RTSP/1.0\r\nCSeq: %u\r\nAccept: application/sdp\r\n"
                       "%.*sUser-agent: %s\r\n\r\n",
                       Len(f.url), f.url.data(), f.cseq, Len(f.authorization),
                       f.authorization.data(), kRtspUserAgent);
}

int Options(const RtspRequestFields& f, const std::string& session, std::span<char> out) {
  // OPTIONS names "*" rather than the URL, so f.url is not used here.
  return std::snprintf(out.data(), out.size(),
                       "OPTIONS * RTSP/1.0\r\nCSeq: %u\r\n%s%.*sUser-agent: %s\r\n\r\n", f.cseq,
                       session.c_str(), Len(f.authorization), f.authorization.data(),
                       kRtspUserAgent);
}

int Setup(const RtspRequestFields& f, const std::string& session, std::span<char> out) {
  const char* cast = f.multicast ? "multicast" : "unicast";
  // Interleaved transport always asks for channels 0-1, and clientPort is ignored.
  if (f.interleaved) {
    return std::snprintf(out.data(), out.size(),
                         "SETUP %.*s RTSP/1.0\r\nCSeq: %u\r\n%sTransport: RTP/AVP/TCP;%s;"
                         "interleaved=0-1\r\n%.*sUser-Agent: %s\r\n\r\n",
                         Len(f.setupUri), f.setupUri.data(), f.cseq, session.c_str(), cast,
                         Len(f.authorization), f.authorization.data(), kRtspUserAgent);
  }
  // The RTP port and the next one for RTCP: clientPort 8000 gives client_port=8000-8001.
  return std::snprintf(out.data(), out.size(),
                       "SETUP %.*s RTSP/1.0\r\nCSeq: %u\r\n%sTransport: RTP/AVP/UDP;%s;"
                       "client_port=%d-%d\r\n%.*sUser-Agent: %s\r\n\r\n",
                       Len(f.setupUri), f.setupUri.data(), f.cseq, session.c_str(), cast,
                       f.clientPort, f.clientPort + 1, Len(f.authorization),
                       f.authorization.data(), kRtspUserAgent);
}

int Play(const RtspRequestFields& f, const std::string& session, std::span<char> out) {
  // Here the authorization text follows User-agent instead of coming before it.
  return std::snprintf(out.data(), out.size(),
                       "PLAY %.*s RTSP/1.0\r\nCSeq: %u\r\n%sUser-agent: %s\r\n%.*s"
                       "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
                       Len(f.url), f.url.data(), f.cseq, session.c_str(), kRtspUserAgent,
                       Len(f.authorization), f.authorization.data());
}

// The tunnel's two HTTP requests differ in the method, the content type and what the POST adds.
int Tunnel(RtspRequest request, const RtspRequestFields& f, std::span<char> out) {
  const bool post = request == RtspRequest::kPost;
  // Both requests send the same cookie. Only POST adds Content-Type, Content-Length and Expires,
  // while GET sends Accept for the tunnelled type instead.
  return std::snprintf(
      out.data(), out.size(),
      "%s %.*s HTTP/1.0\r\n%.*sUser-Agent: %s\r\nx-sessioncookie: %.*s\r\n%s"
      "Pragma: no-cache\r\nCache-Control: no-cache\r\n%s\r\n",
      RtspRequestName(request), Len(f.tunnelPath), f.tunnelPath.data(), Len(f.authorization),
      f.authorization.data(), kRtspUserAgent, Len(f.cookie), f.cookie.data(),
      post ? "Content-Type: application/x-rtsp-tunnelled\r\n"
           : "Accept: application/x-rtsp-tunnelled\r\n",
      post ? "Content-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n" : "");
}

}  // namespace

const char* RtspRequestName(RtspRequest request) {
  // Indexed by the enum's value, so this order must follow RtspRequest's numbering.
  static constexpr const char* kNames[] = {"DESCRIBE", "OPTIONS", "SETUP", "PLAY", "GET", "POST"};
  return kNames[static_cast<int>(request)];
}

int FormatRtspRequest(RtspRequest request, const RtspRequestFields& fields, std::span<char> out) {
  // Checked first because the failure path below writes out[0].
  if (out.empty()) return -1;
  const std::string session =
      fields.sessionId.empty() ? "" : "Session: " + std::string(fields.sessionId) + "\r\n";
  int n = -1;
  switch (request) {
    case RtspRequest::kDescribe: n = Describe(fields, out); break;
    case RtspRequest::kOptions: n = Options(fields, session, out); break;
    case RtspRequest::kSetup: n = Setup(fields, session, out); break;
    case RtspRequest::kPlay: n = Play(fields, session, out); break;
    case RtspRequest::kGet:
    case RtspRequest::kPost: n = Tunnel(request, fields, out); break;
  }
  // snprintf returns the length it wanted to write. For a 4096-byte buffer, n = 4096 means the
  // text was cut, so it is refused, and no partial request is left behind.
  if (n < 0 || static_cast<std::size_t>(n) >= out.size()) {
    out[0] = '\0';
    return -1;
  }
  return n;
}
