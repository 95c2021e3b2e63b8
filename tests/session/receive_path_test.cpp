// Packets through the receive paths and the depacketisers: what is delivered, and what is not.
#include "manager/session_manager.h"
#include "log/log.h"
#include "platform/clock.h"
#include "rtsp/base64.h"
#include "manager/connect_sequence.h"
#include "manager/frame_delivery.h"
#include "manager/live_channel.h"
#include "rtsp/rtsp_client.h"
#include "support/rtp_wire.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

namespace {

using corvane::test::Bytes;
using corvane::test::InterleavedFrame;
using corvane::test::operator+;
using corvane::test::RtpPacket;

constexpr std::uint32_t kVideoSsrc = 0x11111111;
constexpr std::uint32_t kAudioSsrc = 0x22222222;

constexpr const char* kSdp =
    "v=0\r\ns=test\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
    "m=video 0 RTP/AVP 98\r\na=rtpmap:98 MP4V-ES/90000\r\na=control:trackID=1\r\n"
    "m=video 0 RTP/AVP 26\r\na=control:trackID=2\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000\r\na=control:trackID=3\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:trackID=4\r\n";

// Parameter sets of a 704 x 480 baseline stream made by GStreamer's x264enc.
Bytes Decoded(const char* base64) {
  const auto text = Base64Decode(base64);
  return Bytes(text->begin(), text->end());
}
const Bytes kSps = Decoded("Z0LAHtoCwPbAWoMDA1KAAAADAIAAABlHixdQ");
const Bytes kPps = Decoded("aM48gA==");
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9A, 0x02};

// Configuration headers (VOS, VO, VOL) of a 704 x 480 stream from GStreamer's avenc_mpeg4.
const Bytes kMpeg4Config = [] {
  const char* hex =
      "000001b001000001b58913000001000000012000c48d8ffffd16043c1463000001b24c61766335392e33372e31"
      "3030";
  Bytes out;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}();

const Bytes kPVop = {0, 0, 1, 0xB6, 0x50, 0xBB};

const Bytes kStart = {0, 0, 0, 1};

struct Unit {
  std::uint32_t kind;
  Bytes data;
  int width, height, frameType;
  std::uint32_t timestamp, clockRate, bits;
};

class Recording final : public _IStreamReceiver, public _IRecorder {
 public:
  void OnFrame(const LIVE_FRAME* f) override {
    units.push_back({f->kind, Bytes(f->data, f->data + f->length), f->width, f->height,
                     f->frameType, f->timestamp, f->clockRate, f->bitsPerSample});
  }
  std::vector<Unit> units;
};

// One slot of a manager, playing the description above, fed by hand.
class Harness : public SessionManager {
 public:
  // The log root is set before the manager's threads start, which may write to the log.
  explicit Harness(const std::string& logRoot = ::testing::TempDir()) {
    setenv("VANTREL_LOG_ROOT", logRoot.c_str(), 1);
    Initialize(1, 1);
    slot = Slot(0);
    auto client = std::make_shared<CRTSPClient>(-1, "cam", 554);
    client->GetDescription().ParseSdp(kSdp);
    slot->links.rtspClient = client;
    slot->receive.tcpStream = std::make_unique<std::string>();
    slot->links.receiver = &receiver;
    slot->receive.videoSsrc = kVideoSsrc;
    slot->receive.audioSsrc = kAudioSsrc;
    // Video over UDP goes through the reorder buffer, as in a UDP session.
    slot->receive.reorder = std::make_unique<ReorderBuffer>();
    slot->active = 1;
    SetRecorder(&recorder);
  }
  void Udp(const Bytes& packet) { ReceiveRTP(*slot, packet.data(), packet.size()); }
  // What the reorder timer does once the packets held have waited their time.
  void WaitOutReordering() {
    FlushReorder(*slot, ReorderBuffer::Clock::now() + kReorderWait);
  }
  void Tcp(const std::string& bytes) {
    ReceiveRTPTCP(*slot, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  CRTSPClient& client() { return *slot->links.rtspClient; }

  LiveChannel* slot;
  Recording receiver, recorder;
};

}  // namespace

TEST(H264Depacketizer, ParameterSetsAndSliceMakeOneFrame) {
  Harness h;
  h.Udp(RtpPacket(96, 1, 3600, false, kSps));
  h.Udp(RtpPacket(96, 2, 3600, false, kPps));
  h.Udp(RtpPacket(96, 3, 3600, true, kIdr));
  ASSERT_EQ(h.receiver.units.size(), 1u);
  const Unit& u = h.receiver.units[0];
  EXPECT_EQ(u.kind, LIVE_CODEC_H264);
  EXPECT_EQ(u.data, kStart + kSps + kStart + kPps + kStart + kIdr);
  EXPECT_EQ(u.width, 704);
  EXPECT_EQ(u.height, 480);
  EXPECT_EQ(u.frameType, 10);
  EXPECT_EQ(u.timestamp, 3600u);
  EXPECT_TRUE(h.recorder.units.empty());  // H.264 is not recorded
  // The next unit's record carries its own frame type, not the picture's before it.
  h.Udp(RtpPacket(97, 1, 160, false, {0, 1, 0, 2}, kAudioSsrc));
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.receiver.units[1].frameType, 0);
}

