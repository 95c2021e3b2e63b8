/*
 * Tests ParseRtspReply in two ways. A table of whole and partial reply texts is checked only for
 * the result class returned: incomplete, complete, too large or malformed. Field tests parse
 * complete replies and check what lands in the RtspReply. A malformed result must also set the
 * error pointer. The returned reply holds views into its text, so Parse keeps every text alive in
 * a static vector that outlives the replies. Session values run through a second parameterized
 * suite, and the last test feeds every proper prefix of a full reply.
 */
#include "rtsp/rtsp_reply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One table row: the gtest name, the bytes handed to the parser, and the class the parser must
// report for them.
struct ReplyCase {
  const char* name;
  std::string text;
  RtspReplyResult result;
};

// A status line plus CSeq, 17 + 9 = 26 bytes, with no empty line to end the headers, so on its own
// it is incomplete. Most rows append headers or a body to it.
const std::string kOk = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n";

// The size rows pin the limit: headers plus declared body totalling 4095 bytes still wait for
// more, while 4096 is too large. A Content-Length that overflows is malformed rather than too
// large, so a number the parser cannot read is not treated as a size.
const ReplyCase kResults[] = {
    {"NoEmptyLineYet", kOk, RtspReplyResult::kIncomplete},
    {"HeadersOnly", kOk + "\r\n", RtspReplyResult::kComplete},
    {"BodyShort", kOk + "Content-Length: 10\r\n\r\n12345", RtspReplyResult::kIncomplete},
    {"BodyWhole", kOk + "Content-Length: 5\r\n\r\n12345", RtspReplyResult::kComplete},
    {"BodyLongerThanBuffer", kOk + "Content-Length: 4096\r\n\r\n", RtspReplyResult::kTooLarge},
    // 26 bytes of kOk + 24 of "Content-Length: NNNN\r\n\r\n" = 50 header bytes; 50 + 4045 = 4095.
    {"BodyJustFits", kOk + "Content-Length: 4045\r\n\r\n", RtspReplyResult::kIncomplete},
    {"BodyOneByteTooMany", kOk + "Content-Length: 4046\r\n\r\n", RtspReplyResult::kTooLarge},
    {"HugeContentLength", kOk + "Content-Length: 99999999999999999999\r\n\r\n", RtspReplyResult::kMalformed},
    {"ContentLengthNotANumber", kOk + "Content-Length: 12x\r\n\r\n", RtspReplyResult::kMalformed},
    {"NegativeContentLength", kOk + "Content-Length: -1\r\n\r\n", RtspReplyResult::kMalformed},
    {"HeadersFillTheBuffer", kOk + std::string(kMaxRtspReplyBytes, 'x'), RtspReplyResult::kTooLarge},
    {"EmptySession", kOk + "Session: ;timeout=60\r\n\r\n", RtspReplyResult::kMalformed},
    {"SessionTooLong", kOk + "Session: " + std::string(kMaxSessionIdLength + 1, 'a') + "\r\n\r\n",
     RtspReplyResult::kMalformed},
    {"SessionWithSpaceInside", kOk + "Session: ab cd\r\n\r\n", RtspReplyResult::kMalformed},
    // A refused request is final at its status line, even with a body still to come.
    {"RefusedWithBodyPending", "RTSP/1.0 404 Not Found\r\nContent-Length: 100\r\n\r\n", RtspReplyResult::kComplete},
    {"Garbage", std::string("\0\xff\r\n\r\n", 6), RtspReplyResult::kMalformed},
    // Line ends of servers that send LF or CR alone.
    {"LfOnlyHeaders", "RTSP/1.0 200 OK\nCSeq: 2\n\n", RtspReplyResult::kComplete},
    {"LfOnlyBodyShort", "RTSP/1.0 200 OK\nContent-Length: 4\n\nab", RtspReplyResult::kIncomplete},
    {"LfOnlyBodyWhole", "RTSP/1.0 200 OK\nContent-Length: 2\n\nab", RtspReplyResult::kComplete},
    {"CrOnlyHeaders", "RTSP/1.0 200 OK\rCSeq: 2\r\rx", RtspReplyResult::kComplete},
    {"MixedEnds", "RTSP/1.0 200 OK\r\nCSeq: 2\n\r\n", RtspReplyResult::kComplete},
    // A CR at the end may be the first half of CRLF: wait for the next byte.
    {"TrailingCrWaits", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r", RtspReplyResult::kIncomplete},
    {"OnlyOneLfLineSoFar", "RTSP/1.0 200 OK\nCSeq: 2\n", RtspReplyResult::kIncomplete},
    // A status line must carry a three-digit code.
    {"StatusCodeNotANumber", "RTSP/1.0 abc\r\nCSeq: 2\r\n\r\n", RtspReplyResult::kMalformed},
    {"StatusCodeMissing", "RTSP/1.0\r\nCSeq: 2\r\n\r\n", RtspReplyResult::kMalformed},
    {"StatusCodeTwoDigits", "RTSP/1.0 20 OK\r\n\r\n", RtspReplyResult::kMalformed},
    {"StatusCodeFourDigits", "RTSP/1.0 2000 OK\r\n\r\n", RtspReplyResult::kMalformed},
    {"NoStatusLine", "CSeq: 2\r\nSession: 1\r\n\r\n", RtspReplyResult::kMalformed},
};

class RtspReplyResults : public testing::TestWithParam<ReplyCase> {};

// Only the result is compared. The error text is required for malformed rows and left unchecked
// for all others.
TEST_P(RtspReplyResults, Classifies) {
  RtspReply reply;
  const char* error = nullptr;
  EXPECT_EQ(ParseRtspReply(GetParam().text, reply, error), GetParam().result);
  if (GetParam().result == RtspReplyResult::kMalformed) {
    EXPECT_NE(error, nullptr);
  }
}

// The lambda turns each row's name into the test name, so names must stay unique and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(RtspReply, RtspReplyResults, testing::ValuesIn(kResults),
                         [](const auto& info) { return std::string(info.param.name); });

