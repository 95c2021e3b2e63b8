// H.264 access units as fragmented MP4: how units are cut into NAL units, what the
// initialisation segment and the fragments hold, and that ffmpeg plays what they make.
#include "mp4_fragments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media/clip_maker.h"

namespace corvane::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> Nals(const Bytes& unit) {
  std::vector<Bytes> out;
  ForEachNalUnit(std::span<const std::uint8_t>(unit), [&](std::span<const std::uint8_t> nal) {
    out.emplace_back(nal.begin(), nal.end());
  });
  return out;
}

struct NalCase {
  const char* name;
  Bytes unit;
  std::vector<Bytes> nals;
};

TEST(ForEachNalUnit, CutsAtStartCodesOfThreeAndFourBytes) {
  const NalCase cases[] = {
      {"empty", {}, {}},
      {"no_start_code", {0x65, 0x88, 0x84}, {}},
      {"four_byte_codes", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}, {{0x67, 0x42}, {0x68, 0xCE}}},
      {"three_byte_codes", {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x41, 0x9B}, {{0x41, 0x9A}, {0x41, 0x9B}}},
      {"junk_before_the_first", {0x12, 0x34, 0, 0, 1, 0x65, 0x01}, {{0x65, 0x01}}},
      {"trailing_zero_bytes", {0, 0, 1, 0x65, 0x01, 0, 0, 0, 0, 0, 1, 0x41, 0x02, 0, 0}, {{0x65, 0x01}, {0x41, 0x02}}},
      {"empty_units_between", {0, 0, 1, 0, 0, 1, 0x65, 0x07}, {{0x65, 0x07}}},
      {"start_code_at_the_end", {0, 0, 1, 0x65, 0x07, 0, 0, 1}, {{0x65, 0x07}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Nals(c.unit), c.nals);
  }
}

// A baseline key frame of 704 x 480: SPS (profile 66, constraints 0xC0, level 30), PPS, IDR.
const Bytes kKeyUnit = {0, 0, 0, 1, 0x09, 0xF0,                                // delimiter
                        0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xB0,  // SPS
                        0, 0, 0, 1, 0x68, 0xCB, 0x83, 0xCB, 0x20,              // PPS
                        0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};             // IDR slice

std::uint32_t Be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

TEST(Mp4Fragmenter, StartsFromTheKeyFramesParameterSets) {
  Mp4Fragmenter mp4;
  std::string init;
  EXPECT_FALSE(mp4.Fragment(std::span<const std::uint8_t>(kKeyUnit).subspan(0, 17), true, 0, 3600, init))
      << "a unit of parameter sets only holds no sample";
  ASSERT_TRUE(mp4.Start(kKeyUnit, 704, 480, init));
  EXPECT_EQ(mp4.Codec(), "avc1.42c01e");
  EXPECT_EQ(init.substr(4, 4), "ftyp");
  EXPECT_EQ(init.substr(Be32(init, 0) + 4, 4), "moov");
  EXPECT_EQ(Be32(init, 0) + Be32(init, Be32(init, 0)), init.size());
  const auto avcC = init.find("avcC");
  ASSERT_NE(avcC, std::string::npos);
  // version 1, profile, constraints, level, 4-byte lengths, one SPS of 7 bytes
  EXPECT_EQ(init.substr(avcC + 4, 8), std::string("\x01\x42\xC0\x1E\xFF\xE1\x00\x07", 8));
  EXPECT_FALSE(mp4.ParameterSetsDiffer(kKeyUnit));
  Bytes other = kKeyUnit;
  other[14] = 0xDA;  // another SPS
  EXPECT_TRUE(mp4.ParameterSetsDiffer(other));

  const struct {
    const char* name;
    Bytes unit;
  } refused[] = {
      {"no PPS", Bytes(kKeyUnit.begin(), kKeyUnit.begin() + 17)},
      {"no SPS", Bytes(kKeyUnit.begin() + 17, kKeyUnit.end())},
      {"SPS too short", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCB}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    Mp4Fragmenter fresh;
    std::string none = "untouched";
    EXPECT_FALSE(fresh.Start(r.unit, 704, 480, none));
    EXPECT_EQ(none, "untouched");
    EXPECT_FALSE(fresh.Started());
  }
}

TEST(Mp4Fragmenter, AFragmentHoldsTheUnitAsOneLengthPrefixedSample) {
  Mp4Fragmenter mp4;
  std::string fragment;
  ASSERT_TRUE(mp4.Fragment(kKeyUnit, true, 0x123456789ull, 3600, fragment));
  const std::uint32_t moof = Be32(fragment, 0);
  EXPECT_EQ(fragment.substr(4, 4), "moof");
  EXPECT_EQ(fragment.substr(moof + 4, 4), "mdat");
  // The sample: the IDR slice only (delimiter and parameter sets are left out).
  EXPECT_EQ(fragment.substr(moof + 8), std::string("\x00\x00\x00\x05\x65\x88\x84\x00\x33", 9));
  const auto tfdt = fragment.find("tfdt");
  EXPECT_EQ(fragment.substr(tfdt + 8, 8), std::string("\x00\x00\x00\x01\x23\x45\x67\x89", 8));
  const auto trun = fragment.find("trun");
  EXPECT_EQ(Be32(fragment, trun + 8), 1u);             // one sample
  EXPECT_EQ(Be32(fragment, trun + 12), moof + 8);      // data offset from the moof
  EXPECT_EQ(Be32(fragment, trun + 16), 3600u);         // duration
  EXPECT_EQ(Be32(fragment, trun + 20), 9u);            // size
  EXPECT_EQ(Be32(fragment, trun + 24), 0x02000000u);   // a key frame: depends on nothing
  ASSERT_TRUE(mp4.Fragment(Bytes{0, 0, 1, 0x41, 0x9A}, false, 3600, 3600, fragment));
  EXPECT_EQ(Be32(fragment, fragment.find("trun") + 24), 0x01010000u);
  EXPECT_EQ(Be32(fragment, fragment.find("mfhd") + 8), 2u);  // sequence numbers count up
}

// What the fragments of a real encoder's stream make is played by ffmpeg: every picture, at the
// stream's size.
TEST(Mp4Fragmenter, FfmpegPlaysTheFragmentsOfAnEncodedClip) {
  if (!media::testing::FfmpegAvailable()) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = media::testing::MakeTempDir();
  const auto units = media::testing::SplitH264(media::testing::MakeH264Clip(dir, "0x3080C0", 176, 144, 12));
  ASSERT_EQ(units.size(), 12u);
  Mp4Fragmenter mp4;
  std::string file, part;
  ASSERT_TRUE(mp4.Start(units[0], 176, 144, file));
  std::uint64_t time = 0;
  for (const auto& unit : units) {
    const auto nals = Nals(unit);  // one vector: begin and end of two temporaries never meet
    const bool key = std::any_of(nals.begin(), nals.end(),
                                 [](const Bytes& n) { return (n[0] & 0x1F) == 5; });
    ASSERT_TRUE(mp4.Fragment(unit, key, time, 9000, part));
    file += part;
    time += 9000;
  }
  const std::string path = dir + "/stream.mp4";
  std::ofstream(path, std::ios::binary) << file;
  const std::string probe = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=width,height,nb_read_frames -of csv=p=0 " + path;
  std::string out;
  if (FILE* pipe = popen(probe.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
  }
  EXPECT_EQ(out, "176,144,12\n");
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace corvane::host
