// SDP description of a DESCRIBE reply: media lines, control URLs, payload kinds, connection
// addresses, device texts and the limits on what a description may create.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdp/sdp.h"

namespace {

using namespace std::string_literals;

// Parse sets the base URL before parsing because relative control values are joined to it. A
// non-zero ParseSdp result fails the current test without stopping it, and the description is
// returned either way so the caller's checks still run.
std::unique_ptr<CSessionDescription> Parse(const std::string& text,
                                           const std::string& base = "rtsp://10.0.0.5:554/live") {
  auto sdp = std::make_unique<CSessionDescription>();
  sdp->SetBaseUrl(base);
  EXPECT_EQ(sdp->ParseSdp(text), 0);
  return sdp;
}

// A description as a typical camera sends it: session control "*", H.264 video and G.711 audio
// with relative track controls.
const char kCameraSdp[] =
    "v=0\r\n"
    "o=- 1109162014219182 0 IN IP4 0.0.0.0\r\n"
    "s=Media Presentation\r\n"
    "e=NONE\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "a=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=control:trackID=1\r\n"
    "a=fmtp:96 profile-level-id=420029; packetization-mode=1\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "a=control:trackID=2\r\n";

// rtpmap and control lines are taken out of the attribute lists, while fmtp and range stay in
// them. The two media show one payload kind taken from an rtpmap name and one taken from a static
// payload type.
TEST(Sdp, TypicalCameraDescription) {
  const auto sdp = Parse(kCameraSdp);
  EXPECT_EQ(sdp->Session().name, "Media Presentation");
  EXPECT_STREQ(sdp->Session().connectionAddress, "0.0.0.0");
  // "a=control:*" leaves the session URL empty, so the track controls below are joined to the base
  // URL instead.
  EXPECT_EQ(sdp->Session().controlUrl, "");
  EXPECT_EQ(sdp->Session().attributes, std::vector<std::string>{"range:npt=now-"});
  ASSERT_EQ(sdp->MediaCount(), 2u);

  const SDP_MEDIA_INFO& video = *sdp->Media(0);
  EXPECT_STREQ(video.mediaName, "video");
  EXPECT_STREQ(video.transport, "RTP/AVP");
  // The "0" of "m=video 0" is kept as read; nothing here replaces it with a server port.
  EXPECT_EQ(video.port, 0u);
  EXPECT_EQ(video.payloadTypes, std::vector<std::uint16_t>{96});
  EXPECT_EQ(video.payloadKind, LIVE_CODEC_H264);
  EXPECT_EQ(video.clockRate, 90000);
  EXPECT_STREQ(video.encodingName, "H264");
  EXPECT_EQ(video.controlUrl, "rtsp://10.0.0.5:554/live/trackID=1");
  // The rtpmap line is stored apart from the other attributes, so the attribute list below holds
  // only the fmtp text.
  EXPECT_EQ(video.rtpmapLines, std::vector<std::string>{"rtpmap:96 H264/90000"});
  EXPECT_EQ(video.attributes,
            std::vector<std::string>{"fmtp:96 profile-level-id=420029; packetization-mode=1"});
  // The media has no c= line of its own, so it carries a copy of the session's address.
  EXPECT_STREQ(video.connectionAddress, "0.0.0.0");
  EXPECT_EQ(video.ssrc, 0u);

  const SDP_MEDIA_INFO& audio = *sdp->Media(1);
  EXPECT_STREQ(audio.mediaName, "audio");
  // The audio media has no rtpmap at all, so its kind comes from static payload type 0 alone.
  EXPECT_EQ(audio.payloadKind, LIVE_CODEC_PCMU);
  EXPECT_EQ(audio.controlUrl, "rtsp://10.0.0.5:554/live/trackID=2");

  // FindMedia maps a payload type number to the media whose m= line listed it. Type 97 is listed
  // nowhere, so it gives null, and Media gives null for an index at or past MediaCount.
  EXPECT_EQ(sdp->FindMedia(96), &video);
  EXPECT_EQ(sdp->FindMedia(0), &audio);
  EXPECT_EQ(sdp->FindMedia(97), nullptr);
  EXPECT_EQ(sdp->Media(2), nullptr);
}

TEST(Sdp, MediaControlUrls) {
  struct Case {
    const char* name;
    const char* base;
    const char* sessionLines;  // lines before the m= line
    const char* mediaControl;  // value of the media's control attribute, or null for none
    const char* expected;
  };
  const Case cases[] = {
      {"LetterValueJoinsBaseUrl", "rtsp://10.0.0.5:554/live", "", "trackID=1",
       "rtsp://10.0.0.5:554/live/trackID=1"},
      {"LetterValueIgnoresSessionUrl", "rtsp://10.0.0.5/live", "a=control:rtsp://other/x\r\n",
       "trackID=1", "rtsp://10.0.0.5/live/trackID=1"},
      {"LetterValueOnBaseEndingInSlash", "rtsp://cam/live/", "", "trackID=1",
       "rtsp://cam/live/trackID=1"},
      {"SlashValueOnSessionUrlWithSlash", "rtsp://base/", "a=control:rtsp://cam/stream/\r\n",
       "/track2", "rtsp://cam/stream/track2"},
      {"SlashValueOnSessionUrlWithoutSlash", "rtsp://base/", "a=control:rtsp://cam/stream\r\n",
       "/track2", "rtsp://cam/stream/track2"},
      {"OtherValueGetsOneSlash", "rtsp://base/", "a=control:rtsp://cam/stream\r\n", "?ch=2",
       "rtsp://cam/stream/?ch=2"},
      {"SlashValueWithoutSessionUrlJoinsBase", "rtsp://cam/live", "", "/track2",
       "rtsp://cam/live/track2"},
      {"SlashValueAfterStarSessionJoinsBase", "rtsp://cam/live/", "a=control:*\r\n", "/track2",
       "rtsp://cam/live/track2"},
      {"AbsoluteValueUnchanged", "rtsp://base", "", "rtsp://cam/stream/track1",
       "rtsp://cam/stream/track1"},
      {"AbsoluteValueInCapitalsUnchanged", "rtsp://base", "", "RTSP://cam/track1",
       "RTSP://cam/track1"},
      {"DigitValueUnchanged", "rtsp://base", "", "1", "1"},
      {"StarValueIsSessionUrl", "rtsp://base", "a=control:rtsp://cam/s\r\n", "*",
       "rtsp://cam/s"},
      {"StarValueWithoutSessionUrlIsBase", "rtsp://cam/live", "", "*", "rtsp://cam/live"},
      {"NoMediaControlKeepsSessionUrl", "rtsp://base", "a=control:rtsp://cam/s\r\n", nullptr,
       "rtsp://cam/s"},
  };
  for (const Case& c : cases) {
    // Each row builds the smallest description it needs: a version line, the row's session lines,
    // one video media and, when given, its control line.
    std::string text = std::string("v=0\r\n") + c.sessionLines + "m=video 0 RTP/AVP 96\r\n";
    if (c.mediaControl != nullptr) {
      text += std::string("a=control:") + c.mediaControl + "\r\n";
    }
    const auto sdp = Parse(text, c.base);
    ASSERT_EQ(sdp->MediaCount(), 1u) << c.name;
    // The row name is streamed into every failure so a failing row can be told apart inside the
    // loop.
    EXPECT_EQ(sdp->Media(0)->controlUrl, c.expected) << c.name;
  }
  // The line type letter is matched with case, so "A=" is skipped and the URL stays empty. The
  // attribute name after "a=" is matched without case, so "CONTROL" still resolves against the
  // base.
  const auto capitals = Parse("m=video 0 RTP/AVP 96\r\nA=CONTROL:trackID=3\r\n", "rtsp://cam/x");
  EXPECT_EQ(capitals->Media(0)->controlUrl, "");  // "A=" is not an attribute line
  const auto named = Parse("m=video 0 RTP/AVP 96\r\na=CONTROL:trackID=3\r\n", "rtsp://cam/x");
  EXPECT_EQ(named->Media(0)->controlUrl, "rtsp://cam/x/trackID=3");
}

// A session value starting with "*", even "*x", leaves the session URL empty, as does an empty
// value. A relative value is stored as written, not joined to the base.
TEST(Sdp, SessionControlUrl) {
  struct Case {
    const char* name;
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"Absolute", "a=control:rtsp://cam/stream/", "rtsp://cam/stream/"},
      {"StarLeavesEmpty", "a=control:*", ""},
      {"StarPrefixLeavesEmpty", "a=control:*x", ""},
      {"Empty", "a=control:", ""},
      {"Relative", "a=control:stream", "stream"},
  };
  for (const Case& c : cases) {
    const auto sdp = Parse(std::string("v=0\r\n") + c.line + "\r\n");
    EXPECT_EQ(sdp->Session().controlUrl, c.expected) << c.name;
  }
}