TEST(H264Depacketizer, NothingBeforeTheFirstParameterSet) {
  Harness h;
  h.Udp(RtpPacket(96, 1, 0, true, kIdr));
  h.Udp(RtpPacket(96, 2, 3600, true, kSlice));
  EXPECT_TRUE(h.receiver.units.empty());
}

TEST(H264Depacketizer, FragmentedUnitIsRebuiltAndShortFragmentsAreDropped) {
  Harness h;
  h.Udp(RtpPacket(96, 1, 0, false, kSps));
  // FU-A of an IDR slice, nal_ref_idc 3: indicator 0x7C, headers start 0x85, middle 0x05, end 0x45.
  h.Udp(RtpPacket(96, 2, 0, false, {0x7C, 0x85, 1, 2}));
  h.Udp(RtpPacket(96, 3, 0, false, {0x7C}));  // too short for an FU header: dropped
  h.Udp(RtpPacket(96, 4, 0, false, {0x7C, 0x05, 3}));
  h.Udp(RtpPacket(96, 5, 0, true, {0x7C, 0x45, 4}));
  ASSERT_EQ(h.receiver.units.size(), 1u);
  EXPECT_EQ(h.receiver.units[0].data, kStart + kSps + kStart + (Bytes{0x65, 1, 2, 3, 4}));
  EXPECT_EQ(h.receiver.units[0].frameType, 10);  // nal_ref_idc 3 in the FU indicator
}

TEST(H264Depacketizer, AggregationPacketsAreUnpacked) {
  Harness h;
  auto stap = Bytes{0x78};
  for (const Bytes* nal : {&kSps, &kPps}) {
    stap.push_back(static_cast<std::uint8_t>(nal->size() >> 8));
    stap.push_back(static_cast<std::uint8_t>(nal->size()));
    stap = stap + *nal;
  }
  h.Udp(RtpPacket(96, 1, 0, false, stap));
  h.Udp(RtpPacket(96, 2, 0, true, kIdr));
  ASSERT_EQ(h.receiver.units.size(), 1u);
  EXPECT_EQ(h.receiver.units[0].data, kStart + kSps + kStart + kPps + kStart + kIdr);
  EXPECT_EQ(h.receiver.units[0].width, 704);

  // Sizes that run past the packet, a zero size or a cut size field make the whole aggregate
  // count for nothing: no unit of it is appended, nothing is delivered.
  std::uint16_t seq = 3;
  for (const Bytes& bad : {Bytes{0x78, 0x00, 0x09, 0x67}, Bytes{0x78, 0x00, 0x00},
                           Bytes{0x78, 0x00, 0x01, 0x41, 0x00}}) {
    h.Udp(RtpPacket(96, seq++, 3600, true, bad));
  }
  ASSERT_EQ(h.receiver.units.size(), 1u);
  // A marker on a packet of a type not handled (FU-B) ends no picture: nothing empty goes out.
  h.Udp(RtpPacket(96, seq++, 3600, true, {0x5D, 0x80, 1}));
  ASSERT_EQ(h.receiver.units.size(), 1u);
  h.Udp(RtpPacket(96, seq++, 3600, true, kSlice));
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.receiver.units[1].data, kStart + kSlice);
}

TEST(H264Depacketizer, ParameterSetsOfTheDescriptionPrecedeTheFirstFrame) {
  Harness h;
  CSessionDescription d;
  d.ParseSdp(
      "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtoCwPbAWoMDA1KAAAADAIAAABlHixdQ,"
      "aM48gA==;profile-level-id=42c01e\r\n");
  PrepareH264FromDescription(*h.slot, d);
  EXPECT_EQ(h.slot->receive.h264->Width(), 704);
  h.Udp(RtpPacket(96, 1, 0, true, kIdr));
  h.Udp(RtpPacket(96, 2, 3600, true, kSlice));
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.receiver.units[0].data, kStart + kSps + kStart + kPps + kStart + kIdr);
  EXPECT_EQ(h.receiver.units[1].data, kStart + kSlice);
}

