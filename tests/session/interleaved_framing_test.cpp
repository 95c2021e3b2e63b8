// Framing of the interleaved stream: one item at the front of what is held.
#include "rtp/interleaved_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A complete reply with no body. ReplyWithoutBody appends a '$' that must be left in place for the
// next call.
const std::string kReply = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 9\r\n\r\n";

// One row: the bytes held, and the result, consumed count, bytes and resync flag expected from
// framing them.
struct FramingCase {
  const char* name;
  std::string held;
  InterleavedResult result;
  std::size_t consumed;
  std::string bytes;  // the frame's payload or the whole message
  bool resync = false;
};

// Frame is '$', channel 1, length 0x0003, then abc, so 4 + 3 = 7 bytes are consumed and X is left.
// ReplyWithBody has 38 bytes of head plus a 3-byte body, 41 in all, and lower-case Content-length
// is read too. Three bytes of garbage still wait for more, while 1100 are dropped whole with
// resync. An oversized, unreadable or endless message drops just one byte.
const FramingCase kCases[] = {
    {"Empty", "", InterleavedResult::kNeedMore, 0, ""},
    {"FrameHeaderShort", std::string("$\0\0", 3), InterleavedResult::kNeedMore, 0, ""},
    {"FramePayloadShort", std::string("$\0\0\5abc", 7), InterleavedResult::kNeedMore, 0, ""},
    {"Frame", std::string("$\1\0\3abcX", 8), InterleavedResult::kFrame, 7, "abc"},
    {"EmptyFrame", std::string("$\0\0\0", 4), InterleavedResult::kFrame, 4, ""},
    {"ReplyWithoutBody", kReply + "$", InterleavedResult::kMessage, kReply.size(), kReply},
    {"ReplyBodyShort", "RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nab",
     InterleavedResult::kNeedMore, 0, ""},
    {"ReplyWithBody", "RTSP/1.0 200 OK\r\nContent-length: 3\r\n\r\nabc$", InterleavedResult::kMessage,
     41, "RTSP/1.0 200 OK\r\nContent-length: 3\r\n\r\nabc"},
    {"ServerRequestWithBody",
     "SET_PARAMETER rtsp://cam RTSP/1.0\r\nContent-Length: 4\r\n\r\nabcd$",
     InterleavedResult::kMessage, 60, "SET_PARAMETER rtsp://cam RTSP/1.0\r\nContent-Length: 4\r\n\r\nabcd"},
    {"LfOnlyRequest", "ANNOUNCE rtsp://cam RTSP/1.0\nContent-Length: 2\n\nv=",
     InterleavedResult::kMessage, 50, "ANNOUNCE rtsp://cam RTSP/1.0\nContent-Length: 2\n\nv="},
    {"ReplyStartSoFar", "RTS", InterleavedResult::kNeedMore, 0, ""},
    {"MethodSoFar", "SET_PARA", InterleavedResult::kNeedMore, 0, ""},
    {"GarbageBelowThreshold", "xyz", InterleavedResult::kNeedMore, 0, ""},
    {"GarbageUpToTheNextFrame", std::string(1100, 'x') + "$", InterleavedResult::kGarbage, 1100, "",
     true},
    {"GarbageWithoutFrame", std::string(1100, 'x'), InterleavedResult::kGarbage, 1100, "", true},
    {"BodyBeyondTheBound", "RTSP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n",
     InterleavedResult::kGarbage, 1, ""},
    {"UnreadableContentLength", "RTSP/1.0 200 OK\r\nContent-Length: x\r\n\r\n",
     InterleavedResult::kGarbage, 1, ""},
    {"ReplyThatNeverEnds", "RTSP/1.0 200 OK\r\n" + std::string(5000, 'z'),
     InterleavedResult::kGarbage, 1, ""},
};

class InterleavedFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(InterleavedFraming, FramesTheFrontItem) {
  const FramingCase& c = GetParam();
  const InterleavedItem item = NextInterleavedItem(c.held);
  EXPECT_EQ(item.result, c.result);
  EXPECT_EQ(item.consumed, c.consumed);
  EXPECT_EQ(std::string(item.bytes), c.bytes);
  EXPECT_EQ(item.resync, c.resync);
  // The channel is the byte after '$', so it is checked only for frames.
  if (c.result == InterleavedResult::kFrame) {
    EXPECT_EQ(item.channel, static_cast<std::uint8_t>(c.held[1]));
  }
}

// Each instance is named by its case name.
INSTANTIATE_TEST_SUITE_P(Interleaved, InterleavedFraming, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply is told apart from a request the server sends, whose first line starts with a method.
TEST(InterleavedFramingMessages, RepliesAndRequestsAreTold) {
  EXPECT_TRUE(IsRtspReplyMessage(kReply));
  EXPECT_FALSE(IsRtspReplyMessage("SET_PARAMETER rtsp://cam RTSP/1.0\r\n\r\n"));
}

}  // namespace