// In these rows, encoding names are matched with case: "h264" stores the name but sets no kind.
// Static types 0, 8 and 26 give a kind with no rtpmap, while the clock rate stays 0. An unknown
// name keeps the static kind. A name without "/rate" leaves the rate at 0. With two rtpmap lines
// the later one decides. Only L16 and L8 set pcmBits, to 16 and 8.
TEST(Sdp, PayloadKinds) {
  struct Case {
    const char* name;
    const char* media;  // m= line and attributes
    std::optional<LIVE_CODEC> kind;
    int clockRate;
    int pcmBits;
    const char* encodingName;
  };
  const Case cases[] = {
      {"H264", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000", LIVE_CODEC_H264, 90000, 0, "H264"},
      {"Mpeg4", "m=video 0 RTP/AVP 96\na=rtpmap:96 MP4V-ES/90000", LIVE_CODEC_MPEG4, 90000, 0,
       "MP4V-ES"},
      {"JpegByName", "m=video 0 RTP/AVP 96\na=rtpmap:96 JPEG/90000", LIVE_CODEC_JPEG, 90000, 0,
       "JPEG"},
      {"L16WithChannels", "m=audio 0 RTP/AVP 97\na=rtpmap:97 L16/8000/1", LIVE_CODEC_PCM, 8000, 16,
       "L16"},
      {"L8", "m=audio 0 RTP/AVP 97\na=rtpmap:97 L8/11025", LIVE_CODEC_PCM, 11025, 8, "L8"},
      {"PcmuByName", "m=audio 0 RTP/AVP 97\na=rtpmap:97 PCMU/8000", LIVE_CODEC_PCMU, 8000, 0,
       "PCMU"},
      {"PcmaByName", "m=audio 0 RTP/AVP 97\na=rtpmap:97 PCMA/8000", LIVE_CODEC_PCMA, 8000, 0,
       "PCMA"},
      {"StaticPcmuWithoutRtpmap", "m=audio 0 RTP/AVP 0", LIVE_CODEC_PCMU, 0, 0, ""},
      {"StaticPcmaWithoutRtpmap", "m=audio 0 RTP/AVP 8", LIVE_CODEC_PCMA, 0, 0, ""},
      {"StaticJpegWithoutRtpmap", "m=video 0 RTP/AVP 26", LIVE_CODEC_JPEG, 0, 0, ""},
      {"LowerCaseNameLeavesKind", "m=video 0 RTP/AVP 96\na=rtpmap:96 h264/90000", std::nullopt,
       90000, 0, "h264"},
      {"UnknownNameKeepsStaticKind", "m=audio 0 RTP/AVP 0\na=rtpmap:0 G726-32/8000",
       LIVE_CODEC_PCMU, 8000, 0, "G726-32"},
      {"NameWithoutClockRate", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264", LIVE_CODEC_H264, 0, 0,
       "H264"},
      {"LastRtpmapDecides",
       "m=video 0 RTP/AVP 96 97\na=rtpmap:96 H264/90000\na=rtpmap:97 MP4V-ES/30000",
       LIVE_CODEC_MPEG4, 30000, 0, "MP4V-ES"},
      {"NoFormats", "m=application 0 RTP/AVP", std::nullopt, 0, 0, ""},
      {"FormatThatIsNoNumber", "m=application 9 TCP/BFCP *", std::nullopt, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // These texts use bare "\n" throughout, so each row also checks that LF alone separates lines.
    const auto sdp = Parse(std::string("v=0\n") + c.media + "\n");
    ASSERT_EQ(sdp->MediaCount(), 1u) << c.name;
    const SDP_MEDIA_INFO& media = *sdp->Media(0);
    // payloadKind is optional; nullopt means no kind could be derived from the rtpmap name or the
    // static type.
    EXPECT_EQ(media.payloadKind, c.kind) << c.name;
    EXPECT_EQ(media.clockRate, c.clockRate) << c.name;
    EXPECT_EQ(media.pcmBits, c.pcmBits) << c.name;
    EXPECT_STREQ(media.encodingName, c.encodingName) << c.name;
  }
}

// When a type is listed by two m= lines, the map keeps the first line's media. Type 98 appears
// first on the second line, so it maps there. The third line maps 127 and 200, while 128, which no
// line lists, stays unmapped.
TEST(Sdp, PayloadMap) {
  const auto sdp = Parse(
      "m=video 0 RTP/AVP 96 97\r\n"
      "a=rtpmap:96 H264/90000\r\n"
      "a=rtpmap:97 H264/90000\r\n"
      "m=video 0 RTP/AVP 97 98\r\n"
      "a=rtpmap:97 MP4V-ES/90000\r\n"
      "m=application 0 RTP/AVP 127 200 98\r\n");
  ASSERT_EQ(sdp->MediaCount(), 3u);
  // Both types of one line map to its media; a type listed again stays with the first line.
  EXPECT_EQ(sdp->FindMedia(96), sdp->Media(0));
  EXPECT_EQ(sdp->FindMedia(97), sdp->Media(0));
  EXPECT_EQ(sdp->FindMedia(98), sdp->Media(1));
  // Both rtpmap lines are stored on the first media even though both name the same encoding.
  EXPECT_EQ(sdp->Media(0)->rtpmapLines.size(), 2u);
  // The second media still lists 97 in its own payloadTypes; only the map lookup favours the
  // earlier media.
  EXPECT_EQ(sdp->Media(1)->payloadTypes, (std::vector<std::uint16_t>{97, 98}));
  EXPECT_EQ(sdp->FindMedia(99), nullptr);
  // The highest type an RTP header carries, and numbers past it, which no packet can name but
  // the description still maps.
  EXPECT_EQ(sdp->FindMedia(127), sdp->Media(2));
  EXPECT_EQ(sdp->FindMedia(200), sdp->Media(2));
  EXPECT_EQ(sdp->FindMedia(128), nullptr);
}

// m= words are split on any run of spaces and tabs. "port/n" sets portCount, which is 1 otherwise.
// Formats that are not numbers are skipped. Numbers too large for a field saturate at its maximum:
// 32 bits for the port, 16 for a type. The LongWordsCut row shows the media name kept to 11
// characters and the transport to 19. An empty "m=" still creates a media.
TEST(Sdp, MediaLineWords) {
  struct Case {
    const char* name;
    const char* line;
    const char* mediaName;
    std::uint32_t port;
    int portCount;
    const char* transport;
    std::vector<std::uint16_t> payloadTypes;
  };
  const Case cases[] = {
      {"Plain", "m=video 5000 RTP/AVP 96", "video", 5000, 1, "RTP/AVP", {96}},
      {"PortCount", "m=video 5000/2 RTP/AVP 96", "video", 5000, 2, "RTP/AVP", {96}},
      {"ExtraWhitespace", "m=audio  \t 7000   RTP/AVP  0   8  ", "audio", 7000, 1, "RTP/AVP",
       {0, 8}},
      {"NameOnly", "m=video", "video", 0, 1, "", {}},
      {"Empty", "m=", "", 0, 1, "", {}},
      {"NonNumericFormatSkipped", "m=video 0 RTP/AVP x96 97", "video", 0, 1, "RTP/AVP", {97}},
      {"HugeNumbersSaturate", "m=video 99999999999 RTP/AVP 4294967296", "video", 0xFFFFFFFF, 1,
       "RTP/AVP", {0xFFFF}},
      {"LongWordsCut", "m=applicationxyzabc 0 RTP/AVP/TCP/EXTENDED/X 96", "application", 0, 1,
       "RTP/AVP/TCP/EXTENDE", {96}},
  };
  for (const Case& c : cases) {
    const auto sdp = Parse(std::string(c.line) + "\r\n");
    ASSERT_EQ(sdp->MediaCount(), 1u) << c.name;
    const SDP_MEDIA_INFO& media = *sdp->Media(0);
    EXPECT_STREQ(media.mediaName, c.mediaName) << c.name;
    EXPECT_EQ(media.port, c.port) << c.name;
    EXPECT_EQ(media.portCount, c.portCount) << c.name;
    EXPECT_STREQ(media.transport, c.transport) << c.name;
    EXPECT_EQ(media.payloadTypes, c.payloadTypes) << c.name;
  }
}

// The session c= line sets the default for every media. A c= line after an m= line replaces it on
// that media only. A "c=IN IP4" line with fewer than three words is ignored, so the third media
// keeps the session copy. "/ttl/count" fills TTL and address count, and the IPv6 address is cut to
// 15 characters.
TEST(Sdp, ConnectionAddresses) {
  const auto sdp = Parse(
      "c=IN IP4 239.1.2.3/8\r\n"
      "m=video 5000 RTP/AVP 96\r\n"
      "c=IN IP4 239.0.0.1/16/2\r\n"
      "m=audio 5002 RTP/AVP 0\r\n"
      "m=audio 5004 RTP/AVP 8\r\n"
      "c=IN IP4\r\n"
      "m=video 5006 RTP/AVP 26\r\n"
      "c=IN IP6 ff15:0000:0000:0000:0000:0000:0000:0101\r\n");
  struct Expected {
    const char* address;
    unsigned ttl;
    int count;
  };
  const Expected expected[] = {
      {"239.0.0.1", 16, 2},        // media-level line replaces the session's on that media only
      {"239.1.2.3", 8, 1},         // copied from the session
      {"239.1.2.3", 8, 1},         // a line of fewer than three words is no connection line
      {"ff15:0000:0000:", 1, 1},   // cut to 15 characters; no "/" gives TTL and count 1
  };
  ASSERT_EQ(sdp->MediaCount(), 4u);
  EXPECT_STREQ(sdp->Session().connectionAddress, "239.1.2.3");
  EXPECT_EQ(sdp->Session().ttl, 8u);
  EXPECT_EQ(sdp->Session().addressCount, 1);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(sdp->Media(i)->connectionAddress, expected[i].address) << i;
    EXPECT_EQ(sdp->Media(i)->ttl, expected[i].ttl) << i;
    EXPECT_EQ(sdp->Media(i)->addressCount, expected[i].count) << i;
  }
}

// Session texts come from "s=", the "current:" prefix of an i= line, a=tool and t=, and other
// attributes are kept without their "a=". An rtpmap seen before any m= line is dropped, not
// applied to a later media. The media-level i= lines with a capital letter or capitalised prefix
// leave Current at "Channel3".
TEST(Sdp, SessionTexts) {
  const auto sdp = Parse(
      "v=0\r\n"
      "s=Quad view\r\n"
      "i=current:Channel3\r\n"
      "t=3034423619 3042462419\r\n"
      "a=rtpmap:96 H264/90000\r\n"  // before any media: ignored
      "a=tool:ZELKOR kTM4CH\r\n"
      "a=x-session-attr\r\n"
      "m=video 0 RTP/AVP 96\r\n"
      "I=current:Quad\r\n"  // the type letter is matched with case
      "i=Current:Quad\r\n"  // and so is the prefix
      "a=x-media-attr:1\r\n");
  EXPECT_EQ(sdp->Session().name, "Quad view");
  EXPECT_EQ(sdp->Current(), "Channel3");
  EXPECT_EQ(sdp->Tool(), "ZELKOR kTM4CH");
  // Both values exceed the signed 32-bit range, so they must be read as unsigned to come back
  // whole.
  EXPECT_EQ(sdp->StartTime(), 3034423619u);
  EXPECT_EQ(sdp->StopTime(), 3042462419u);
  // The tool and the early rtpmap are not in the list; only the unknown attribute is.
  EXPECT_EQ(sdp->Session().attributes, std::vector<std::string>{"x-session-attr"});
  ASSERT_EQ(sdp->MediaCount(), 1u);
  EXPECT_EQ(sdp->Media(0)->payloadKind, std::nullopt);  // the early rtpmap did not reach it
  EXPECT_EQ(sdp->Media(0)->attributes, std::vector<std::string>{"x-media-attr:1"});
}

// A missing stop value gives 0, words that are not numbers give 0, and a line without "=" is not
// read as a time line.
TEST(Sdp, TimeLine) {
  struct Case {
    const char* name;
    const char* line;
    std::uint32_t start;
    std::uint32_t stop;
  };
  const Case cases[] = {
      {"Zeros", "t=0 0", 0, 0},
      {"StartOnly", "t=12", 12, 0},
      {"NotNumbers", "t=now later", 0, 0},
      {"MissingEquals", "t 5 6", 0, 0},
      {"Absent", "v=0", 0, 0},
  };
  for (const Case& c : cases) {
    const auto sdp = Parse(std::string(c.line) + "\n");
    EXPECT_EQ(sdp->StartTime(), c.start) << c.name;
    EXPECT_EQ(sdp->StopTime(), c.stop) << c.name;
  }
}

// The tool attribute name is matched without case and is honoured inside a media too. There it
// sets the description's Tool and is not stored among the media attributes.
TEST(Sdp, ToolAtMediaLevelIsTheDescriptionsTool) {
  const auto sdp = Parse("m=video 0 RTP/AVP 96\na=TOOL:encoder 2.1\n");
  EXPECT_EQ(sdp->Tool(), "encoder 2.1");
  EXPECT_TRUE(sdp->Media(0)->attributes.empty());
}

// Every row must parse the same way: CR LF, LF alone, CR alone, blank lines, no final line end,
// and text cut by a zero byte. The ""s suffix keeps the zero byte and the audio line inside the
// std::string, so it is the parser that must stop at the zero byte for one media to remain.
TEST(Sdp, LineEndings) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"CrLf", "s=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"},
      {"LfOnly", "s=x\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n"},
      {"CrOnly", "s=x\rm=video 0 RTP/AVP 96\ra=rtpmap:96 H264/90000\r"},
      {"BlankLines", "\r\n\r\ns=x\r\n\r\n\nm=video 0 RTP/AVP 96\n\n\na=rtpmap:96 H264/90000"},
      {"NoFinalLineEnd", "s=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000"},
      {"TextAfterZeroByteIgnored",
       "s=x\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n\0m=audio 0 RTP/AVP 0\n"s},
  };
  for (const Case& c : cases) {
    const auto sdp = Parse(c.text);
    EXPECT_EQ(sdp->Session().name, "x") << c.name;
    ASSERT_EQ(sdp->MediaCount(), 1u) << c.name;
    EXPECT_EQ(sdp->Media(0)->payloadKind, LIVE_CODEC_H264) << c.name;
    EXPECT_EQ(sdp->Media(0)->clockRate, 90000) << c.name;
  }
}

