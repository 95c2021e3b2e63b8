#include "rtsp/rtsp_reply.h"

#include "platform/hex.h"

namespace {

// Lines may end with CRLF, LF alone or CR alone (servers send each; RFC 2326 asks receivers to
// accept all three). A CR at the very end of the text may still be followed by its LF, so it
// is not taken as a line end until the next byte is there.
enum class LineEnd { kFound, kNeedMore };

// The line that starts at `at`: its text ends at `textEnd`, the next line starts at `next`.
LineEnd FindLineEnd(std::string_view text, std::size_t at, std::size_t& textEnd, std::size_t& next) {
  const std::size_t stop = text.find_first_of("\r\n", at);
  if (stop == std::string_view::npos) return LineEnd::kNeedMore;
  textEnd = stop;
  if (text[stop] == '\n') {
    next = stop + 1;
    return LineEnd::kFound;
  }
  if (stop + 1 == text.size()) return LineEnd::kNeedMore;
  next = text[stop + 1] == '\n' ? stop + 2 : stop + 1;
  return LineEnd::kFound;
}

// Takes the next line of a complete header block, whatever its line end.
std::string_view TakeLine(std::string_view& block) {
  std::size_t textEnd = 0, next = 0;
  if (FindLineEnd(block, 0, textEnd, next) == LineEnd::kNeedMore) {
    // The block's last line: its end was the start of the empty line.
    std::string_view line = block;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    block = {};
    return line;
  }
  const std::string_view line = block.substr(0, textEnd);
  block.remove_prefix(next);
  return line;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Reads a whole decimal number no larger than `max`; false for anything else.
bool ReadNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return false;
  }
  return true;
}

// The leading decimal digits of `text` (at least one), no larger than `max`.
bool ReadLeadingNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  return ReadNumber(text.substr(0, digits), max, value);
}