// The reply holds views into its text: keep every parsed text alive until the test ends.
RtspReply Parse(std::string owned) {
  // Each text sits in its own heap string, so growing the vector moves only pointers. Moving a
  // short string held inline would move its characters and leave the reply's views dangling.
  static std::vector<std::unique_ptr<std::string>> texts;
  texts.push_back(std::make_unique<std::string>(std::move(owned)));
  const std::string& text = *texts.back();
  RtspReply reply;
  const char* error = nullptr;
  // A field test needs a complete reply. The parser's error, if any, is printed to explain a
  // failure.
  EXPECT_EQ(ParseRtspReply(text, reply, error), RtspReplyResult::kComplete) << (error ? error : "");
  // The copy returned still points into the stored text, which lives until the program ends.
  return reply;
}

// An HTTP status line is accepted as well and flagged with isHttp, as a tunnel's GET reply would
// be. Its status is read the same way.
TEST(RtspReplyFields, StatusAndReason) {
  const RtspReply reply = Parse("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n");
  EXPECT_TRUE(reply.hasStatus);
  EXPECT_FALSE(reply.isHttp);
  EXPECT_EQ(reply.status, 401u);
  EXPECT_EQ(reply.reason, "Unauthorized");
  const RtspReply http = Parse("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
  EXPECT_TRUE(http.isHttp);
  EXPECT_EQ(http.status, 200u);
}

TEST(RtspReplyFields, LfOnlyRepliesReadLikeCrLfOnes) {
  const RtspReply reply =
      Parse("RTSP/1.0 200 OK\nCSeq: 3\nSession: 77;timeout=30\nContent-Length: 3\n\nabc");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.reason, "OK");
  EXPECT_EQ(reply.sessionId, "77");
  EXPECT_EQ(reply.timeoutSeconds, 30u);
  EXPECT_EQ(reply.body, "abc");
  // The length covers the whole reply including the body: 16 + 8 + 23 + 18 + 1 + 3 = 69 bytes with
  // single LF line ends.
  EXPECT_EQ(reply.length, 69u);
}