// Each text must still make ParseSdp return 0, as Parse checks. At most one media may appear, from
// the bare "m=" line. Each literal is copied into a std::string for Parse.
TEST(Sdp, DegenerateTexts) {
  for (const std::string text : {"", "\r\n", "m", "a", "c", "i", "t", "s", "a=", "c=IN",
                                 "m=\na=rtpmap:\na=control:\nc=\n", "=\n==\n"}) {
    const auto sdp = Parse(text);
    EXPECT_LE(sdp->MediaCount(), 1u) << text;
  }
}

// A second ParseSdp clears every session field, text, time, control URL, media and payload-map
// entry from the first. Types 96 and 26 are no longer found, and only the base URL survives.
TEST(Sdp, ParseDiscardsThePreviousDescription) {
  CSessionDescription sdp;
  sdp.SetBaseUrl("rtsp://cam/a");
  sdp.ParseSdp(
      "s=first\r\ni=current:Quad\r\na=tool:T\r\nt=1 2\r\na=control:rtsp://cam/a/\r\n"
      "m=video 0 RTP/AVP 96 26\r\na=x\r\n");
  sdp.ParseSdp("m=audio 0 RTP/AVP 0\r\n");
  EXPECT_EQ(sdp.BaseUrl(), "rtsp://cam/a");  // set by the RTSP client, kept across parses
  EXPECT_EQ(sdp.Session().name, "");
  EXPECT_EQ(sdp.Session().controlUrl, "");
  EXPECT_EQ(sdp.Current(), "");
  EXPECT_EQ(sdp.Tool(), "");
  EXPECT_EQ(sdp.StartTime(), 0u);
  ASSERT_EQ(sdp.MediaCount(), 1u);
  EXPECT_STREQ(sdp.Media(0)->mediaName, "audio");
  EXPECT_EQ(sdp.FindMedia(96), nullptr);
  EXPECT_EQ(sdp.FindMedia(26), nullptr);
  EXPECT_EQ(sdp.FindMedia(0), sdp.Media(0));
}