TEST(Mpeg4Depacketizer, ConfigurationGivesSizeAndEndsAGap) {
  Harness h;
  const Bytes iVop = kMpeg4Config + Bytes{0, 0, 1, 0xB6, 0x10, 0xAA};
  const Bytes pVop = {0, 0, 1, 0xB6, 0x50, 0xBB};
  h.slot->receive.videoSequence = 4;
  h.Udp(RtpPacket(98, 5, 0, false, Bytes(iVop.begin(), iVop.begin() + 10)));
  h.Udp(RtpPacket(98, 6, 0, true, Bytes(iVop.begin() + 10, iVop.end())));
  h.Udp(RtpPacket(98, 7, 3600, true, pVop));
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.receiver.units[0].data, iVop);
  EXPECT_EQ(h.receiver.units[0].frameType, 0);
  EXPECT_EQ(h.receiver.units[0].width, 704);
  EXPECT_EQ(h.receiver.units[0].height, 480);
  EXPECT_EQ(h.receiver.units[1].frameType, 1);
  EXPECT_EQ(h.recorder.units.size(), 2u);  // MPEG-4 goes to the recorder too

  // 8 after 7 is fine; 10 is a gap: dropped, pictures wait for a configured one.
  // Over UDP the gap is given up once 10 waited for 9 its time.
  h.Udp(RtpPacket(98, 8, 7200, true, pVop));
  h.Udp(RtpPacket(98, 10, 10800, true, pVop));
  h.Udp(RtpPacket(98, 11, 14400, true, pVop));
  EXPECT_EQ(h.receiver.units.size(), 3u);
  EXPECT_FALSE(h.slot->receive.mpeg4.WaitingAfterLoss());  // 10 and 11 wait for 9
  h.WaitOutReordering();
  EXPECT_EQ(h.receiver.units.size(), 3u);
  EXPECT_TRUE(h.slot->receive.mpeg4.WaitingAfterLoss());
  h.Udp(RtpPacket(98, 12, 18000, true, iVop));
  EXPECT_EQ(h.receiver.units.size(), 4u);
  EXPECT_FALSE(h.slot->receive.mpeg4.WaitingAfterLoss());
  // 65535 then 0 is no gap (a new session's numbering: the reorder buffer starts again too).
  h.slot->receive.reorder->Reset();
  h.slot->receive.videoSequence = 65534;
  h.Udp(RtpPacket(98, 65535, 21600, true, pVop));
  h.Udp(RtpPacket(98, 0, 25200, true, pVop));
  EXPECT_EQ(h.receiver.units.size(), 6u);
}

// Pictures of 640 x 480, Q 50, in three fragments. Types 64 and above carry a restart marker
// header behind the main header of every fragment, and the rebuilt header gets a DRI segment.
struct JpegCase {
  const char* name;
  std::uint8_t type;
  std::size_t headerLength;  // of the rebuilt header
};

class JpegReceive : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegReceive, FragmentsBehindTheRebuiltHeader) {
  const JpegCase& c = GetParam();
  Harness h;
  const bool restart = c.type >= 64;
  // Fragment offsets 0, 100, 200 (the scan bytes before each fragment).
  auto fragment = [&](std::uint32_t offset, std::uint8_t fill) {
    Bytes p = {0,                                       // type-specific
               static_cast<std::uint8_t>(offset >> 16),  // fragment offset, 24 bits
               static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
               c.type, 50,                               // type, Q
               80, 60};                                  // width / 8, height / 8
    // Restart marker header: interval 16, F = L = 1, count 0x3FFF.
    if (restart) p = p + Bytes{0x00, 0x10, 0xFF, 0xFF};
    p.insert(p.end(), 100, fill);
    return p;
  };
  std::uint16_t seq = 1;
  h.Udp(RtpPacket(26, seq++, 0, false, fragment(100, 9)));  // no first fragment yet: ignored
  h.Udp(RtpPacket(26, seq++, 0, true, fragment(200, 9)));
  EXPECT_TRUE(h.receiver.units.empty());
  h.Udp(RtpPacket(26, seq++, 3600, false, fragment(0, 1)));
  h.Udp(RtpPacket(26, seq++, 3600, false, fragment(100, 2)));
  h.Udp(RtpPacket(26, seq++, 3600, false, {0, 0, 0}));  // shorter than its main header: dropped
  if (restart) {
    // Main header complete, restart header cut: nothing of it may be taken as scan data.
    h.Udp(RtpPacket(26, seq++, 3600, false, {0, 0, 0, 200, c.type, 50, 80, 60, 0x00, 0x10}));
  }
  h.Udp(RtpPacket(26, seq++, 3600, true, fragment(200, 3)));
  ASSERT_EQ(h.receiver.units.size(), 1u);
  const Unit& u = h.receiver.units[0];
  EXPECT_EQ(u.kind, LIVE_CODEC_JPEG);
  ASSERT_EQ(u.data.size(), c.headerLength + 300u);
  EXPECT_EQ(u.data[0], 0xFF);
  EXPECT_EQ(u.data[1], 0xD8);
  EXPECT_EQ(u.data[c.headerLength], 1);
  EXPECT_EQ(u.data[c.headerLength + 100], 2);
  EXPECT_EQ(u.data[c.headerLength + 299], 3);
  const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10};  // DRI, length 4, interval 16
  const bool hasDri =
      std::search(u.data.begin(), u.data.begin() + static_cast<std::ptrdiff_t>(c.headerLength),
                  dri.begin(), dri.end()) != u.data.begin() + static_cast<std::ptrdiff_t>(c.headerLength);
  EXPECT_EQ(hasDri, restart);
  EXPECT_EQ(u.width, 640);
  EXPECT_EQ(u.height, 480);
  EXPECT_TRUE(h.recorder.units.empty());
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegReceive,
                         ::testing::Values(JpegCase{"Type1", 1, 623},
                                           JpegCase{"Type65WithRestartMarkers", 65, 629}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioDepacketizer, OneBlockPerPacket) {
  Harness h;
  h.Udp(RtpPacket(97, 1, 160, false, {1, 2, 3, 4}, kAudioSsrc));
  h.Udp(RtpPacket(0, 2, 320, false, {5, 6}, kAudioSsrc));
  h.Udp(RtpPacket(97, 3, 480, false, {7, 8}, kVideoSsrc));  // foreign SSRC: dropped
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.receiver.units[0].kind, LIVE_CODEC_PCM);
  EXPECT_EQ(h.receiver.units[0].data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(h.receiver.units[0].clockRate, 8000u);
  EXPECT_EQ(h.receiver.units[0].bits, 16u);
  EXPECT_EQ(h.receiver.units[1].kind, LIVE_CODEC_PCMU);
  EXPECT_EQ(h.receiver.units[1].data, (Bytes{5, 6}));
  ASSERT_EQ(h.recorder.units.size(), 1u);  // linear PCM only
}