TEST(RtspReplyFields, HeaderNamesInAnyCase) {
  for (const char* name : {"Content-length", "Content-Length", "content-length", "CONTENT-LENGTH"}) {
    const RtspReply reply = Parse(kOk + name + ": 3\r\n\r\nabc");
    EXPECT_EQ(reply.body, "abc") << name;
    // The 7 is ": 3" plus the closing "\r\n\r\n", and 3 more is the body. For "Content-Length"
    // this gives 26 + 14 + 7 + 3 = 50.
    EXPECT_EQ(reply.length, kOk.size() + std::string(name).size() + 7 + 3);
  }
}

// The expected id and timeout for one Session header value. When no timeout is read,
// timeoutSeconds must hold the default.
struct SessionCase {
  const char* name;
  const char* value;
  const char* id;
  bool hasTimeout;
  unsigned timeout;
};

// The id is kept as sent, leading zeros and letters included. Spaces around the id, the semicolon
// and the equals sign are skipped. An unreadable timeout does not make the reply malformed; it is
// ignored and the default stays.
const SessionCase kSessions[] = {
    {"Numeric", "4321;timeout=60", "4321", true, 60},
    {"GStreamerAlphanumeric", "eG3hKqvJ2pUqBfxm;timeout=60", "eG3hKqvJ2pUqBfxm", true, 60},
    {"NoTimeout", "12345678", "12345678", false, kDefaultSessionTimeoutSeconds},
    {"ShortTimeoutWithSpaces", " ABC-12.3 ; timeout = 20", "ABC-12.3", true, 20},
    {"LeadingZerosKept", "00042", "00042", false, kDefaultSessionTimeoutSeconds},
    {"UnreadableTimeoutIgnored", "77;timeout=abc", "77", false, kDefaultSessionTimeoutSeconds},
};

class RtspReplySessions : public testing::TestWithParam<SessionCase> {};

TEST_P(RtspReplySessions, KeepsTheIdVerbatim) {
  const SessionCase& c = GetParam();
  const RtspReply reply = Parse(kOk + "Session: " + c.value + "\r\n\r\n");
  EXPECT_TRUE(reply.hasSession);
  EXPECT_EQ(reply.sessionId, c.id);
  EXPECT_EQ(reply.hasTimeout, c.hasTimeout);
  EXPECT_EQ(reply.timeoutSeconds, c.timeout);
}

INSTANTIATE_TEST_SUITE_P(RtspReply, RtspReplySessions, testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspReplyFields, TransportUnicast) {
  const RtspReply reply =
      Parse(kOk + "Transport: RTP/AVP;unicast;client_port=8000-8001;server_port=6970-6971;ssrc=00ABCDEF\r\n\r\n");
  EXPECT_TRUE(reply.hasTransport);
  EXPECT_TRUE(reply.transportError.empty());
  EXPECT_EQ(reply.transport.clientPort, 8000);
  EXPECT_EQ(reply.transport.serverPort, 6970);
  EXPECT_TRUE(reply.transport.hasSsrc);
  // The ssrc is read as hexadecimal: 00ABCDEF is 11259375.
  EXPECT_EQ(reply.transport.ssrc, 11259375u);
}

