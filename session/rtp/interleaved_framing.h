// The interleaved stream of an RTSP connection: "$" frames (a channel byte and a 16-bit length
// before each RTP or RTCP packet) mixed with whole RTSP messages — replies to our keep-alives
// and PLAY, and requests the server sends on its own (SET_PARAMETER, ANNOUNCE, ...), each
// possibly with a body. The reader only frames; what an item means is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A message (headers and body) longer than this cannot be framed: it is treated as lost framing.
constexpr std::size_t kMaxInterleavedMessageBytes = 64 * 1024;
// Bytes that are neither a frame nor a message are dropped up to the next "$" once this much
// has gathered.
constexpr std::size_t kInterleavedResyncThreshold = 1024;

enum class InterleavedResult {
  kNeedMore,  // the item at the front is not complete yet
  kFrame,     // a "$" frame: channel and payload
  kMessage,   // an RTSP message, body included
  kGarbage,   // bytes that belong to nothing: drop `consumed`
};

struct InterleavedItem {
  InterleavedResult result = InterleavedResult::kNeedMore;
  std::uint8_t channel = 0;    // kFrame
  std::string_view bytes;      // kFrame: the payload; kMessage: the whole message
  std::size_t consumed = 0;    // bytes of the item at the front
  bool resync = false;         // kGarbage: dropped up to the next "$" (framing was lost)
};

// Frames the item at the front of `held`.
InterleavedItem NextInterleavedItem(std::string_view held);

// True for a reply ("RTSP/1.0 200 OK"), false for a request of the server.
bool IsRtspReplyMessage(std::string_view message);
