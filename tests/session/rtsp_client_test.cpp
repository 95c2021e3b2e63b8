/*
 * Drives CRTSPClient against ScriptedRtspServer, which answers the client's requests with scripted
 * steps and records what it received. That lets tests compare the client's requests byte for byte.
 * Session ties one server, one connected socket and a client on it together, and Wire lists the
 * recorded request texts. RecordingSender stands in for the asynchronous sender used after PLAY.
 * DigestParams splits an Authorization: Digest line so that ExpectDigest can recompute each
 * response with DigestResponse. The groups cover URL building, input bounds, full-session request
 * texts, Basic and Digest authentication, failed replies, keep-alive timing, the HTTP tunnel and
 * concurrent use.
 */
#include "rtsp/base64.h"
#include "rtsp/digest_auth.h"
#include "rtsp/rtsp_client.h"
#include "support/scripted_rtsp_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvane::test::CloseConnection;
using corvane::test::NoReply;
using corvane::test::Reply;
using corvane::test::ScriptedRtspServer;
using corvane::test::ScriptStep;
using corvane::test::SplitReply;

// Two media sections with relative control attributes. The client's SETUP URLs therefore become
// the base URL plus "/trackID=1" and "/trackID=2", as PlainSessionOverUdp expects.
const char kSdp[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=Session\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "a=control:trackID=2\r\n";

// Each header in `headers` must end in CRLF. Content-Length is added only for a non-empty body, so
// Ok(1) is just the status line, "CSeq: 1" and the blank line. A body appended after Ok without
// being passed gets no Content-Length, which DescribeWithoutContentLengthLeavesTheBodyEmpty relies
// on.
std::string Ok(int cseq, const std::string& headers = "", const std::string& body = "") {
  std::string text = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// The challenge is copied verbatim into WWW-Authenticate, and the reply has no body.
std::string Unauthorized(int cseq, const std::string& challenge) {
  return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(cseq) + "\r\nWWW-Authenticate: " + challenge +
         "\r\n\r\n";
}

// The wire texts of the client's requests (tests use server "cam/live" on port 8554).
const std::string kUrl = "rtsp://cam:8554/live";

// The authorization text must carry its own trailing CRLF. It sits between Accept and the
// User-agent line, the order the client writes them in.
std::string DescribeText(int cseq, const std::string& authorization = "") {
  return "DESCRIBE " + kUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nAccept: application/sdp\r\n" + authorization + "User-agent: rer-arodov\r\n\r\n";
}

// A server, one client connection and the client on it; `Close` at the end of each test.
struct Session {
  // Members are initialised in declaration order: server first, then fd from server.Connect, then
  // the client on fd. Reordering the fields below would hand the client an unset descriptor.
  // FailWithWords passes 300 ms here and expects the "0.3 s" message.
  explicit Session(std::vector<ScriptStep> script,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
      : server(std::move(script)), fd(server.Connect(timeout)), client(fd, "cam/live", 8554) {}
  ~Session() {
    if (fd >= 0) close(fd);
  }

  // Copies the text of every recorded request in order, so a whole exchange can be compared with
  // one EXPECT_EQ.
  std::vector<std::string> Wire() const {
    std::vector<std::string> texts;
    for (const auto& request : server.Requests()) texts.push_back(request.text);
    return texts;
  }

  // Parses the description and gives its media records.
  SDP_MEDIA_INFO* Media(std::size_t index) {
    auto& description = client.GetDescription();
    // Parsing happens only while the description has no media, so later calls reuse the records
    // already made instead of parsing the text again.
    if (description.MediaCount() == 0) description.ParseSdp(client.GetDescriptionText());
    return description.Media(index);
  }

  ScriptedRtspServer server;
  int fd;
  CRTSPClient client;
};

// Records what the client hands to the session's asynchronous sender.
class RecordingSender : public IRtspAsyncSender {
 public:
  // The lock is needed because KeepAlivesWhileRepliesAreParsed calls this from a second thread.
  // The returned flag lets FailedSendMarksBroken make a send fail while its text is still
  // recorded.
  bool SendAsync(const char* data, std::size_t length) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(data, length);
    return accept;
  }
  std::mutex mutex;
  std::vector<std::string> sent;
  // Set to false to make the next sends report failure; it is read on each call.
  bool accept = true;
};

// The parameters of an "Authorization: Digest ..." line of a request.
std::map<std::string, std::string> DigestParams(const std::string& request) {
  // Walks the parameters after the marker, up to the line's CRLF. Spaces and commas between
  // parameters are skipped, a quoted value runs to the next quote, and an unquoted one runs to the
  // next comma. For example, `username="admin", nc=00000001` gives username=admin and nc=00000001.
  // A request without a Digest line yields an empty map, which ExpectDigest treats as failure. A
  // repeated name keeps its last value.
  std::map<std::string, std::string> params;
  const std::string marker = "Authorization: Digest ";
  const std::size_t start = request.find(marker);
  if (start == std::string::npos) return params;
  const std::size_t end = request.find("\r\n", start);
  std::string_view rest = std::string_view(request).substr(start + marker.size(), end - start - marker.size());
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
    const std::size_t eq = rest.find('=');
    // A trailing fragment without '=' ends the walk rather than becoming a parameter.
    if (eq == std::string_view::npos) break;
    const std::string name(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      value = std::string(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
    } else {
      const std::size_t comma = rest.find(',');
      value = std::string(rest.substr(0, comma));
      // The last unquoted value has no comma after it, so the whole rest is consumed and the loop
      // ends.
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
    }
    params[name] = value;
  }
  return params;
}

// ---------------------------------------------------------------------------------------------

struct UrlCase {
  const char* name;
  const char* server;
  unsigned short port;
  const char* url;
  // The expected path in the tunnel GET line: the part after host and port, or the whole URL when
  // there is no path.
  const char* tunnelPath;
};

// In these cases ports 554 and 80 are left out of the URL, while 8554 and 1554 appear after the
// host. In HttpPortKeepsPath the trailing slash stays in the URL but not in the tunnel path.
const UrlCase kUrls[] = {
    {"DefaultPortHostOnly", "cam", 554, "rtsp://cam", "rtsp://cam"},
    {"DefaultPortKeepsPath", "cam/live", 554, "rtsp://cam/live", "/live"},
    {"HttpPortKeepsPath", "cam/live/", 80, "rtsp://cam/live/", "/live"},
    {"OtherPortWithPath", "cam/live", 8554, "rtsp://cam:8554/live", "/live"},
    {"OtherPortHostOnly", "cam", 8554, "rtsp://cam:8554", "rtsp://cam:8554"},
    {"DeepPath", "10.0.0.5/a/b", 1554, "rtsp://10.0.0.5:1554/a/b", "/a/b"},
};

class RtspClientUrls : public testing::TestWithParam<UrlCase> {};

TEST_P(RtspClientUrls, BuildsUrlAndTunnelPath) {
  const UrlCase& c = GetParam();
  // One HTTP reply is enough because only OpenTunnelGet talks to the server. The constructor alone
  // must already have built the URL and the description's base URL.
  ScriptedRtspServer server({Reply("HTTP/1.0 200 OK\r\n\r\n")});
  const int fd = server.Connect();
  CRTSPClient client(fd, c.server, c.port);
  EXPECT_EQ(client.GetUrl(), c.url);
  EXPECT_EQ(client.GetDescription().BaseUrl(), c.url);
  ASSERT_EQ(client.OpenTunnelGet(), 0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The cookie is read back from the client rather than written out, so only its placement is
  // checked here.
  EXPECT_EQ(requests[0].text, "GET " + std::string(c.tunnelPath) + " HTTP/1.0\r\nUser-Agent: rer-arodov\r\n"
                              "x-sessioncookie: " + client.GetSessionCookie() + "\r\n"
                              "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(RtspClient, RtspClientUrls, testing::ValuesIn(kUrls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspClientBounds, ServerStringsBeyond67CharactersAreRefused) {
  // A string of exactly kMaxServerStringLength characters is accepted. One character more, an
  // embedded space or an embedded CRLF each leave the URL empty.
  const std::string longest(kMaxServerStringLength, 'h');
  CRTSPClient fits(-1, longest.c_str(), 8554);
  EXPECT_EQ(fits.GetUrl(), "rtsp://" + longest + ":8554");

  for (const std::string& bad : {std::string(kMaxServerStringLength + 1, 'h'), std::string("cam /x"),
                                 std::string("cam\r\nX: y")}) {
    CRTSPClient client(-1, bad.c_str(), 8554);
    EXPECT_EQ(client.GetUrl(), "") << bad;
    EXPECT_NE(client.LastError().find("server string"), std::string::npos) << client.LastError();
    EXPECT_EQ(client.Describe(), -1);  // nothing is sent on the invalid socket
    EXPECT_NE(client.LastError().find("server string"), std::string::npos);
  }
  // A missing server is reported with its own message when a request is attempted.
  CRTSPClient none(-1, nullptr, 554);
  EXPECT_EQ(none.Options(), -1);
  EXPECT_EQ(none.LastError(), "no server given");
}

TEST(RtspClientBounds, CredentialsBeyond176CharactersAreRefused) {
  Session session({Reply(Ok(1))});
  // The limit applies to user name and password together: 100 + 76 = 176 is accepted, and 100 + 77
  // = 177 is refused.
  EXPECT_EQ(session.client.SetCredentials(std::string(100, 'u').c_str(), std::string(76, 'p').c_str()), 0);
  EXPECT_EQ(session.client.SetCredentials(std::string(100, 'u').c_str(), std::string(77, 'p').c_str()), -1);
  EXPECT_EQ(session.client.LastError(), "user name and password longer than 176 characters");
  // Describe still fails after the refused pair, and DescribeWithAuth applies the same limit to 1
  // + 176 characters. Neither reaches the server, and the error must not echo the password.
  EXPECT_EQ(session.client.Describe(), -1);
  EXPECT_EQ(session.client.DescribeWithAuth("u", std::string(176, 'p').c_str()), -1);
  EXPECT_EQ(session.client.LastError().find(std::string(20, 'p')), std::string::npos);
  EXPECT_TRUE(session.server.Requests().empty());
}

TEST(RtspClientBounds, OversizeMediaControlUrlIsRefused) {
  Session session({});
  SDP_MEDIA_INFO media;
  // This URL is longer than kRtspUrlBufferSize. A URL with a space and an empty one are refused as
  // well, all before any byte is sent.
  media.controlUrl = "rtsp://cam/" + std::string(kRtspUrlBufferSize, 't');
  EXPECT_EQ(session.client.Setup(&media, 8000), -1);
  EXPECT_EQ(session.client.LastError(), "media control URL longer than 259 characters");
  media.controlUrl = "rtsp://cam/a b";
  EXPECT_EQ(session.client.Setup(&media, 8000), -1);
  media.controlUrl.clear();
  EXPECT_EQ(session.client.Setup(&media, 8000), -1);
  EXPECT_TRUE(session.server.Requests().empty());
  EXPECT_EQ(session.client.GetCSeq(), 1u);  // a refused request uses no sequence number
}

// ---------------------------------------------------------------------------------------------

TEST(RtspClientWire, PlainSessionOverUdp) {
  // The replies come in the order the client asks, with DESCRIBE before OPTIONS. The first SETUP
  // reply opens session 4321 with a 60 s timeout and gives server ports and ssrc 00ABCDEF. The
  // audio SETUP reply has no ssrc.
  Session session({Reply(Ok(1, "", kSdp)), Reply(Ok(2, "Public: DESCRIBE, SETUP, PLAY\r\n")),
                   Reply(Ok(3, "Session: 4321;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;"
                               "server_port=6970-6971;ssrc=00ABCDEF\r\n")),
                   Reply(Ok(4, "Session: 4321\r\nTransport: RTP/AVP;unicast;client_port=8000-8001\r\n")),
                   Reply(Ok(5, "Session: 4321\r\nRTP-Info: url=rtsp://cam:8554/live/trackID=1;seq=4711;rtptime=0,"
                               "url=rtsp://cam:8554/live/trackID=2;seq=99\r\n"))});
  CRTSPClient& client = session.client;
  ASSERT_EQ(client.Describe(), 0);
  EXPECT_STREQ(client.GetDescriptionText(), kSdp);
  EXPECT_EQ(client.GetState(), RTSP_DESCRIBE);
  ASSERT_EQ(client.Options(), 0);
  SDP_MEDIA_INFO* video = session.Media(0);
  SDP_MEDIA_INFO* audio = session.Media(1);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  // Both media use client port 8000, which the Transport line shows as the pair 8000-8001.
  ASSERT_EQ(client.Setup(video, 8000), 0);
  EXPECT_EQ(client.GetState(), RTSP_SETUP);
  ASSERT_EQ(client.Setup(audio, 8000), 0);
  ASSERT_EQ(client.Play(), 0);
  EXPECT_EQ(client.GetState(), RTSP_PLAY);

  // These texts are matched byte for byte, including header order and the two spellings User-Agent
  // (on SETUP) and User-agent (on the other requests). The first SETUP has no Session header
  // because none is known yet. Later requests carry 4321 without its ";timeout=60".
  const std::vector<std::string> expected = {
      DescribeText(1),
      "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nUser-agent: rer-arodov\r\n\r\n",
      "SETUP rtsp://cam:8554/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
      "Transport: RTP/AVP/UDP;unicast;client_port=8000-8001\r\nUser-Agent: rer-arodov\r\n\r\n",
      "SETUP rtsp://cam:8554/live/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: 4321\r\n"
      "Transport: RTP/AVP/UDP;unicast;client_port=8000-8001\r\nUser-Agent: rer-arodov\r\n\r\n",
      "PLAY rtsp://cam:8554/live RTSP/1.0\r\nCSeq: 5\r\nSession: 4321\r\nUser-agent: rer-arodov\r\n"
      "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
  };
  EXPECT_EQ(session.Wire(), expected);

  // SETUP replies went into their media; RTP-Info matched each control URL exactly.
  EXPECT_EQ(video->port, 8000u);
  EXPECT_EQ(video->serverPort, 6970u);
  // The ssrc parameter is hex: 0x00ABCDEF is 11259375.
  EXPECT_EQ(video->ssrc, 11259375u);
  EXPECT_EQ(video->setupOk, 1);
  EXPECT_EQ(audio->ssrc, 0u);
  EXPECT_EQ(video->rtpInfoSeq, 4711);
  EXPECT_EQ(audio->rtpInfoSeq, 99);
  // The five requests used CSeq 1 to 5, so the next number is 6.
  EXPECT_EQ(client.GetCSeq(), 6u);
  EXPECT_EQ(client.GetStatus(), 200u);
  EXPECT_EQ(client.LastError(), "");
}

TEST(RtspClientWire, SessionIdsAreSentBackVerbatim) {
  // Each pair is the Session header as the server sends it and the id the client must keep. The id
  // is the text before ';' with surrounding spaces trimmed; every other character stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"eG3hKqvJ2pUqBfxm;timeout=60", "eG3hKqvJ2pUqBfxm"},  // GStreamer
      {"  00123456 ;timeout=30", "00123456"},
      {"ABC$-_.+x", "ABC$-_.+x"},
  };
  for (const auto& [header, id] : cases) {
    Session session({Reply(Ok(1, std::string("Session: ") + header + "\r\n")), Reply(Ok(2))});
    ASSERT_EQ(session.client.Options(), 0);
    EXPECT_EQ(session.client.GetSessionId(), id);
    ASSERT_EQ(session.client.Play(), 0);
    ASSERT_EQ(session.server.Requests().size(), 2u);
    // The search includes the CRLF on both sides, so the id must come back as a whole header
    // value, not as a prefix of a longer one.
    EXPECT_NE(session.server.Requests()[1].text.find(std::string("\r\nSession: ") + id + "\r\n"), std::string::npos)
        << header;
  }
}

TEST(RtspClientWire, InterleavedSetupAndPlayWithoutWaiting) {
  // The PLAY reply is followed by an interleaved frame: '$', channel 0, length 4, then "abcd". The
  // explicit length 8 keeps the embedded zero bytes.
  Session session({Reply(Ok(1, "Session: s1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
                   Reply(Ok(2, "Session: s1\r\nRTP-Info: url=rtsp://cam/v;seq=17\r\n") +
                         std::string("$\x00\x00\x04" "abcd", 8))});
  SDP_MEDIA_INFO media;
  media.controlUrl = "rtsp://cam/v";
  // With multicast set, the Transport line says multicast even over interleaved TCP. No
  // client_port appears in it.
  media.multicast = 1;
  session.client.SetInterleaved();
  ASSERT_EQ(session.client.Setup(&media, 0), 0);
  EXPECT_EQ(media.interleaved[0], 0);
  EXPECT_EQ(media.interleaved[1], 1);
  ASSERT_EQ(session.client.Play(), 0);  // returns once sent
  EXPECT_EQ(session.client.GetState(), RTSP_PLAY);
  EXPECT_EQ(session.client.GetCSeq(), 3u);  // the unanswered PLAY still used its number
  const std::vector<std::string> expected = {
      "SETUP rtsp://cam/v RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;multicast;interleaved=0-1\r\n"
      "User-Agent: rer-arodov\r\n\r\n",
      "PLAY rtsp://cam:8554/live RTSP/1.0\r\nCSeq: 2\r\nSession: s1\r\nUser-agent: rer-arodov\r\n"
      "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
  };
  // Play does not wait for its reply, so the server may not have recorded the PLAY yet. Waiting
  // for two requests keeps the comparison from racing.
  ASSERT_TRUE(session.server.WaitForRequests(2));
  EXPECT_EQ(session.Wire(), expected);
}

// ---------------------------------------------------------------------------------------------
// Authentication

TEST(RtspClientAuth, CredentialsGoOnTheFirstDescribe) {
  // Three replies answer DESCRIBE, SETUP and OPTIONS. The SETUP reply opens session 9, which
  // OPTIONS then carries.
  Session session({Reply(Ok(1, "", kSdp)), Reply(Ok(2, "Session: 9\r\n")), Reply(Ok(3))});
  ASSERT_EQ(session.client.SetCredentials("admin", "1234"), 0);
  ASSERT_EQ(session.client.Describe(), 0);
  SDP_MEDIA_INFO* video = session.Media(0);
  ASSERT_EQ(session.client.Setup(video, 8000), 0);
  ASSERT_EQ(session.client.Options(), 0);
  const auto wire = session.Wire();
  ASSERT_EQ(wire.size(), 3u);
  // With credentials set, the very first DESCRIBE already carries Basic authorization; no 401 is
  // needed to bring it on.
  EXPECT_EQ(wire[0], DescribeText(1, "Authorization: Basic YWRtaW46MTIzNA==\r\n"));
  // Basic credentials ride on SETUP (and PLAY) but not on OPTIONS.
  EXPECT_NE(wire[1].find("\r\nAuthorization: Basic YWRtaW46MTIzNA==\r\nUser-Agent: rer-arodov\r\n"), std::string::npos);
  EXPECT_EQ(wire[2], "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nSession: 9\r\nUser-agent: rer-arodov\r\n\r\n");
}

TEST(RtspClientAuth, BasicChallengeIsAnsweredOnce) {
  // Both replies are 401s. The client retries once with Basic, using empty credentials here, and
  // on the second 401 returns 2 instead of retrying again.
  Session session({Reply(Unauthorized(1, "Basic realm=\"cam\"")), Reply(Unauthorized(2, "Basic realm=\"cam\""))});
  EXPECT_EQ(session.client.Describe(), 2);
  const auto wire = session.Wire();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[0], DescribeText(1));
  EXPECT_EQ(wire[1], DescribeText(2, "Authorization: Basic Og==\r\n"));  // base64 of a lone colon
  EXPECT_EQ(session.client.LastError(), "RTSP 401 Unauthorized on DESCRIBE");
}

TEST(RtspClientAuth, UnauthorizedWithoutChallengeFails) {
  Session session({Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n")});
  EXPECT_EQ(session.client.Describe(), -1);
  // rfind at position 0 checks that the error starts with this text; anything after it is left
  // open.
  EXPECT_EQ(session.client.LastError().rfind("RTSP 401 Unauthorized on DESCRIBE", 0), 0u);
}

struct DigestCase {
  const char* name;
  const char* challenge;
  DigestAlgorithm algorithm;
  bool qop;
};

// The cases cover Digest without qop, with qop=auth plus an opaque value, and with
// algorithm=SHA-256. Together they exercise both branches of ExpectDigest and the algorithm
// choice.
const DigestCase kDigestCases[] = {
    {"Md5WithoutQop", "Digest realm=\"cam\", nonce=\"n0nce\"", DigestAlgorithm::kMd5, false},
    {"Md5QopAuth", "Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", opaque=\"op\"", DigestAlgorithm::kMd5, true},
    {"Sha256", "Digest realm=\"cam\", nonce=\"n0nce\", algorithm=SHA-256, qop=\"auth\"", DigestAlgorithm::kSha256,
     true},
};

class RtspClientDigest : public testing::TestWithParam<DigestCase> {};

// Checks one request's Digest answer against its own method and URI.
void ExpectDigest(const std::string& request, const DigestChallenge& challenge, const char* method,
                  const std::string& uri, unsigned nc) {
  // The client picks the cnonce, so the expected response is recomputed from the cnonce the
  // request itself carries, using that request's method and URI. With qop, nc is eight lowercase
  // hex digits: nc 5 becomes "00000005", and expectedNc holds eight digits plus the terminator.
  // Without qop, no qop parameter may appear.
  auto params = DigestParams(request);
  ASSERT_FALSE(params.empty()) << request;
  EXPECT_EQ(params["username"], "admin");
  EXPECT_EQ(params["realm"], "cam");
  EXPECT_EQ(params["nonce"], "n0nce");
  EXPECT_EQ(params["uri"], uri);
  if (challenge.qopAuth) {
    char expectedNc[9];
    std::snprintf(expectedNc, sizeof expectedNc, "%08x", nc);
    EXPECT_EQ(params["qop"], "auth");
    EXPECT_EQ(params["nc"], expectedNc);
  } else {
    EXPECT_EQ(params.count("qop"), 0u);
  }
  EXPECT_EQ(params["response"], DigestResponse(challenge, "admin", "s3cret", method, uri, nc, params["cnonce"]))
      << method;
}

TEST_P(RtspClientDigest, AnswersOnDescribeAndEveryLaterRequest) {
  const DigestCase& c = GetParam();
  // The first reply is a 401 with the case's challenge, the second gives the SDP for the retried
  // DESCRIBE, then come SETUP (session abc, 30 s timeout) and PLAY. The two OPTIONS after
  // SetAsyncSend go to the RecordingSender rather than the server, so they need no reply.
  Session session({Reply(Unauthorized(1, c.challenge)), Reply(Ok(2, "", kSdp)),
                   Reply(Ok(3, "Session: abc;timeout=30\r\n")), Reply(Ok(4, "Session: abc\r\n"))});
  RecordingSender sender;
  CRTSPClient& client = session.client;
  ASSERT_EQ(client.SetCredentials("admin", "s3cret"), 0);
  ASSERT_EQ(client.Describe(), 0);
  ASSERT_EQ(client.Setup(session.Media(0), 8000), 0);
  ASSERT_EQ(client.Play(), 0);
  client.SetAsyncSender(&sender);
  client.SetAsyncSend(1);
  ASSERT_EQ(client.Options(), 0);  // the keep-alive
  ASSERT_EQ(client.Options(), 0);

  const DigestChallenge challenge = *ParseDigestChallenge(c.challenge);
  EXPECT_EQ(challenge.algorithm, c.algorithm);
  const auto wire = session.Wire();
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_NE(wire[0].find("Authorization: Basic "), std::string::npos);  // credentials known: Basic first
  // The nonce count rises by one for each authorised request, across methods and across the switch
  // to asynchronous sending: DESCRIBE 1, SETUP 2, PLAY 3, and the keep-alives 4 and 5.
  ExpectDigest(wire[1], challenge, "DESCRIBE", kUrl, 1);
  ExpectDigest(wire[2], challenge, "SETUP", kUrl + "/trackID=1", 2);
  ExpectDigest(wire[3], challenge, "PLAY", kUrl, 3);
  ASSERT_EQ(sender.sent.size(), 2u);
  ExpectDigest(sender.sent[0], challenge, "OPTIONS", "*", 4);
  ExpectDigest(sender.sent[1], challenge, "OPTIONS", "*", 5);
  EXPECT_NE(sender.sent[0].find("\r\nSession: abc\r\n"), std::string::npos);
  // A 30 s timeout gives 25 keep-alive passes, as PassesFollowTheSessionTimeout also expects.
  EXPECT_EQ(client.SessionTimeout(), 30u);
  EXPECT_EQ(client.KeepAlivePasses(), 25);
  for (const auto& text : wire) EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RtspClient, RtspClientDigest, testing::ValuesIn(kDigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspClientAuth, DigestWithoutCredentialsAndWrongPassword) {
  const char* challenge = "Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\"";
  // No credentials: asked plainly, the challenge is answered once with empty ones, then 2.
  Session session({Reply(Unauthorized(1, challenge)), Reply(Unauthorized(2, challenge))});
  EXPECT_EQ(session.client.Describe(), 2);
  const auto wire = session.Wire();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[0], DescribeText(1));
  EXPECT_EQ(DigestParams(wire[1])["username"], "");
  EXPECT_EQ(session.client.LastError(), "RTSP 401 Unauthorized on DESCRIBE");

  Session wrong({Reply(Unauthorized(1, challenge)), Reply(Unauthorized(2, challenge))});
  // With a wrong password the client likewise answers once and stops at the second 401. It returns
  // 2 after exactly two requests, and the password never reaches the error text.
  ASSERT_EQ(wrong.client.SetCredentials("admin", "wrong-pass"), 0);
  EXPECT_EQ(wrong.client.Describe(), 2);
  EXPECT_EQ(wrong.server.Requests().size(), 2u);
  EXPECT_EQ(wrong.client.LastError().find("wrong-pass"), std::string::npos);
}

TEST(RtspClientAuth, NewNonceOnLaterRequestIsAnsweredOnce) {
  // DESCRIBE is answered using nonce n0nce. The later SETUP gets a stale 401 carrying nonce fresh
  // and is resent once with the new nonce under CSeq 4.
  Session session({Reply(Unauthorized(1, "Digest realm=\"cam\", nonce=\"n0nce\"")), Reply(Ok(2, "", kSdp)),
                   Reply(Unauthorized(3, "Digest realm=\"cam\", nonce=\"fresh\", stale=true")),
                   Reply(Ok(4, "Session: 1\r\n"))});
  ASSERT_EQ(session.client.SetCredentials("admin", "s3cret"), 0);
  ASSERT_EQ(session.client.Describe(), 0);
  ASSERT_EQ(session.client.Setup(session.Media(0), 8000), 0);
  const auto wire = session.Wire();
  ASSERT_EQ(wire.size(), 4u);
  // wire[2] is the first SETUP, still using the old nonce; wire[3] is its retry.
  EXPECT_EQ(DigestParams(wire[2])["nonce"], "n0nce");
  EXPECT_EQ(DigestParams(wire[3])["nonce"], "fresh");
  EXPECT_NE(wire[3].find("CSeq: 4\r\n"), std::string::npos);
}

TEST(RtspClientAuth, SecretsNeverInErrorTexts) {
  const std::string basic = Base64Encode("admin:pa55word");
  // Four ways a DESCRIBE with credentials can fail: Basic refused twice, Digest refused twice, a
  // 403 without CSeq, and a closed connection. In each case the error must be non-empty yet
  // contain neither the password, its Basic token nor the header name.
  const std::vector<ScriptStep> scripts[] = {
      {Reply(Unauthorized(1, "Basic realm=\"cam\"")), Reply(Unauthorized(2, "Basic realm=\"cam\""))},
      {Reply(Unauthorized(1, "Digest realm=\"cam\", nonce=\"n\"")),
       Reply(Unauthorized(2, "Digest realm=\"cam\", nonce=\"n\""))},
      {Reply("RTSP/1.0 403 Forbidden\r\n\r\n")},
      {CloseConnection()},
  };
  for (const auto& script : scripts) {
    Session session(script);
    ASSERT_EQ(session.client.SetCredentials("admin", "pa55word"), 0);
    EXPECT_NE(session.client.Describe(), 0);
    const std::string error = session.client.LastError();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("pa55word"), std::string::npos) << error;
    EXPECT_EQ(error.find(basic), std::string::npos) << error;
    EXPECT_EQ(error.find("Authorization"), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading replies

TEST(RtspClientRead, ReplySplitAcrossReads) {
  const std::string reply = Ok(1, "Session: 77\r\n", kSdp);
  // The reply arrives in four pieces split at bytes 7, 37 and 97, cutting through the status line,
  // the headers and the body. The client has to keep reading until the headers and the
  // Content-Length bytes of body are all in.
  Session session({SplitReply({reply.substr(0, 7), reply.substr(7, 30), reply.substr(37, 60), reply.substr(97)})});
  ASSERT_EQ(session.client.Describe(), 0);
  EXPECT_STREQ(session.client.GetDescriptionText(), kSdp);
  EXPECT_EQ(session.client.GetSessionId(), "77");
}

TEST(RtspClientRead, DescribeWithoutContentLengthLeavesTheBodyEmpty) {
  // The SDP line follows the headers but is not taken as body because there is no Content-Length.
  // DESCRIBE still succeeds, with an empty description.
  Session session({Reply(Ok(1, "Content-Type: application/sdp\r\n") + "v=0\r\n")});
  ASSERT_EQ(session.client.Describe(), 0);
  EXPECT_STREQ(session.client.GetDescriptionText(), "");
}

struct FailureCase {
  const char* name;
  ScriptStep step;
  const char* error;
};

std::vector<FailureCase> FailureCases() {
  // Each case is one scripted reaction to DESCRIBE plus the exact error expected. Control bytes in
  // a reason phrase show as '?'. A close after a partial reply gives the same message as a close
  // with no reply. "0.3 s" matches the timeout FailWithWords passes. A header block that never
  // ends and a Content-Length of 5000 both exceed the 4095-byte reply limit.
  return {
      {"NotFound", Reply("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n"), "RTSP 404 Not Found on DESCRIBE"},
      {"ServerError", Reply("RTSP/1.0 500 Internal Server Error\r\nCSeq: 1\r\n\r\n"),
       "RTSP 500 Internal Server Error on DESCRIBE"},
      {"ReasonWithControlBytes", Reply("RTSP/1.0 503 Busy\x01\x7f\r\n\r\n"), "RTSP 503 Busy?? on DESCRIBE"},
      {"Closed", CloseConnection(), "connection closed by the server on DESCRIBE"},
      {"ClosedMidReply", ScriptStep{{{corvane::test::ScriptAction::Kind::kWrite, "RTSP/1.0 200 OK\r\nCS", 0},
                                     {corvane::test::ScriptAction::Kind::kClose, "", 0}}},
       "connection closed by the server on DESCRIBE"},
      {"Silent", NoReply(), "no answer within 0.3 s on DESCRIBE"},
      {"FillsTheBuffer", Reply("RTSP/1.0 200 OK\r\nX: " + std::string(5000, 'x')),
       "RTSP reply longer than 4095 bytes on DESCRIBE"},
      {"BodyLargerThanTheBuffer", Reply("RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nv=0"),
       "RTSP reply longer than 4095 bytes on DESCRIBE"},
      {"BadContentLength", Reply("RTSP/1.0 200 OK\r\nContent-Length: ten\r\n\r\n"),
       "RTSP reply with bad Content-length header on DESCRIBE"},
      {"BadSession", Reply("RTSP/1.0 200 OK\r\nSession: \r\n\r\n"), "RTSP reply with empty Session header on DESCRIBE"},
  };
}

class RtspClientFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RtspClientFailures, FailWithWords) {
  // The case's step becomes a one-step script, and the 300 ms timeout keeps the Silent case short.
  Session session({GetParam().step}, std::chrono::milliseconds(300));
  EXPECT_EQ(session.client.Describe(), -1);
  EXPECT_EQ(session.client.LastError(), GetParam().error);
  EXPECT_EQ(session.client.GetSessionId(), "");  // nothing of a failed reply is kept
  EXPECT_STREQ(session.client.GetDescriptionText(), "");
}

INSTANTIATE_TEST_SUITE_P(RtspClient, RtspClientFailures, testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspClientRead, RefusedSetupMarksTheMedia) {
  // A refused SETUP clears setupOk even though it was set before the call.
  Session session({Reply("RTSP/1.0 461 Unsupported Transport\r\nCSeq: 1\r\n\r\n")});
  SDP_MEDIA_INFO media;
  media.controlUrl = "rtsp://cam/v";
  media.setupOk = 1;
  EXPECT_EQ(session.client.Setup(&media, 8000), -1);
  EXPECT_EQ(media.setupOk, 0);
  EXPECT_EQ(session.client.LastError(), "RTSP 461 Unsupported Transport on SETUP");
}

TEST(RtspClientRead, MalformedTransportLeavesTheMediaUntouched) {
  // Everything in this reply is valid except the ssrc, yet the whole reply is refused: neither the
  // media port nor the session id takes a value from it.
  Session session({Reply(Ok(1, "Session: 5\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;ssrc=nothex\r\n"))});
  SDP_MEDIA_INFO media;
  media.controlUrl = "rtsp://cam/v";
  media.port = 1234;
  EXPECT_EQ(session.client.Setup(&media, 8000), -1);
  EXPECT_EQ(media.port, 1234u);
  EXPECT_EQ(media.ssrc, 0u);
  EXPECT_EQ(session.client.GetSessionId(), "");
  EXPECT_EQ(session.client.LastError(), "RTSP reply with bad ssrc in Transport header on SETUP");
}

// ---------------------------------------------------------------------------------------------
// Keep-alive interval from the session timeout

TEST(RtspClientKeepAlive, PassesFollowTheSessionTimeout) {
  // Each pair is a Session parameter and the expected passes. The values follow the timeout minus
  // 5, held between 1 and 32. So 36 gives 31, 30 gives 25 and 20 gives 15, while 6, 5 and 0 give
  // 1. 37, 60 and a missing timeout give 32.
  const std::pair<const char*, int> cases[] = {
      {"", 32}, {";timeout=60", 32}, {";timeout=37", 32}, {";timeout=36", 31},
      {";timeout=30", 25}, {";timeout=20", 15}, {";timeout=6", 1}, {";timeout=5", 1}, {";timeout=0", 1},
  };
  for (const auto& [parameter, passes] : cases) {
    // ParseResponse is called directly on a client with no socket, since only reply parsing is
    // under test here.
    CRTSPClient client(-1, "cam", 554);
    const std::string reply = Ok(1, std::string("Session: 1") + parameter + "\r\n");
    ASSERT_EQ(client.ParseResponse(reply.data(), reply.size(), nullptr), 0);
    EXPECT_EQ(client.KeepAlivePasses(), passes) << parameter;
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP tunnel

// The GET's reply is an HTTP reply whose body is the tunnel itself: its Content-Length, large
// or small, says nothing about where the reply ends.
struct TunnelReplyCase {
  const char* name;
  const char* reply;
};

// Content-Length is missing, large, the int maximum or small, and one reply uses bare LF line
// ends. In every case OpenTunnelGet has to stop at the blank line.
const TunnelReplyCase kTunnelReplies[] = {
    {"NoContentLength", "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"},
    {"LargeContentLength",
     "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n"},
    {"HugeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n"},
    {"SmallContentLength", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n"},
    {"LfOnly", "HTTP/1.0 200 OK\nContent-Length: 32767\n\n"},
};

class RtspClientTunnelReply : public testing::TestWithParam<TunnelReplyCase> {};

TEST_P(RtspClientTunnelReply, EndsWithItsHeaders) {
  ScriptedRtspServer server({Reply(GetParam().reply)});
  const int get = server.Connect();
  CRTSPClient client(get, "cam/live", 8554);
  // The one-second bound shows the client did not wait for the body bytes that Content-Length
  // announces.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.OpenTunnelGet(), 0) << client.LastError();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

INSTANTIATE_TEST_SUITE_P(RtspClient, RtspClientTunnelReply, testing::ValuesIn(kTunnelReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspClientTunnel, RequestsGoBase64OverThePost) {
  // There are five replies for six requests, because the POST gets none. The RTSP replies begin at
  // CSeq 2.
  ScriptedRtspServer server({Reply("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"),
                             Reply(Ok(2, "", kSdp)), Reply(Ok(3)),
                             Reply(Ok(4, "Session: t1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
                             Reply(Ok(5, "Session: t1\r\n"))});
  const int get = server.Connect();
  // The connection order fixes the indexes Received uses: 0 for the GET, 1 for the POST.
  const int post = server.Connect();
  CRTSPClient client(get, "cam/live", 8554);
  ASSERT_EQ(client.SetCredentials("admin", "1234"), 0);
  ASSERT_EQ(client.OpenTunnelGet(), 0);
  ASSERT_EQ(client.OpenTunnelPost(post), 0);
  // Opening the POST side puts the client in tunnelled mode, which also makes it interleaved.
  EXPECT_TRUE(client.IsTunnelled());
  EXPECT_TRUE(client.IsInterleaved());
  ASSERT_EQ(client.Describe(), 0);
  ASSERT_EQ(client.Options(), 0);
  client.GetDescription().ParseSdp(client.GetDescriptionText());
  ASSERT_EQ(client.Setup(client.GetDescription().Media(0), 0), 0);
  ASSERT_EQ(client.Play(), 0);
  ASSERT_TRUE(server.WaitForRequests(6));

  const std::string cookie = client.GetSessionCookie();
  ASSERT_EQ(cookie.size(), kTunnelCookieLength);
  EXPECT_EQ(cookie.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  // Both HTTP requests carry the Basic credentials and the same cookie. The POST announces a fixed
  // Content-Length of 32767.
  EXPECT_EQ(requests[0].text, "GET /live HTTP/1.0\r\nAuthorization: Basic YWRtaW46MTIzNA==\r\nUser-Agent: rer-arodov\r\n"
                              "x-sessioncookie: " + cookie + "\r\nAccept: application/x-rtsp-tunnelled\r\n"
                              "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
  EXPECT_EQ(requests[1].text, "POST /live HTTP/1.0\r\nAuthorization: Basic YWRtaW46MTIzNA==\r\nUser-Agent: rer-arodov\r\n"
                              "x-sessioncookie: " + cookie + "\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                              "Pragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: 32767\r\n"
                              "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n");
  // The GET counted as a request, the POST did not: DESCRIBE carries CSeq 2.
  EXPECT_TRUE(requests[2].tunnelled);
  EXPECT_EQ(requests[2].text, DescribeText(2, "Authorization: Basic YWRtaW46MTIzNA==\r\n"));
  EXPECT_NE(requests[3].text.find("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n"), std::string::npos);
  EXPECT_NE(requests[4].text.find("CSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos);
  EXPECT_NE(requests[5].text.find("PLAY rtsp://cam:8554/live RTSP/1.0\r\nCSeq: 5\r\nSession: t1\r\n"), std::string::npos);

  // On the wire of the POST connection the requests are plain base64 after the POST head.
  const std::string raw = server.Received(1);
  // Cutting off the POST head leaves the base64 stream of all the RTSP requests, which must begin
  // with the encoded DESCRIBE.
  const std::string encoded = raw.substr(requests[1].text.size());
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(encoded.substr(0, Base64Encode(requests[2].text).size()), Base64Encode(requests[2].text));
  EXPECT_EQ(server.Received(0), requests[0].text);  // nothing else went on the GET connection

  // The PLAY reply arrives on the GET connection, in the stream the receive path parses.
  char buffer[512];
  const ssize_t n = recv(get, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(client.ParseResponse(buffer, static_cast<std::size_t>(n), nullptr), 0);
  close(get);
  close(post);
}

TEST(RtspClientTunnel, RefusedGetFails) {
  // The tunnel GET is judged by its HTTP status line, so the error names HTTP and GET rather than
  // RTSP and a method.
  Session session({Reply("HTTP/1.0 404 Not Found\r\n\r\n")});
  EXPECT_EQ(session.client.OpenTunnelGet(), -1);
  EXPECT_EQ(session.client.LastError(), "HTTP 404 Not Found on GET");
}

// ---------------------------------------------------------------------------------------------
// After PLAY: asynchronous keep-alives and replies on other threads

TEST(RtspClientAsync, FailedSendMarksBroken) {
  // With async send on and no sender, Options returns -1 and marks the client broken. Once a
  // sender exists, Options returns 0 even when the send is refused, but the state stays
  // RTSP_BROKEN and LastError names the failure. An accepted send moves the state to RTSP_OPTIONS.
  CRTSPClient client(-1, "cam", 554);
  RecordingSender sender;
  sender.accept = false;
  client.SetAsyncSend(1);
  EXPECT_EQ(client.Options(), -1);  // no sender yet
  EXPECT_EQ(client.GetState(), RTSP_BROKEN);
  client.SetAsyncSender(&sender);
  EXPECT_EQ(client.Options(), 0);
  EXPECT_EQ(client.GetState(), RTSP_BROKEN);
  EXPECT_EQ(client.LastError(), "asynchronous send of OPTIONS failed");
  sender.accept = true;
  EXPECT_EQ(client.Options(), 0);
  EXPECT_EQ(client.GetState(), RTSP_OPTIONS);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_NE(sender.sent[0], sender.sent[1]);  // each keep-alive has its own CSeq
}

TEST(RtspClientAsync, KeepAlivesWhileRepliesAreParsed) {
  // Options on one thread and ParseResponse plus SetState on the other share one client. Every
  // keep-alive must reach the sender whole. 500 keep-alives starting from CSeq 1 leave the next
  // number at 501, so the replies parsed meanwhile use up no numbers.
  CRTSPClient client(-1, "cam", 554);
  RecordingSender sender;
  client.SetAsyncSender(&sender);
  client.SetAsyncSend(1);
  std::thread supervision([&] {
    for (int i = 0; i < 500; ++i) client.Options();
  });
  for (int i = 0; i < 500; ++i) {
    // The reply's CSeq i need not match any request, and the session id cycles through seven
    // values while keep-alives are being built.
    const std::string reply = Ok(i, "Session: id" + std::to_string(i % 7) + ";timeout=20\r\n");
    EXPECT_EQ(client.ParseResponse(reply.data(), reply.size(), nullptr), 0);
    client.SetState(RTSP_IDLE);
  }
  supervision.join();
  // sent is read without the lock only after join, once the other thread has finished.
  ASSERT_EQ(sender.sent.size(), 500u);
  for (const auto& text : sender.sent) {
    EXPECT_EQ(text.rfind("OPTIONS * RTSP/1.0\r\nCSeq: ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
  }
  EXPECT_EQ(client.GetCSeq(), 501u);
}


// ---------------------------------------------------------------------------------------------
// The scripted server itself: held-back bytes and raw bytes on demand (interleaved frames).

TEST(RtspFixture, GateHoldsTheRestAndRawBytesGoOut) {
  // The step answers the first request with a reply, then holds the 6-byte frame behind gate 7
  // until OpenGate(7).
  ScriptedRtspServer server({corvane::test::ReplyThenAfterGate("RTSP/1.0 200 OK\r\n\r\n", 7,
                                                                      std::string("$\x01\x00\x02xy", 6))});
  const int fd = server.Connect();
  ASSERT_GE(fd, 0);
  const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string got(19, '\0');
  // MSG_WAITALL makes recv wait for exactly the reply's 19 bytes.
  ASSERT_EQ(recv(fd, got.data(), got.size(), MSG_WAITALL), 19);
  EXPECT_EQ(got, "RTSP/1.0 200 OK\r\n\r\n");
  server.OpenGate(7);
  std::string frame(6, '\0');
  ASSERT_EQ(recv(fd, frame.data(), frame.size(), MSG_WAITALL), 6);
  EXPECT_EQ(frame, std::string("$\x01\x00\x02xy", 6));
  // SendRaw writes bytes on connection 0 outside any script step, the way an interleaved frame
  // would arrive.
  ASSERT_TRUE(server.SendRaw(0, std::string("$\x00\x00\x01z", 5)));
  ASSERT_EQ(recv(fd, frame.data(), 5, MSG_WAITALL), 5);
  EXPECT_EQ(frame.substr(0, 5), std::string("$\x00\x00\x01z", 5));
  // Only the client's request is recorded, not what the server sent.
  EXPECT_EQ(server.Received(0), request);
  close(fd);
}

}  // namespace