// Each expected size subtracts the prefix its line loses: "s=" for the name, "a=" for the stored
// rtpmap text, and the ten characters of "a=control:" for the absolute control value. The encoding
// name is further cut to 31 characters.
TEST(Sdp, LongLinesAreCut) {
  const std::string longValue(2000, 'x');
  const auto sdp = Parse("s=" + longValue + "\r\nm=video 0 RTP/AVP 96\r\na=control:rtsp://" +
                         longValue + "\r\na=rtpmap:96 " + longValue + "/90000\r\n");
  // A line keeps its first 1023 characters; the rest of it is skipped, not read as a new line.
  EXPECT_EQ(sdp->Session().name.size(), CSessionDescription::kMaxLineLength - 2);
  ASSERT_EQ(sdp->MediaCount(), 1u);
  EXPECT_EQ(sdp->Media(0)->controlUrl.size(), CSessionDescription::kMaxLineLength - 10);
  EXPECT_EQ(std::string(sdp->Media(0)->encodingName), std::string(31, 'x'));
  EXPECT_EQ(sdp->Media(0)->clockRate, 0);  // its "/90000" was past the cut
  EXPECT_EQ(sdp->Media(0)->rtpmapLines.at(0).size(), CSessionDescription::kMaxLineLength - 2);
}

