// The request texts, byte for byte: servers match header names and the transport line exactly.
#include "rtsp/rtsp_request.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// The kind of request, the fields it is built from, and the exact text expected.
struct RequestCase {
  const char* name;
  RtspRequest request;
  RtspRequestFields fields;
  const char* text;
};

// Fields shared by every row. Session and authorization default to empty, and an empty one adds no
// header line. The authorization is a whole header line with its CRLF, inserted as given.
RtspRequestFields Fields(std::string_view session = {}, std::string_view auth = {}) {
  RtspRequestFields f;
  f.cseq = 3;
  f.url = "rtsp://cam/live";
  f.setupUri = "rtsp://cam/live/trackID=1";
  f.sessionId = session;
  f.authorization = auth;
  f.clientPort = 5000;
  f.tunnelPath = "/live";
  f.cookie = "Ck";
  return f;
}

// Interleaved transport with a session. The expected text shows channels 0-1, and clientPort does
// not appear.
RtspRequestFields Interleaved() {
  RtspRequestFields f = Fields("S1");
  f.interleaved = true;
  return f;
}

// Only the unicast word changes to multicast; client_port=5000-5001 still comes from clientPort.
RtspRequestFields Multicast() {
  RtspRequestFields f = Fields();
  f.multicast = true;
  return f;
}

// Header spelling differs between requests ("User-agent" against "User-Agent"), and the tunnel GET
// and POST use tunnelPath and the cookie instead of the URL. The texts must match to the byte.
const RequestCase kCases[] = {
    {"Describe", RtspRequest::kDescribe, Fields({}, "Authorization: Basic dTpw\r\n"),
     "DESCRIBE rtsp://cam/live RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n"
     "Authorization: Basic dTpw\r\nUser-agent: rer-arodov\r\n\r\n"},
    {"OptionsWithSession", RtspRequest::kOptions, Fields("S1"),
     "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nSession: S1\r\nUser-agent: rer-arodov\r\n\r\n"},
    {"SetupUdp", RtspRequest::kSetup, Fields(),
     "SETUP rtsp://cam/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
     "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\nUser-Agent: rer-arodov\r\n\r\n"},
    {"SetupMulticast", RtspRequest::kSetup, Multicast(),
     "SETUP rtsp://cam/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
     "Transport: RTP/AVP/UDP;multicast;client_port=5000-5001\r\nUser-Agent: rer-arodov\r\n\r\n"},
    {"SetupInterleaved", RtspRequest::kSetup, Interleaved(),
     "SETUP rtsp://cam/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nSession: S1\r\n"
     "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent: rer-arodov\r\n\r\n"},
    {"Play", RtspRequest::kPlay, Fields("S1", "Authorization: Basic dTpw\r\n"),
     "PLAY rtsp://cam/live RTSP/1.0\r\nCSeq: 3\r\nSession: S1\r\nUser-agent: rer-arodov\r\n"
     "Authorization: Basic dTpw\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
    {"TunnelGet", RtspRequest::kGet, Fields(),
     "GET /live HTTP/1.0\r\nUser-Agent: rer-arodov\r\nx-sessioncookie: Ck\r\n"
     "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n"},
    {"TunnelPost", RtspRequest::kPost, Fields(),
     "POST /live HTTP/1.0\r\nUser-Agent: rer-arodov\r\nx-sessioncookie: Ck\r\n"
     "Content-Type: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
     "Content-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n"},
};

class RequestText : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestText, IsFormattedExactly) {
  const RequestCase& c = GetParam();
  // Large enough for every case. It is zero-filled, so the NUL check below only passes if the
  // formatter writes its own NUL or leaves that zero in place.
  std::array<char, 1024> out{};
  // The returned count excludes the terminating NUL.
  const int n = FormatRtspRequest(c.request, c.fields, out);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), c.text);
  EXPECT_EQ(out[static_cast<std::size_t>(n)], '\0');
}

INSTANTIATE_TEST_SUITE_P(Rtsp, RequestText, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The span needs room for the text and one byte more. One byte less is refused with -1, and the
// buffer is left holding an empty string.
TEST(RequestText, ThatDoesNotFitIsRefusedAndLeavesAnEmptyText) {
  const RtspRequestFields f = Fields();
  const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nUser-agent: rer-arodov\r\n\r\n";
  std::array<char, 128> out{};
  ASSERT_EQ(FormatRtspRequest(RtspRequest::kOptions, f, std::span(out).first(options.size() + 1)),
            static_cast<int>(options.size()));  // exactly room for the text and its NUL
  EXPECT_EQ(FormatRtspRequest(RtspRequest::kOptions, f, std::span(out).first(options.size())), -1);
  EXPECT_EQ(out[0], '\0');
  // An empty span has no room even for the NUL, and is refused the same way.
  EXPECT_EQ(FormatRtspRequest(RtspRequest::kOptions, f, std::span<char>{}), -1);
}

}  // namespace