bool ReadHex32(std::string_view text, std::uint32_t& value) {
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int digit = platform::HexValue(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return true;
}

// Splits `text` at the first `separator`: returns the part before, leaves the rest in `text`.
std::string_view TakeUntil(std::string_view& text, char separator) {
  const size_t at = text.find(separator);
  std::string_view head = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
  return head;
}

// "name=value" parameter of a header value; the name is compared without case.
bool SplitParameter(std::string_view param, std::string_view& name, std::string_view& value) {
  param = Trim(param);
  const size_t eq = param.find('=');
  if (eq == std::string_view::npos) {
    name = param;
    value = {};
    return false;
  }
  name = Trim(param.substr(0, eq));
  value = Trim(param.substr(eq + 1));
  return true;
}

bool ReadPort(std::string_view value, std::uint16_t& port) {
  std::uint64_t number;
  if (!ReadLeadingNumber(value, 65535, number)) return false;
  port = static_cast<std::uint16_t>(number);
  return true;
}

// Transport: RTP/AVP;unicast;client_port=8000-8001;server_port=6970-6971;ssrc=00ABCDEF
const char* ReadTransport(std::string_view value, RtspTransport& t) {
  while (!value.empty()) {
    std::string_view name, param;
    if (!SplitParameter(TakeUntil(value, ';'), name, param)) continue;
    if (EqualsIgnoreCase(name, "client_port")) {
      if (!ReadPort(param, t.clientPort)) return "bad client_port in Transport header";
      t.hasClientPort = true;
    } else if (EqualsIgnoreCase(name, "server_port")) {
      if (!ReadPort(param, t.serverPort)) return "bad server_port in Transport header";
      t.hasServerPort = true;
    } else if (EqualsIgnoreCase(name, "ssrc")) {
      if (!ReadHex32(param, t.ssrc)) return "bad ssrc in Transport header";
      t.hasSsrc = true;
    } else if (EqualsIgnoreCase(name, "port")) {
      if (!ReadPort(param, t.multicastPort)) return "bad port in Transport header";
      t.hasMulticastPort = true;
    } else if (EqualsIgnoreCase(name, "interleaved")) {
      std::uint64_t first, second;
      std::string_view rest = param;
      if (!ReadNumber(TakeUntil(rest, '-'), 255, first)) return "bad interleaved in Transport header";
      if (rest.empty()) second = first + 1;  // a lone channel implies the next one for RTCP
      else if (!ReadNumber(rest, 255, second)) return "bad interleaved in Transport header";
      t.interleaved[0] = static_cast<int>(first);
      t.interleaved[1] = static_cast<int>(second);
      t.hasInterleaved = true;
    }
  }
  return nullptr;
}

// RTP-Info: url=rtsp://cam/live/trackID=1;seq=4711;rtptime=0,url=...
void ReadRtpInfo(std::string_view value, RtspReply& reply) {
  while (!value.empty() && reply.rtpInfoCount < kMaxRtpInfoEntries) {
    std::string_view element = TakeUntil(value, ',');
    std::string_view name, param;
    if (!SplitParameter(TakeUntil(element, ';'), name, param) || !EqualsIgnoreCase(name, "url")) continue;
    RtpInfoEntry entry;
    entry.url = param;
    while (!element.empty()) {
      if (!SplitParameter(TakeUntil(element, ';'), name, param) || !EqualsIgnoreCase(name, "seq")) continue;
      std::uint64_t seq;
      if (ReadNumber(param, 65535, seq)) {
        entry.seq = static_cast<std::uint16_t>(seq);
        entry.hasSeq = true;
      }
      break;
    }
    reply.rtpInfo[reply.rtpInfoCount++] = entry;
  }
}

// Session: 12345678abcdef;timeout=60
const char* ReadSession(std::string_view value, RtspReply& reply) {
  const std::string_view id = Trim(TakeUntil(value, ';'));
  if (id.empty()) return "empty Session header";
  if (id.size() > kMaxSessionIdLength) return "Session identifier longer than 255 characters";
  for (char c : id) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return "Session identifier with a character that cannot be sent back";
    }
  }
  reply.hasSession = true;
  reply.sessionId = id;
  while (!value.empty()) {
    std::string_view name, param;
    if (!SplitParameter(TakeUntil(value, ';'), name, param) || !EqualsIgnoreCase(name, "timeout")) continue;
    std::uint64_t seconds;
    // A timeout we cannot read leaves the default rather than failing the exchange.
    if (ReadLeadingNumber(param, 86400, seconds)) {
      reply.hasTimeout = true;
      reply.timeoutSeconds = static_cast<unsigned>(seconds);
    }
  }
  return nullptr;
}

// "RTSP/1.0 200 OK" or "HTTP/1.0 200 OK". A reply without a three-digit status code cannot
// say whether the request succeeded, so it is refused rather than taken as success.
const char* ReadStatusLine(std::string_view line, RtspReply& reply) {
  const bool rtsp = StartsWithIgnoreCase(line, "RTSP/");
  const bool http = StartsWithIgnoreCase(line, "HTTP/");
  if (!rtsp && !http) return "no RTSP status line";
  const size_t space = line.find_first_of(" \t");
  if (space == std::string_view::npos) return "no status code";
  std::string_view rest = Trim(line.substr(space + 1));
  std::uint64_t code;
  if (rest.size() < 3 || !ReadNumber(rest.substr(0, 3), 999, code) || code < 100) {
    return "no valid status code";
  }
  if (rest.size() > 3 && !IsSpace(rest[3])) return "no valid status code";
  reply.hasStatus = true;
  reply.isHttp = http;
  reply.status = static_cast<unsigned>(code);
  reply.reason = Trim(rest.substr(3));
  return nullptr;
}