TEST(UdpReceive, UnannouncedSsrcIsLearnedFromTheFirstPacket) {
  Harness h;
  h.slot->receive.audioSsrcLearn = true;
  h.Udp(RtpPacket(97, 1, 0, false, {1, 1}, 0x33333333));
  h.Udp(RtpPacket(97, 2, 0, false, {2, 2}, 0x33333333));
  h.Udp(RtpPacket(97, 3, 0, false, {3, 3}, 0x44444444));
  EXPECT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.slot->receive.audioSsrc, 0x33333333u);
}

TEST(UdpReceive, OversizedPictureIsDroppedNotGrownWithoutBound) {
  Harness h;
  std::uint16_t seq = 1;
  h.Udp(RtpPacket(96, seq++, 0, false, kSps));
  const Bytes big = Bytes{0x41} + Bytes(60000, 7);
  for (std::size_t sent = 0; sent <= kMaxH264PictureBytes + big.size(); sent += big.size() + 4) {
    h.Udp(RtpPacket(96, seq++, 0, false, big));
  }
  h.Udp(RtpPacket(96, seq++, 0, true, kSlice));
  ASSERT_EQ(h.receiver.units.size(), 1u);
  EXPECT_LT(h.receiver.units[0].data.size(), kMaxH264PictureBytes);

  // MPEG-4 the same; sequence numbers in order, so no gap gets in the way.
  h.slot->receive.videoSequence = static_cast<std::uint16_t>(seq - 1);
  for (std::size_t sent = 0; sent <= kMaxMpeg4PictureBytes + big.size(); sent += big.size()) {
    h.Udp(RtpPacket(98, seq++, 0, false, big));
    ASSERT_LE(h.slot->receive.mpeg4.AssembledBytes(), kMaxMpeg4PictureBytes);
  }
  h.Udp(RtpPacket(98, seq++, 0, true, kPVop));
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_LT(h.receiver.units[1].data.size(), kMaxMpeg4PictureBytes);
}

// The interleaved stream cut into reads of every size gives the same frames.
class InterleavedChunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InterleavedChunks, FramesSurviveAnySplit) {
  Harness h;
  h.client().SetState(RTSP_PLAY);
  const std::string stream =
      "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: abc\r\n"
      "RTP-Info: url=rtsp://cam/trackID=0;seq=1000;rtptime=0\r\n\r\n" +
      InterleavedFrame(0, RtpPacket(96, 1000, 0, false, kSps)) +
      InterleavedFrame(1, Bytes(28, 0x80)) +  // RTCP: skipped
      InterleavedFrame(0, RtpPacket(96, 1001, 0, true, kIdr)) +
      InterleavedFrame(0, Bytes{0x80, 0x60, 0, 1}) +  // shorter than an RTP header: skipped
      InterleavedFrame(0, RtpPacket(96, 1002, 3600, true, kSlice));
  const std::size_t chunk = GetParam();
  for (std::size_t at = 0; at < stream.size(); at += chunk) h.Tcp(stream.substr(at, chunk));
  ASSERT_EQ(h.receiver.units.size(), 2u) << "chunk " << chunk;
  EXPECT_EQ(h.receiver.units[0].data, kStart + kSps + kStart + kIdr);
  EXPECT_EQ(h.receiver.units[1].data, kStart + kSlice);
  EXPECT_EQ(h.client().GetState(), RTSP_IDLE);
  EXPECT_FALSE(h.slot->receive.mpeg4.WaitingAfterLoss());  // 1000 was the number the PLAY reply announced
  EXPECT_TRUE(h.slot->receive.tcpStream->empty());
}