// Only kMaxMedia media are kept. An m= line past the limit is dropped together with every line
// that follows it, so its control, c= and attribute lines are lost and its type 200 is not mapped.
TEST(Sdp, MediaAndAttributeLimits) {
  std::string text;
  for (std::size_t i = 0; i < CSessionDescription::kMaxMedia; ++i) {
    // Each media lists its own index as its payload type, so 200 cannot collide with a kept media.
    text += "m=video 0 RTP/AVP " + std::to_string(i) + "\r\n";
  }
  text += "m=audio 0 RTP/AVP 200\r\na=control:trackID=9\r\nc=IN IP4 1.2.3.4\r\na=extra\r\n";
  const auto sdp = Parse(text);
  ASSERT_EQ(sdp->MediaCount(), CSessionDescription::kMaxMedia);
  EXPECT_EQ(sdp->FindMedia(200), nullptr);
  // The lines of the media past the limit did not land on the last one kept.
  const SDP_MEDIA_INFO& last = *sdp->Media(CSessionDescription::kMaxMedia - 1);
  EXPECT_EQ(last.controlUrl, "");
  EXPECT_STREQ(last.connectionAddress, "");
  EXPECT_TRUE(last.attributes.empty());

  std::string many = "m=video 0 RTP/AVP 96\r\n";
  for (std::size_t i = 0; i < CSessionDescription::kMaxAttributes + 10; ++i) {
    // The alternating lines fill both caps. Lines past a cap are dropped, so the first
    // kMaxAttributes of each kind remain and back() is "x-" followed by kMaxAttributes - 1.
    many += "a=x-" + std::to_string(i) + "\r\na=rtpmap:96 H264/90000\r\n";
  }
  const auto limited = Parse(many);
  EXPECT_EQ(limited->Media(0)->attributes.size(), CSessionDescription::kMaxAttributes);
  EXPECT_EQ(limited->Media(0)->attributes.back(),
            "x-" + std::to_string(CSessionDescription::kMaxAttributes - 1));
  EXPECT_EQ(limited->Media(0)->rtpmapLines.size(), CSessionDescription::kMaxAttributes);
  EXPECT_EQ(limited->Media(0)->payloadKind, LIVE_CODEC_H264);
}

}  // namespace

