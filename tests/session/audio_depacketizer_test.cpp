// The audio depacketiser on its own: packets of a description's audio media in, blocks or
// reasons out, and what it writes to the library's log. Run with CORVANE_WRITE_CORPUS=1 the
// table also writes the seed corpus of fuzz_audio_depacketizer.
#include "rtp/audio_depacketizer.h"

#include "log/log.h"
#include "rtp/rtp_packet.h"
#include "sdp/sdp.h"
#include "support/corpus_writer.h"
#include "support/rtp_wire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using corvane::test::Bytes;
using corvane::test::RtpPacket;

// One audio media per format: a media record carries one rate, so formats of different rates
// come from different m= lines, as cameras announce them.
constexpr const char* kSdp =
    "v=0\r\ns=audio\r\nt=0 0\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000\r\n"
    "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/16000\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "m=audio 0 RTP/AVP 8\r\n"
    "m=audio 0 RTP/AVP 95\r\na=rtpmap:95 L16/0\r\n"
    "m=audio 0 RTP/AVP 94\r\na=rtpmap:94 L16/99999999\r\n"
    "m=audio 0 RTP/AVP 93\r\na=rtpmap:93 L8/8000\r\n"
    "m=audio 0 RTP/AVP 92\r\na=rtpmap:92 L13/8000\r\n"
    "m=audio 0 RTP/AVP 91\r\na=rtpmap:91 PCMU/16000\r\n";

struct Packet {
  std::uint8_t payloadType;
  Bytes payload;
};

struct Block {
  LIVE_CODEC kind;
  int clockRate;
  int bits;
  Bytes data;
  bool operator==(const Block&) const = default;
};

void PrintTo(const Block& b, std::ostream* os) {
  *os << "{kind " << b.kind << ", " << b.clockRate << " Hz, " << b.bits << " bits, "
      << b.data.size() << " bytes}";
}

struct AudioCase {
  const char* name;
  std::vector<Packet> packets;
  std::vector<Block> blocks;
  const char* lastReason;  // of the last packet's drop, or null
  int switchLines;         // "switched" lines in the log
  int refusalLines;        // "refused" lines in the log
};

const Bytes kFour = {1, 2, 3, 4};
const Bytes kOdd = {1, 2, 3};

std::vector<Packet> Alternating(int count) {
  std::vector<Packet> out;
  for (int i = 0; i < count; ++i) out.push_back({static_cast<std::uint8_t>(i % 2 ? 0 : 97), kFour});
  return out;
}

std::vector<Block> AlternatingBlocks(int count) {
  std::vector<Block> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(i % 2 ? Block{LIVE_CODEC_PCMU, 0, 0, kFour} : Block{LIVE_CODEC_PCM, 8000, 16, kFour});
  }
  return out;
}

const std::vector<AudioCase>& Cases() {
  static const std::vector<AudioCase> cases = {
      {"L16BlocksAsReceived", {{97, kFour}, {97, {5, 6}}},
       {{LIVE_CODEC_PCM, 8000, 16, kFour}, {LIVE_CODEC_PCM, 8000, 16, {5, 6}}}, nullptr, 0, 0},
      // Static payload types name no rate: 0 goes out, the listener knows G.711's one rate.
      {"G711OfStaticPayloadTypes", {{0, kOdd}, {0, {4}}},
       {{LIVE_CODEC_PCMU, 0, 0, kOdd}, {LIVE_CODEC_PCMU, 0, 0, {4}}}, nullptr, 0, 0},
      {"G711WithAnnouncedRate", {{91, kOdd}}, {{LIVE_CODEC_PCMU, 16000, 0, kOdd}}, nullptr, 0, 0},
      {"PayloadTypeSwitchLoggedOncePerSwitch", {{97, kFour}, {97, kFour}, {0, kFour}, {0, kFour},
                                                {8, kFour}, {97, kFour}},
       {{LIVE_CODEC_PCM, 8000, 16, kFour}, {LIVE_CODEC_PCM, 8000, 16, kFour},
        {LIVE_CODEC_PCMU, 0, 0, kFour}, {LIVE_CODEC_PCMU, 0, 0, kFour},
        {LIVE_CODEC_PCMA, 0, 0, kFour}, {LIVE_CODEC_PCM, 8000, 16, kFour}},
       nullptr, 3, 0},
      {"RateSwitchLogged", {{97, kFour}, {96, kFour}},
       {{LIVE_CODEC_PCM, 8000, 16, kFour}, {LIVE_CODEC_PCM, 16000, 16, kFour}}, nullptr, 1, 0},
      // Half a sample would shift every later sample of the block by one byte.
      {"OddLengthL16Refused", {{97, kOdd}}, {}, "block is not whole samples", 0, 1},
      {"RefusalLoggedOncePerRun", {{97, kOdd}, {97, kOdd}, {97, kFour}, {97, kOdd}},
       {{LIVE_CODEC_PCM, 8000, 16, kFour}}, "block is not whole samples", 0, 2},
      {"L8OfAnyLength", {{93, kOdd}}, {{LIVE_CODEC_PCM, 8000, 8, kOdd}}, nullptr, 0, 0},
      {"ClockRateZeroRefused", {{95, kFour}, {95, kFour}}, {}, "clock rate cannot be played", 0, 1},
      {"AbsurdClockRateRefused", {{94, kFour}}, {}, "clock rate cannot be played", 0, 1},
      {"SampleSizeOfNoWholeBytesRefused", {{92, kFour}}, {}, "sample size cannot be played", 0, 1},
      {"EmptyPayload", {{97, {}}}, {}, "empty payload", 0, 0},
      // A server that switches on every packet writes a bounded number of lines, then one that
      // says the rest is not logged.
      {"SwitchLinesBounded", Alternating(3 * kMaxAudioLogLines),
       AlternatingBlocks(3 * kMaxAudioLogLines), nullptr, kMaxAudioLogLines, 0},
  };
  return cases;
}