INSTANTIATE_TEST_SUITE_P(Interleaved, InterleavedChunks,
                         ::testing::Values(1, 2, 3, 5, 7, 64, 1000, 100000));

// The video sequence tracker on both paths: where the PLAY reply starts it, which kinds it
// watches, and what a gap does to the picture being assembled.
struct SequenceCase {
  const char* name;
  bool interleaved;
  int playSeq;               // RTP-Info seq of the MPEG-4 media in the PLAY reply; -1: none
  std::uint16_t tracker;     // the tracker before the packets, when there is no PLAY reply
  std::vector<Bytes> packets;
  std::size_t units;         // delivered
  bool waiting;              // MPEG-4 waits for a picture to start from afterwards
  std::uint16_t trackerAfter;
  std::size_t assembled;     // bytes of the picture still in assembly
  std::string rtpInfoUrl = "rtsp://cam/trackID=1";  // as the PLAY reply writes it
  std::string contentBase = "";                     // of the DESCRIBE reply
};

const SequenceCase kSequenceCases[] = {
    // 5, 6, 8: 8 is dropped with the picture so far, 9 is accepted (collected, not delivered).
    {"Mpeg4GapOverUdp", false, -1, 4,
     {RtpPacket(98, 5, 0, false, {0, 0, 1}), RtpPacket(98, 6, 0, false, {0xB6, 0x50}),
      RtpPacket(98, 8, 0, true, {0xBB}), RtpPacket(98, 9, 3600, false, kPVop)},
     0, true, 9, kPVop.size()},
    {"Mpeg4GapOverTcp", true, -1, 4,
     {RtpPacket(98, 5, 0, false, {0, 0, 1}), RtpPacket(98, 6, 0, false, {0xB6, 0x50}),
      RtpPacket(98, 8, 0, true, {0xBB}), RtpPacket(98, 9, 3600, false, kPVop)},
     0, true, 9, kPVop.size()},
    // UDP does not watch H.264 sequence numbers: the picture is delivered as collected.
    {"H264GapOverUdpIsNotLookedFor", false, -1, 4,
     {RtpPacket(96, 5, 0, false, kSps), RtpPacket(96, 8, 0, true, kIdr)}, 1, false, 4, 0},
    // The first packet after PLAY carries the announced number: no gap on either path.
    {"PlayRtpInfoOverUdp", false, 1000, 0,
     {RtpPacket(98, 1000, 0, true, kMpeg4Config + kPVop)}, 1, false, 1000, 0},
    {"PlayRtpInfoOverTcp", true, 1000, 0,
     {RtpPacket(98, 1000, 0, true, kMpeg4Config + kPVop)}, 1, false, 1000, 0},
    // The url of RTP-Info as servers write it: matched by the URL it names, not by its text.
    {"PlayRtpInfoRelativeUrl", true, 1000, 0,
     {RtpPacket(98, 1000, 0, true, kMpeg4Config + kPVop)}, 1, false, 1000, 0, "trackID=1"},
    {"PlayRtpInfoWithDefaultPort", true, 1000, 0,
     {RtpPacket(98, 1000, 0, true, kMpeg4Config + kPVop)}, 1, false, 1000, 0, "rtsp://cam:554/trackID=1"},
    {"PlayRtpInfoRelativeToContentBase", true, 1000, 0,
     {RtpPacket(98, 1000, 0, true, kMpeg4Config + kPVop)}, 1, false, 1000, 0, "trackID=1", "rtsp://cam/"},
};

class SequenceTracking : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTracking, GapsAndThePlayReply) {
  const SequenceCase& c = GetParam();
  Harness h;
  h.slot->receive.videoSequence = c.tracker;
  h.slot->receive.selectedMedia = 1;  // the MPEG-4 media
  if (c.playSeq >= 0 && c.interleaved) {
    h.client().SetState(RTSP_PLAY);
    if (!c.contentBase.empty()) {
      h.client().ParseResponse(("RTSP/1.0 200 OK\r\nContent-Base: " + c.contentBase + "\r\n\r\n").c_str(),
                               c.contentBase.size() + 35, nullptr);
    }
    h.client().SetState(RTSP_PLAY);
    h.Tcp("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: abc\r\nRTP-Info: url=" + c.rtpInfoUrl +
          ";seq=" + std::to_string(c.playSeq) + ";rtptime=0\r\n\r\n");
  } else if (c.playSeq >= 0) {
    // What the connect sequence does with the PLAY reply of a UDP session.
    h.client().GetDescription().Media(1)->rtpInfoSeq = static_cast<std::uint16_t>(c.playSeq);
    ApplyPlaySequences(h.client().GetDescription(), 1, h.slot->receive.videoSequence,
                       h.slot->talkBack.sequence);
  }
  for (const Bytes& packet : c.packets) {
    if (c.interleaved) {
      h.Tcp(InterleavedFrame(0, packet));
    } else {
      h.Udp(packet);
    }
  }
  // Over UDP a gap is declared once the packets behind it waited their time.
  if (!c.interleaved) h.WaitOutReordering();
  EXPECT_EQ(h.receiver.units.size(), c.units);
  EXPECT_EQ(h.slot->receive.mpeg4.WaitingAfterLoss(), c.waiting);
  EXPECT_EQ(h.slot->receive.videoSequence, c.trackerAfter);
  EXPECT_EQ(h.slot->receive.mpeg4.AssembledBytes(), c.assembled);
}

