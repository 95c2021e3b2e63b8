#include "rtp/interleaved_framing.h"

#include "codec/byte_reader.h"
#include "rtsp/rtsp_reply.h"

#include <cstring>

namespace {

constexpr std::string_view kReplyStart = "RTSP/";
// Request methods are upper-case words ("SET_PARAMETER"); a longer word is not one.
constexpr std::size_t kMaxMethodLength = 32;

bool IsMethodChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }

enum class Start { kNo, kMaybe, kYes };

// Whether `held` starts an RTSP message: a reply's "RTSP/" or a request's "METHOD ".
Start MessageStart(std::string_view held) {
  const std::size_t n = std::min(held.size(), kReplyStart.size());
  if (StartsWithIgnoreCase(kReplyStart, held.substr(0, n))) {
    return n == kReplyStart.size() ? Start::kYes : Start::kMaybe;
  }
  std::size_t i = 0;
  while (i < held.size() && i <= kMaxMethodLength && IsMethodChar(held[i])) ++i;
  if (i == held.size() && i <= kMaxMethodLength) return Start::kMaybe;
  return i > 0 && i <= kMaxMethodLength && held[i] == ' ' ? Start::kYes : Start::kNo;
}

// The Content-Length of a header block; 0 when there is none.
bool ReadContentLength(std::string_view headers, std::size_t& length) {
  constexpr std::string_view kName = "Content-Length";
  length = 0;
  while (!headers.empty()) {
    const std::size_t stop = headers.find_first_of("\r\n");
    std::string_view line = headers.substr(0, stop);
    headers.remove_prefix(stop == std::string_view::npos ? headers.size() : stop + 1);
    if (!StartsWithIgnoreCase(line, kName)) continue;
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != ':') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) return false;
    std::size_t value = 0;
    for (char c : line) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::size_t>(c - '0');
      if (value > kMaxInterleavedMessageBytes) return false;
    }
    length = value;
  }
  return true;
}

InterleavedItem Frame(std::string_view held) {
  InterleavedItem item;
  CByteReader r(held);
  r.Skip(1);  // "$"
  const std::uint8_t channel = r.U8();
  const std::size_t length = r.U16();
  r.Skip(length);
  if (!r.ok()) return item;  // the frame is not complete yet
  item.result = InterleavedResult::kFrame;
  item.channel = channel;
  item.bytes = held.substr(4, length);
  item.consumed = r.Position();
  return item;
}

InterleavedItem Garbage(std::size_t consumed, bool resync) {
  InterleavedItem item;
  item.result = InterleavedResult::kGarbage;
  item.consumed = consumed;
  item.resync = resync;
  return item;
}

InterleavedItem Message(std::string_view held) {
  InterleavedItem item;
  std::string_view headers;
  std::size_t headerBytes = 0;
  if (!FindRtspHeaderEnd(held, headers, headerBytes)) {
    // A message that cannot end within the reply limit is garbage: its first byte goes, and
    // the search for the next "$" follows.
    return held.size() > kMaxRtspReplyBytes ? Garbage(1, false) : item;
  }
  std::size_t bodyBytes = 0;
  if (!ReadContentLength(headers, bodyBytes) ||
      headerBytes + bodyBytes > kMaxInterleavedMessageBytes) {
    return Garbage(1, false);
  }
  if (held.size() < headerBytes + bodyBytes) return item;
  item.result = InterleavedResult::kMessage;
  item.consumed = headerBytes + bodyBytes;
  item.bytes = held.substr(0, item.consumed);
  return item;
}

}  // namespace

InterleavedItem NextInterleavedItem(std::string_view held) {
  if (held.empty()) return {};
  if (held.front() == '$') return Frame(held);
  switch (MessageStart(held)) {
    case Start::kYes: return Message(held);
    case Start::kMaybe: return {};
    case Start::kNo: break;
  }
  // Lost framing: once enough has gathered, everything before the next "$" goes. With no "$"
  // at all the bytes go too, so garbage never piles up.
  if (held.size() <= kInterleavedResyncThreshold) return {};
  const std::size_t dollar = held.find('$');
  return Garbage(dollar == std::string_view::npos ? held.size() : dollar, true);
}

bool IsRtspReplyMessage(std::string_view message) {
  return StartsWithIgnoreCase(message, kReplyStart);
}