Bytes Rtp(std::uint16_t seq, const Packet& packet) {
  return RtpPacket(packet.payloadType, seq, 160, false, packet.payload, 0x22222222);
}

// The library's log in a fresh folder for one test.
class LogFolder {
 public:
  LogFolder() {
    dir_ = fs::temp_directory_path() /
           ("corvane-audio-log-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    CloseLog();
    setenv("VANTREL_LOG_ROOT", dir_.c_str(), 1);
    CreateLogDirectory();
  }
  ~LogFolder() {
    CloseLog();
    unsetenv("VANTREL_LOG_ROOT");
    fs::remove_all(dir_);
  }
  // Lines that contain `word`, over every day's file (a test may run over midnight).
  int Count(const std::string& word) const {
    int n = 0;
    for (const auto& file : fs::directory_iterator(LogDirectory())) {
      std::ifstream in(file.path());
      std::string line;
      while (std::getline(in, line)) n += line.find(word) != std::string::npos;
    }
    return n;
  }

 private:
  fs::path dir_;
  static inline int counter_ = 0;
};

class AudioTable : public ::testing::TestWithParam<int> {};

TEST_P(AudioTable, BlocksReasonsAndLogLines) {
  const AudioCase& c = Cases()[static_cast<std::size_t>(GetParam())];
  LogFolder log;
  CSessionDescription description;
  description.ParseSdp(kSdp);
  AudioDepacketizer depacketizer(7);
  std::vector<Block> blocks;
  std::vector<Bytes> wire;
  const char* lastReason = nullptr;
  std::uint16_t seq = 1;
  for (const Packet& packet : c.packets) {
    wire.push_back(Rtp(seq++, packet));
    CRTPPacket view;
    ASSERT_TRUE(view.Parse(wire.back().data(), wire.back().size()));
    const SDP_MEDIA_INFO* media = description.FindMedia(view.payloadType);
    ASSERT_NE(media, nullptr) << int{packet.payloadType};
    const DepacketizeResult result = depacketizer.Push(view, AudioFormatOf(*media, view.payloadType));
    lastReason = result.reason;
    if (result.status == DepacketizeStatus::kUnit) {
      const AudioFormat& f = depacketizer.Format();
      const auto unit = depacketizer.Unit();
      blocks.push_back({f.kind, f.clockRate, f.bitsPerSample, Bytes(unit.begin(), unit.end())});
      // Straight from the packet, not a copy.
      EXPECT_EQ(unit.data(), view.payload);
    }
  }
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_STREQ(lastReason, c.lastReason);
  EXPECT_EQ(log.Count("switched mid-stream"), c.switchLines);
  EXPECT_EQ(log.Count("refused"), c.refusalLines);
  EXPECT_EQ(log.Count("[ch:07]"), c.switchLines + c.refusalLines + log.Count("not logged"));
  corvane::test::WriteSeed("audio_depacketizer", c.name, kSdp, wire);
}

INSTANTIATE_TEST_SUITE_P(AudioDepacketizer, AudioTable,
                         ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) {
                           return std::string(Cases()[static_cast<std::size_t>(info.param)].name);
                         });

// The line a listener's support reads: which payload type and format the stream left, and
// which it switched to.
TEST(AudioDepacketizerLog, SwitchNamesBothFormats) {
  LogFolder log;
  AudioDepacketizer depacketizer(3);
  const Bytes l16 = Rtp(1, {97, kFour});
  const Bytes pcmu = Rtp(2, {0, kFour});
  CRTPPacket view;
  ASSERT_TRUE(view.Parse(l16.data(), l16.size()));
  EXPECT_EQ(depacketizer.Push(view, {LIVE_CODEC_PCM, 97, 8000, 16}).status, DepacketizeStatus::kUnit);
  ASSERT_TRUE(view.Parse(pcmu.data(), pcmu.size()));
  EXPECT_EQ(depacketizer.Push(view, {LIVE_CODEC_PCMU, 0, 0, 0}).status, DepacketizeStatus::kUnit);
  EXPECT_EQ(log.Count("[ch:03] audio format switched mid-stream: payload type 97 (L16 8000 Hz) -> 0 "
                      "(PCMU 8000 Hz)"),
            1);
  EXPECT_EQ(log.Count("not logged"), 0);
}

TEST(AudioDepacketizerLog, BoundedLinesEndWithANotice) {
  LogFolder log;
  AudioDepacketizer depacketizer(1);
  std::uint16_t seq = 1;
  for (const Packet& p : Alternating(3 * kMaxAudioLogLines)) {
    const Bytes wire = Rtp(seq++, p);
    CRTPPacket view;
    ASSERT_TRUE(view.Parse(wire.data(), wire.size()));
    const AudioFormat f = p.payloadType == 0 ? AudioFormat{LIVE_CODEC_PCMU, 0, 0, 0}
                                             : AudioFormat{LIVE_CODEC_PCM, 97, 8000, 16};
    EXPECT_EQ(depacketizer.Push(view, f).status, DepacketizeStatus::kUnit);  // blocks still go out
  }
  EXPECT_EQ(log.Count("switched mid-stream"), kMaxAudioLogLines);
  EXPECT_EQ(log.Count("further format notices of this stream are not logged"), 1);
}

}  // namespace