INSTANTIATE_TEST_SUITE_P(Receive, SequenceTracking, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterleavedStream, GapIsDetectedOverTcp) {
  Harness h;
  h.slot->receive.videoSequence = 9;
  h.Tcp(InterleavedFrame(0, RtpPacket(96, 10, 0, false, kSps)) + InterleavedFrame(0, RtpPacket(96, 12, 0, true, kIdr)));
  EXPECT_TRUE(h.receiver.units.empty());  // 12 was dropped: it would have ended a picture
  EXPECT_EQ(h.slot->receive.videoSequence, 12);
}

TEST(InterleavedStream, GarbageBeforeTheNextFrameIsSkipped) {
  Harness h;
  h.slot->receive.videoSequence = 0;
  h.Tcp(std::string(1100, 'x'));
  h.Tcp(InterleavedFrame(0, RtpPacket(96, 1, 0, false, kSps)) + InterleavedFrame(0, RtpPacket(96, 2, 0, true, kIdr)));
  h.Tcp("");  // the frames behind the garbage are handled on the next read
  ASSERT_EQ(h.receiver.units.size(), 1u);

  // Garbage and frames in one read: the garbage goes at once, the frames wait for the next
  // read.
  h.Tcp(std::string(1100, 'x') + InterleavedFrame(0, RtpPacket(96, 3, 3600, true, kSlice)));
  EXPECT_EQ(h.receiver.units.size(), 1u);
  EXPECT_EQ(h.slot->receive.tcpStream->front(), '$');
  h.Tcp("");
  ASSERT_EQ(h.receiver.units.size(), 2u);
  EXPECT_EQ(h.receiver.units[1].data, kStart + kSlice);

  // Garbage without any "$" is not kept beyond the resynchronisation threshold.
  h.Tcp(std::string(5000, 'y'));
  EXPECT_TRUE(h.slot->receive.tcpStream->empty());
  // A reply that never ends is garbage too once it exceeds the reply limit.
  h.Tcp("RTSP/1.0 200 OK\r\n" + std::string(5000, 'z'));
  EXPECT_LT(h.slot->receive.tcpStream->size(), 5000u);
}

TEST(InterleavedStream, MessagesWithBodiesAreConsumedWhole) {
  // A reply with a body and requests of the server between frames: the frame right behind
  // each is delivered in the same read, nothing is taken for garbage.
  const Bytes pcm = {1, 2, 3, 4};
  const std::string messages[] = {
      "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 10\r\n\r\n0123456789",
      "SET_PARAMETER rtsp://cam/live RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/parameters\r\n"
      "Content-Length: 12\r\n\r\nbarparam: x\n",
      "ANNOUNCE rtsp://cam/live RTSP/1.0\nCSeq: 2\nContent-Length: 5\n\nv=0\r\n",
      "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n",
  };
  Harness h;
  std::uint16_t seq = 1;
  for (const std::string& message : messages) {
    const std::size_t before = h.receiver.units.size();
    h.Tcp(message + InterleavedFrame(0, RtpPacket(97, seq++, 0, false, pcm, kAudioSsrc)));
    ASSERT_EQ(h.receiver.units.size(), before + 1) << message;
    EXPECT_EQ(h.receiver.units.back().data, pcm);
    EXPECT_TRUE(h.slot->receive.tcpStream->empty());
  }
  // Split anywhere, the same.
  const std::string all = messages[0] + InterleavedFrame(0, RtpPacket(97, seq, 0, false, pcm, kAudioSsrc));
  const std::size_t before = h.receiver.units.size();
  for (char c : all) h.Tcp(std::string(1, c));
  EXPECT_EQ(h.receiver.units.size(), before + 1);
}

