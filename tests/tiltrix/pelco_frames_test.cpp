// Golden frames of both protocols, byte by byte, from the encoders.
#include "pelco_d.h"
#include "pelco_p.h"
#include "ptz_actions.h"
#include "tiltrix/tiltrix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const tiltrix::Frame& f) { return Bytes(f.bytes.begin(), f.bytes.begin() + f.size); }

struct GoldenCase {
  const char* name;
  int action;
  int number;
  int address;
  Bytes pelcoD;  // sync, address, command 1, command 2, pan speed, tilt speed, sum
  Bytes pelcoP;  // STX, address - 1, data 1, data 2, pan speed, tilt speed, ETX, XOR
};

// Pan speed 0x20, tilt speed 0x10 throughout.
const GoldenCase kGolden[] = {
    {"Stop", PTZ_STOP, 0, 1,
     {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
     {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x0F}},
    {"PanRight", PTZ_RIGHT, 0, 1,
     {0xFF, 0x01, 0x00, 0x02, 0x20, 0x00, 0x23},
     {0xA0, 0x00, 0x00, 0x02, 0x20, 0x00, 0xAF, 0x2D}},
    {"TiltUp", PTZ_UP, 0, 1,
     {0xFF, 0x01, 0x00, 0x08, 0x00, 0x10, 0x19},
     {0xA0, 0x00, 0x00, 0x08, 0x00, 0x10, 0xAF, 0x17}},
    {"DownLeftAddress2", PTZ_DOWN_LEFT, 0, 2,
     {0xFF, 0x02, 0x00, 0x14, 0x20, 0x10, 0x46},
     {0xA0, 0x01, 0x00, 0x14, 0x20, 0x10, 0xAF, 0x2A}},
    {"ZoomTele", PTZ_ZOOM_IN, 0, 1,
     {0xFF, 0x01, 0x00, 0x20, 0x00, 0x00, 0x21},
     {0xA0, 0x00, 0x00, 0x20, 0x00, 0x00, 0xAF, 0x2F}},
    {"FocusNear", PTZ_FOCUS_NEAR, 0, 1,
     {0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02},
     {0xA0, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAF, 0x0D}},
    {"GotoPreset1", PTZ_PRESET_GOTO, 1, 1,
     {0xFF, 0x01, 0x00, 0x07, 0x00, 0x01, 0x09},
     {0xA0, 0x00, 0x00, 0x07, 0x00, 0x01, 0xAF, 0x09}},
    {"ChecksumWrapsAddress255", PTZ_DOWN_RIGHT, 0, 255,
     {0xFF, 0xFF, 0x00, 0x12, 0x20, 0x10, 0x41},
     {0xA0, 0xFE, 0x00, 0x12, 0x20, 0x10, 0xAF, 0xD3}},
};

class PelcoGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(PelcoGolden, Frames) {
  const GoldenCase& c = GetParam();
  const auto command = tiltrix::CommandForAction(c.action, c.number, 0x20, 0x10);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(ToBytes(tiltrix::EncodePelcoD(static_cast<std::uint8_t>(c.address), *command)),
            c.pelcoD);
  EXPECT_EQ(ToBytes(tiltrix::EncodePelcoP(c.address, *command)), c.pelcoP);
}

INSTANTIATE_TEST_SUITE_P(Table, PelcoGolden, testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PtzActions, RefusedActionsAndPresetNumbers) {
  for (int action : {-1, 14, 23, 28, 99}) {
    EXPECT_FALSE(tiltrix::CommandForAction(action, 0, 1, 1)) << action;
  }
  for (int action : {PTZ_PRESET_SET, PTZ_PRESET_CLEAR, PTZ_PRESET_GOTO}) {
    EXPECT_FALSE(tiltrix::CommandForAction(action, 0, 1, 1)) << action;
    EXPECT_FALSE(tiltrix::CommandForAction(action, 256, 1, 1)) << action;
    EXPECT_TRUE(tiltrix::CommandForAction(action, 255, 1, 1)) << action;
  }
}

TEST(PtzActions, SpeedBytesAreClamped) {
  EXPECT_EQ(tiltrix::SpeedByte(-5), 0);
  EXPECT_EQ(tiltrix::SpeedByte(0), 0);
  EXPECT_EQ(tiltrix::SpeedByte(40), 40);
  EXPECT_EQ(tiltrix::SpeedByte(63), 63);
  EXPECT_EQ(tiltrix::SpeedByte(64), 63);
  EXPECT_EQ(tiltrix::SpeedByte(100000), 63);
}

}  // namespace