const char* ReadHeader(std::string_view name, std::string_view value, RtspReply& reply) {
  if (EqualsIgnoreCase(name, "Content-length")) {
    std::uint64_t length;
    if (!ReadNumber(value, UINT32_MAX, length)) return "bad Content-length header";
    reply.hasContentLength = true;
    reply.contentLength = static_cast<size_t>(length);
  } else if (EqualsIgnoreCase(name, "Content-Base")) {
    reply.contentBase = value;
  } else if (EqualsIgnoreCase(name, "Session")) {
    return ReadSession(value, reply);
  } else if (EqualsIgnoreCase(name, "Transport")) {
    reply.hasTransport = true;
    if (const char* error = ReadTransport(value, reply.transport)) reply.transportError = error;
  } else if (EqualsIgnoreCase(name, "RTP-Info")) {
    ReadRtpInfo(value, reply);
  } else if (EqualsIgnoreCase(name, "WWW-Authenticate")) {
    if (StartsWithIgnoreCase(value, "Basic")) {
      reply.basicChallenge = true;
    } else if (auto digest = ParseDigestChallenge(value)) {
      if (!reply.digestChallenge || PreferDigestChallenge(*digest, *reply.digestChallenge)) {
        reply.digestChallenge = std::move(digest);
      }
    }
  }
  return nullptr;
}

}  // namespace

// The header block ends at the first empty line after a non-empty one (empty lines before the
// status line are skipped). On success `headerText` is the block without its ending empty
// line and `headerBytes` the block with it.
bool FindRtspHeaderEnd(std::string_view text, std::string_view& headerText, std::size_t& headerBytes) {
  std::size_t at = 0;
  std::size_t firstText = 0;
  bool seenText = false;
  while (at < text.size()) {
    std::size_t textEnd = 0, next = 0;
    if (FindLineEnd(text, at, textEnd, next) == LineEnd::kNeedMore) return false;
    if (textEnd == at) {
      if (seenText) {
        headerText = text.substr(firstText, at - firstText);
        headerBytes = next;
        return true;
      }
      firstText = next;
    } else {
      seenText = true;
    }
    at = next;
  }
  return false;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoreCase(a, b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char x = text[i], y = prefix[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

RtspReplyResult ParseRtspReply(std::string_view text, RtspReply& out, const char*& error,
                               RtspReplyBody body) {
  error = nullptr;
  std::string_view headers;
  std::size_t headerBytes = 0;
  if (!FindRtspHeaderEnd(text, headers, headerBytes)) {
    return text.size() >= kMaxRtspReplyBytes ? RtspReplyResult::kTooLarge : RtspReplyResult::kIncomplete;
  }
  if (headerBytes > kMaxRtspReplyBytes) return RtspReplyResult::kTooLarge;

  RtspReply reply;
  bool first = true;
  while (!headers.empty()) {
    const std::string_view line = TakeLine(headers);
    if (first) {
      first = false;
      if (const char* problem = ReadStatusLine(line, reply)) {
        error = problem;
        return RtspReplyResult::kMalformed;
      }
      if (reply.hasStatus && !reply.isHttp && reply.status != 200 && reply.status != 401) {
        // A refused request is final at its status line; the rest of the reply is not read.
        reply.length = headerBytes;
        out = reply;
        return RtspReplyResult::kComplete;
      }
      if (reply.hasStatus) continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (const char* problem = ReadHeader(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)), reply)) {
      error = problem;
      return RtspReplyResult::kMalformed;
    }
  }

  if (body == RtspReplyBody::kHeadersOnly) {
    reply.length = headerBytes;
    out = reply;
    return RtspReplyResult::kComplete;
  }
  if (reply.contentLength > kMaxRtspReplyBytes - headerBytes) return RtspReplyResult::kTooLarge;
  if (text.size() - headerBytes < reply.contentLength) return RtspReplyResult::kIncomplete;
  reply.body = text.substr(headerBytes, reply.contentLength);
  reply.length = headerBytes + reply.contentLength;
  out = reply;
  return RtspReplyResult::kComplete;
}