TEST(Mpeg4Depacketizer, ConfigurationOfTheDescriptionGivesSizeAndPrecedesKeyFrames) {
  // A camera that sends its configuration headers only in the description.
  std::string hex;
  for (std::uint8_t b : kMpeg4Config) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  Harness h;
  CSessionDescription d;
  d.ParseSdp("v=0\r\nm=video 0 RTP/AVP 98\r\na=rtpmap:98 MP4V-ES/90000\r\n"
             "a=fmtp:98 profile-level-id=1;config=" + hex + "\r\n");
  PrepareMpeg4FromDescription(*h.slot, d);
  EXPECT_EQ(h.slot->receive.mpeg4.Width(), 704);
  EXPECT_EQ(h.slot->receive.mpeg4.Height(), 480);
  const Bytes iVop = {0, 0, 1, 0xB6, 0x10, 0xAA};
  const Bytes pVop = {0, 0, 1, 0xB6, 0x50, 0xBB};
  h.slot->receive.videoSequence = 0;
  h.Udp(RtpPacket(98, 1, 0, true, pVop));     // the first picture: configured
  h.Udp(RtpPacket(98, 2, 3600, true, pVop));  // a P-VOP: as it came
  h.Udp(RtpPacket(98, 3, 7200, true, iVop));  // an I-VOP: configured
  h.Udp(RtpPacket(98, 4, 10800, true, kMpeg4Config + iVop));  // carries its own: not twice
  ASSERT_EQ(h.receiver.units.size(), 4u);
  EXPECT_EQ(h.receiver.units[0].data, kMpeg4Config + pVop);
  EXPECT_EQ(h.receiver.units[1].data, pVop);
  EXPECT_EQ(h.receiver.units[2].data, kMpeg4Config + iVop);
  EXPECT_EQ(h.receiver.units[3].data, kMpeg4Config + iVop);
  EXPECT_EQ(h.receiver.units[2].width, 704);
}

namespace {

std::size_t Occurrences(const std::string& line) {
  std::ifstream in(LogFilePath(platform::LocalTime(std::time(nullptr))));
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  std::size_t n = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

}  // namespace

// Dropped units are counted per kind and reason for the session, and each reason is logged once.
TEST(DropCounts, EachReasonIsCountedAndLoggedOncePerSession) {
  // A log of this test's own: the shared temporary folder's may be held by another process.
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) /
                                     ("drop-counts-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  setenv("VANTREL_LOG_ROOT", root.c_str(), 1);  // no thread of the library runs yet
  CreateLogDirectory();
  CloseLog();
  const std::string line = "H.264 dropped: no sequence parameter set yet";
  {
    Harness h(root.string());
    for (std::uint16_t seq = 1; seq <= 3; ++seq) {
      h.Udp(RtpPacket(96, seq, 3600, true, kIdr));  // no sequence parameter set yet
    }
    h.Udp(RtpPacket(26, 4, 3600, true, {0, 0, 0}));  // shorter than the JPEG main header
    // A JPEG continuation whose first fragment never came.
    h.Udp(RtpPacket(26, 5, 3600, true, {0, 0, 0, 8, 1, 50, 10, 10, 0xAB}));
    EXPECT_TRUE(h.receiver.units.empty());

    const auto drops = h.GetDropCounts(0);
    ASSERT_EQ(drops.size(), 3u);
    EXPECT_EQ(drops[0].kind, LIVE_CODEC_H264);
    EXPECT_EQ(drops[0].reason, "no sequence parameter set yet");
    EXPECT_EQ(drops[0].count, 3u);
    EXPECT_EQ(drops[1].kind, LIVE_CODEC_JPEG);
    EXPECT_EQ(drops[1].reason, "shorter than the JPEG header");
    EXPECT_EQ(drops[1].count, 1u);
    EXPECT_EQ(drops[2].reason, "first fragment of the picture lost");
    EXPECT_EQ(Occurrences(line), 1u);
  }
  CloseLog();
  std::filesystem::remove_all(root);
}

TEST(DropCounts, KindAndReasonTogetherNameAnEntry) {
  DropCounts counts;
  const char sameText[] = "empty payload";  // another copy of the text: compared by content
  EXPECT_TRUE(counts.Count(LIVE_CODEC_H264, "empty payload"));
  EXPECT_FALSE(counts.Count(LIVE_CODEC_H264, sameText));
  EXPECT_TRUE(counts.Count(LIVE_CODEC_PCM, "empty payload"));
  std::vector<std::string> reasons;  // the counts keep pointers to the texts
  reasons.reserve(DropCounts::kMaxReasons + 4);
  for (std::size_t i = 0; i < DropCounts::kMaxReasons + 4; ++i) {
    reasons.push_back("reason " + std::to_string(i));
    counts.Count(LIVE_CODEC_JPEG, reasons.back().c_str());
  }
  EXPECT_EQ(counts.Entries().size(), DropCounts::kMaxReasons);  // bounded, whatever arrives
  EXPECT_EQ(counts.Entries()[0].count, 2u);
}

namespace {

// A JPEG fragment of a 640 x 480 picture of type 1, Q 50, 100 scan bytes of `fill`.
Bytes JpegFragment(std::uint32_t offset, std::uint8_t fill) {
  Bytes p(8 + 100, fill);
  const std::uint8_t header[8] = {0, static_cast<std::uint8_t>(offset >> 16),
                                  static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset), 1, 50, 80, 60};
  std::copy(std::begin(header), std::end(header), p.begin());
  return p;
}

struct ReorderedCase {
  const char* name;
  std::vector<Bytes> packets;         // in sequence order, numbered from 1
  std::vector<std::size_t> arrivals;  // indexes into packets, in the order they arrive
};

std::vector<ReorderedCase> ReorderedCases() {
  const Bytes mpeg4 = kMpeg4Config + kPVop;
  const std::size_t third = mpeg4.size() / 3;
  return {
      // The middle of a picture's three packets comes last: MPEG-4 saw a gap and lost it.
      {"Mpeg4PictureInThreePackets",
       {RtpPacket(98, 1, 0, false, Bytes(mpeg4.begin(), mpeg4.begin() + third)),
        RtpPacket(98, 2, 0, false, Bytes(mpeg4.begin() + third, mpeg4.begin() + 2 * third)),
        RtpPacket(98, 3, 0, true, Bytes(mpeg4.begin() + 2 * third, mpeg4.end())),
        RtpPacket(98, 4, 3600, true, kPVop)},
       {0, 2, 1, 3}},
      // The end of a fragmented slice before its middle: the picture came out cut and mixed.
      {"H264FragmentsSwapped",
       {RtpPacket(96, 1, 0, false, kSps), RtpPacket(96, 2, 0, false, {0x7C, 0x85, 1, 2}),
        RtpPacket(96, 3, 0, false, {0x7C, 0x05, 3}), RtpPacket(96, 4, 0, true, {0x7C, 0x45, 4}),
        RtpPacket(96, 5, 3600, true, kSlice)},
       {0, 1, 3, 2, 4}},
      // JPEG fragments out of offset order: the picture was dropped.
      {"JpegFragmentsSwapped",
       {RtpPacket(26, 1, 0, false, JpegFragment(0, 1)), RtpPacket(26, 2, 0, false, JpegFragment(100, 2)),
        RtpPacket(26, 3, 0, true, JpegFragment(200, 3)), RtpPacket(26, 4, 3600, false, JpegFragment(0, 4)),
        RtpPacket(26, 5, 3600, true, JpegFragment(100, 5))},
       {0, 2, 1, 3, 4}},
  };
}

std::vector<Bytes> Delivered(const ReorderedCase& c, bool inOrder, bool reorderBuffer) {
  Harness h;
  h.slot->receive.videoSequence = 0;  // the MPEG-4 tracker: 1 comes next
  if (!reorderBuffer) h.slot->receive.reorder.reset();
  for (std::size_t i = 0; i < c.packets.size(); ++i) {
    h.Udp(c.packets[inOrder ? i : c.arrivals[i]]);
  }
  std::vector<Bytes> units;
  for (const Unit& u : h.receiver.units) units.push_back(u.data);
  const LiveReception reception = h.GetReception(0);
  EXPECT_EQ(reception.late, 0u) << c.name;
  EXPECT_EQ(reception.duplicates, 0u) << c.name;
  return units;
}

}  // namespace