TEST(RtspReplyFields, TransportMulticastAndInterleaved) {
  const RtspReply multicast = Parse(kOk + "Transport: RTP/AVP;multicast;destination=239.1.2.3;port=5000-5001;ttl=1\r\n\r\n");
  EXPECT_TRUE(multicast.transport.hasMulticastPort);
  // For multicast, the first number of port= is stored as the multicast port.
  EXPECT_EQ(multicast.transport.multicastPort, 5000);
  const RtspReply interleaved = Parse(kOk + "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
  EXPECT_TRUE(interleaved.transport.hasInterleaved);
  EXPECT_EQ(interleaved.transport.interleaved[0], 2);
  EXPECT_EQ(interleaved.transport.interleaved[1], 3);
}

TEST(RtspReplyFields, TransportValuesOutOfRangeAreErrors) {
  // Each bad value sets transportError, yet Parse still requires a complete reply, so a broken
  // Transport header does not fail the reply. The cases are a port above 65535, nine hex digits
  // for a 32-bit ssrc, a non-hex ssrc, channels above 255, an empty value and a negative port.
  for (const char* bad : {"client_port=70000-70001", "ssrc=123456789", "ssrc=xyz", "interleaved=256-257",
                          "server_port=", "port=-1"}) {
    const RtspReply reply = Parse(kOk + "Transport: RTP/AVP;unicast;" + bad + "\r\n\r\n");
    EXPECT_FALSE(reply.transportError.empty()) << bad;
  }
}

TEST(RtspReplyFields, RtpInfoElements) {
  const RtspReply reply = Parse(kOk +
                                "RTP-Info: url=rtsp://cam/live/trackID=1;seq=4711;rtptime=0, "
                                "url=rtsp://cam/live/trackID=2;rtptime=5;seq=12,url=rtsp://cam/x;rtptime=1\r\n\r\n");
  // Elements are split on commas with or without a following space. An element without seq leaves
  // hasSeq false.
  ASSERT_EQ(reply.rtpInfoCount, 3u);
  EXPECT_EQ(reply.rtpInfo[0].url, "rtsp://cam/live/trackID=1");
  EXPECT_TRUE(reply.rtpInfo[0].hasSeq);
  EXPECT_EQ(reply.rtpInfo[0].seq, 4711);
  EXPECT_EQ(reply.rtpInfo[1].url, "rtsp://cam/live/trackID=2");
  EXPECT_TRUE(reply.rtpInfo[1].hasSeq);  // seq after rtptime is still read
  EXPECT_EQ(reply.rtpInfo[1].seq, 12);
  EXPECT_FALSE(reply.rtpInfo[2].hasSeq);
}

// The flag for Basic is set. Of the two Digest challenges, the one naming SHA-256 is kept even
// though it comes after one with no algorithm.
TEST(RtspReplyFields, ChallengesPreferSha256Digest) {
  const RtspReply reply = Parse("RTSP/1.0 401 Unauthorized\r\n"
                                "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\"\r\n"
                                "WWW-Authenticate: Basic realm=\"r\"\r\n"
                                "WWW-Authenticate: Digest realm=\"r\", nonce=\"b\", algorithm=SHA-256\r\n\r\n");
  EXPECT_TRUE(reply.basicChallenge);
  ASSERT_TRUE(reply.digestChallenge.has_value());
  EXPECT_EQ(reply.digestChallenge->nonce, "b");
  EXPECT_EQ(reply.digestChallenge->algorithm, DigestAlgorithm::kSha256);
}

// Every prefix, from empty up to one byte short of the full reply, must be incomplete and never
// malformed. That includes cuts inside a header name, a session value or the 4-byte body.
TEST(RtspReplyFields, SurvivesEveryTruncation) {
  const std::string full = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: abc;timeout=30\r\n"
                           "Transport: RTP/AVP;unicast;client_port=8000-8001;ssrc=1\r\n"
                           "RTP-Info: url=rtsp://cam/a;seq=1\r\nContent-Length: 4\r\n\r\nv=0\n";
  for (std::size_t n = 0; n < full.size(); ++n) {
    RtspReply reply;
    const char* error = nullptr;
    // The substring is a view into full, so no prefix is copied.
    EXPECT_EQ(ParseRtspReply(std::string_view(full).substr(0, n), reply, error), RtspReplyResult::kIncomplete) << n;
  }
}

}  // namespace