namespace {

// Each row gives one media's attributes, the parameter name sought, and the expected value or
// nullopt when it must not be found.
struct FmtpCase {
  const char* name;
  std::vector<std::string> attributes;  // of one media, text after "a="
  const char* parameter;
  std::optional<std::string> value;
};

// The rows expect a parameter to match only as a whole name at the start or after ";" and optional
// spaces, followed by "=". Its value runs to ";" or the end with trailing space removed, so
// "config=00 " gives "00". A name without "=" is not found. Later fmtp lines are searched when
// earlier ones lack the name, and only attributes beginning "fmtp:" are searched.
const FmtpCase kFmtpCases[] = {
    {"FirstParameter", {"fmtp:96 config=000001B0;profile-level-id=1"}, "config", "000001B0"},
    {"LastParameter", {"fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0I,aM4="},
     "sprop-parameter-sets", "Z0I,aM4="},
    {"AfterSemicolonAndSpace", {"fmtp:96 profile-level-id=1; config=00 "}, "config", "00"},
    {"EmptyValue", {"fmtp:96 config=;a=1"}, "config", ""},
    // "config=" inside another parameter's name or value is not the parameter.
    {"InsideAnotherName", {"fmtp:96 xconfig=11;config=22"}, "config", "22"},
    {"InsideAnotherValue", {"fmtp:96 a=config=11"}, "config", std::nullopt},
    {"NameWithoutEquals", {"fmtp:96 config;a=1"}, "config", std::nullopt},
    {"SecondFmtpLine", {"fmtp:96 a=1", "fmtp:97 config=33"}, "config", "33"},
    {"NotAnFmtpAttribute", {"x-fmtp:96 config=44", "range:config=1"}, "config", std::nullopt},
    {"NoAttributes", {}, "config", std::nullopt},
};

class FmtpLookUp : public ::testing::TestWithParam<FmtpCase> {};

TEST_P(FmtpLookUp, FindsTheParameterByItsName) {
  const FmtpCase& c = GetParam();
  SDP_MEDIA_INFO media;
  media.attributes = c.attributes;
  // The found value is converted to std::string before comparison, so the check does not depend on
  // the exact type FmtpParameter returns.
  const auto value = FmtpParameter(media, c.parameter);
  ASSERT_EQ(value.has_value(), c.value.has_value());
  if (value) {
    EXPECT_EQ(std::string(*value), *c.value);
  }
}

// The name generator uses each row's name, so names must stay unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Sdp, FmtpLookUp, ::testing::ValuesIn(kFmtpCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// The description-wide lookup visits the media of the given kind in order and returns the first
// that has the parameter. The first H.264 media lacks sprop-parameter-sets, so the value comes
// from the third media. A kind with no such media, or a parameter held only by another kind, gives
// an empty result.
TEST(FmtpLookUp, TakesTheFirstMediaOfTheKindThatHasTheParameter) {
  const auto sdp = Parse(
      "v=0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
      "m=video 0 RTP/AVP 98\r\na=rtpmap:98 MP4V-ES/90000\r\na=fmtp:98 config=0A\r\n"
      "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 sprop-parameter-sets=Z0I\r\n");
  EXPECT_EQ(FmtpParameter(*sdp, LIVE_CODEC_H264, "sprop-parameter-sets"), "Z0I");
  EXPECT_EQ(FmtpParameter(*sdp, LIVE_CODEC_MPEG4, "config"), "0A");
  EXPECT_FALSE(FmtpParameter(*sdp, LIVE_CODEC_H264, "config"));  // MPEG-4's, not H.264's
  EXPECT_FALSE(FmtpParameter(*sdp, LIVE_CODEC_JPEG, "config"));
}