// Packets swapped within the reorder window give the pictures that packets in order give; without
// the buffer the same arrivals lost or damaged a picture.
TEST(UdpReorder, SwappedPacketsGiveCompletePictures) {
  for (const ReorderedCase& c : ReorderedCases()) {
    const std::vector<Bytes> reference = Delivered(c, true, true);
    ASSERT_FALSE(reference.empty()) << c.name;
    EXPECT_EQ(Delivered(c, false, true), reference) << c.name;
    EXPECT_NE(Delivered(c, false, false), reference) << c.name;
  }
}

// A packet that comes after its place was given up (its wait ended, or eight packets behind it
// filled the buffer) is dropped and counted, as is one that comes twice; neither disturbs the
// pictures around it.
TEST(UdpReorder, PacketAfterItsWindowIsDroppedAndCounted) {
  for (const bool byTime : {true, false}) {
    Harness h;
    std::uint16_t seq = 1;
    const auto picture = [&](std::uint16_t number) {
      return RtpPacket(26, number, number * 3600u, true, JpegFragment(0, static_cast<std::uint8_t>(number)));
    };
    h.Udp(picture(seq++));
    const std::uint16_t lost = seq++;
    h.Udp(picture(seq++));
    EXPECT_EQ(h.receiver.units.size(), 1u);  // 3 waits for 2
    if (byTime) {
      h.WaitOutReordering();
    } else {
      for (int i = 0; i < 7; ++i) h.Udp(picture(seq++));
    }
    const std::size_t delivered = byTime ? 2u : 9u;
    ASSERT_EQ(h.receiver.units.size(), delivered) << byTime;
    EXPECT_EQ(h.receiver.units.back().timestamp, (seq - 1) * 3600u);

    h.Udp(picture(lost));
    h.Udp(picture(static_cast<std::uint16_t>(seq - 1)));  // the last one again
    EXPECT_EQ(h.receiver.units.size(), delivered);
    h.Udp(picture(seq));
    EXPECT_EQ(h.receiver.units.size(), delivered + 1);
    const LiveReception reception = h.GetReception(0);
    EXPECT_EQ(reception.late, 1u) << byTime;
    EXPECT_EQ(reception.duplicates, 1u) << byTime;
  }
}
