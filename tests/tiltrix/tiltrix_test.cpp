// CTiltrix against a fake PTZ port: every action's frame as the camera receives it, for both
// protocols; addresses, speeds, refusals, and the connection dropping and coming back.
#include "fake_ptz_receiver.h"
#include "tiltrix/tiltrix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using Protocol = FakePtzReceiver::Protocol;

struct ActionCase {
  const char* name;
  int action;
  int number;
  std::uint8_t pelcoD[4];  // command 1, command 2, data 1 (pan speed), data 2 (tilt speed)
  std::uint8_t pelcoP[4];  // data 1, data 2, data 3 (pan speed), data 4 (tilt speed)
};

// Sent in this order with pan speed 0x15 and tilt speed 0x2A.
const ActionCase kActions[] = {
    {"Stop", 0, 0, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {"Up", 1, 0, {0x00, 0x08, 0x00, 0x2A}, {0x00, 0x08, 0x00, 0x2A}},
    {"Down", 2, 0, {0x00, 0x10, 0x00, 0x2A}, {0x00, 0x10, 0x00, 0x2A}},
    {"Left", 3, 0, {0x00, 0x04, 0x15, 0x00}, {0x00, 0x04, 0x15, 0x00}},
    {"Right", 4, 0, {0x00, 0x02, 0x15, 0x00}, {0x00, 0x02, 0x15, 0x00}},
    {"FocusNear", 5, 0, {0x01, 0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00}},
    {"FocusFar", 6, 0, {0x00, 0x80, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00}},
    {"ZoomOutWide", 7, 0, {0x00, 0x40, 0x00, 0x00}, {0x00, 0x40, 0x00, 0x00}},
    {"ZoomInTele", 8, 0, {0x00, 0x20, 0x00, 0x00}, {0x00, 0x20, 0x00, 0x00}},
    {"IrisOpen", 9, 0, {0x02, 0x00, 0x00, 0x00}, {0x04, 0x00, 0x00, 0x00}},
    {"IrisClose", 10, 0, {0x04, 0x00, 0x00, 0x00}, {0x08, 0x00, 0x00, 0x00}},
    {"SetPreset5", 11, 5, {0x00, 0x03, 0x00, 0x05}, {0x00, 0x03, 0x00, 0x05}},
    {"ClearPreset6", 12, 6, {0x00, 0x05, 0x00, 0x06}, {0x00, 0x05, 0x00, 0x06}},
    {"GotoPreset255", 13, 255, {0x00, 0x07, 0x00, 0xFF}, {0x00, 0x07, 0x00, 0xFF}},
    {"UpLeft", 24, 0, {0x00, 0x0C, 0x15, 0x2A}, {0x00, 0x0C, 0x15, 0x2A}},
    {"DownLeft", 25, 0, {0x00, 0x14, 0x15, 0x2A}, {0x00, 0x14, 0x15, 0x2A}},
    {"UpRight", 26, 0, {0x00, 0x0A, 0x15, 0x2A}, {0x00, 0x0A, 0x15, 0x2A}},
    {"DownRight", 27, 0, {0x00, 0x12, 0x15, 0x2A}, {0x00, 0x12, 0x15, 0x2A}},
    {"MovementIgnoresNumber", 1, 77, {0x00, 0x08, 0x00, 0x2A}, {0x00, 0x08, 0x00, 0x2A}},
};

// The page's protocol numbers for each protocol.
int PageNumber(Protocol p) { return p == Protocol::kPelcoD ? 0 : 1; }

std::unique_ptr<CTiltrix> Connected(const FakePtzReceiver& receiver, Protocol p, int address) {
  auto ptz = std::make_unique<CTiltrix>();
  const EnumPtzProtocolID id = ptz->GetEnumPtzProtocolID(PageNumber(p));
  EXPECT_EQ(ptz->InitializePtz("127.0.0.1", receiver.port(), id, address, 9600, 8, 0, 1), 0);
  return ptz;
}

class TiltrixWire : public testing::TestWithParam<Protocol> {};

TEST_P(TiltrixWire, EveryActionReachesTheCameraAsItsFrame) {
  const Protocol p = GetParam();
  FakePtzReceiver receiver(p);
  ASSERT_TRUE(receiver.listening());
  auto ptz = Connected(receiver, p, 3);
  ptz->SetPanSpeed(0x15);
  ptz->SetTiltSpeed(0x2A);
  for (const ActionCase& c : kActions) {
    EXPECT_EQ(ptz->DoPtzControl(static_cast<EnumPtzAction>(c.action), c.number), 0) << c.name;
  }
  const auto frames = receiver.WaitForFrames(std::size(kActions));
  ASSERT_EQ(frames.size(), std::size(kActions));
  const std::uint8_t wireAddress = p == Protocol::kPelcoD ? 3 : 2;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ActionCase& c = kActions[i];
    const std::uint8_t* expected = p == Protocol::kPelcoD ? c.pelcoD : c.pelcoP;
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(frames[i].checksumOk);
    EXPECT_TRUE(frames[i].framingOk);
    EXPECT_EQ(frames[i].address, wireAddress);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(frames[i].bytes[b], expected[b]) << "byte " << b;
  }
  EXPECT_EQ(receiver.strayBytes(), 0u);
  EXPECT_EQ(receiver.connections(), 1);
}

TEST_P(TiltrixWire, SpeedsAddressAndModesApplyToLaterFrames) {
  const Protocol p = GetParam();
  FakePtzReceiver receiver(p);
  auto ptz = Connected(receiver, p, 1);
  ptz->DoPtzControl(PTZ_UP_RIGHT, 0);  // default speeds
  ptz->SetPanSpeed(500);
  ptz->SetTiltSpeed(-3);
  EXPECT_EQ(ptz->SetDomeID(200), 0);
  ptz->DoPtzControl(PTZ_UP_RIGHT, 0);
  EXPECT_EQ(ptz->SetDomeID(0), -1);    // refused: the address stays 200
  EXPECT_EQ(ptz->SetDomeID(256), -1);
  ptz->SetOsdMode();
  ptz->SetPtzMode();
  const auto f = receiver.WaitForFrames(4);
  ASSERT_EQ(f.size(), 4u);
  const std::uint8_t base = p == Protocol::kPelcoD ? 0 : 1;  // Pelco-P counts from 0
  EXPECT_EQ(f[0].address, 1 - base);
  EXPECT_EQ(f[0].bytes[2], 32);
  EXPECT_EQ(f[0].bytes[3], 32);
  EXPECT_EQ(f[1].address, 200 - base);
  EXPECT_EQ(f[1].bytes[2], 63);
  EXPECT_EQ(f[1].bytes[3], 0);
  // The on-screen menu: go to preset 95; back to PTZ mode: a stop.
  EXPECT_EQ(f[2].address, 200 - base);
  EXPECT_EQ(f[2].bytes[1], 0x07);
  EXPECT_EQ(f[2].bytes[3], 95);
  const std::uint8_t stop[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f[3].bytes, stop, 4), 0);
  for (const auto& frame : f) EXPECT_TRUE(frame.checksumOk);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TiltrixWire,
                         testing::Values(Protocol::kPelcoD, Protocol::kPelcoP),
                         [](const auto& info) {
                           return info.param == Protocol::kPelcoD ? "PelcoD" : "PelcoP";
                         });

TEST(Tiltrix, ProtocolNumbers) {
  CTiltrix ptz;
  EXPECT_EQ(ptz.GetEnumPtzProtocolID(0), PTZ_PROTOCOL_PELCO_D);
  EXPECT_EQ(ptz.GetEnumPtzProtocolID(1), PTZ_PROTOCOL_PELCO_P);
  for (int other : {-1, 2, 3, 1000}) EXPECT_EQ(ptz.GetEnumPtzProtocolID(other), PTZ_PROTOCOL_NONE);
}

struct InitCase {
  const char* name;
  const char* address;
  std::uint16_t port;
  EnumPtzProtocolID protocol;
  int deviceId;
};

TEST(Tiltrix, RefusedInitializationChangesNothing) {
  const InitCase refused[] = {
      {"NullAddress", nullptr, 7000, PTZ_PROTOCOL_PELCO_D, 1},
      {"EmptyAddress", "", 7000, PTZ_PROTOCOL_PELCO_D, 1},
      {"PortZero", "127.0.0.1", 0, PTZ_PROTOCOL_PELCO_D, 1},
      {"NoProtocol", "127.0.0.1", 7000, PTZ_PROTOCOL_NONE, 1},
      {"UnknownProtocol", "127.0.0.1", 7000, static_cast<EnumPtzProtocolID>(9), 1},
      {"DeviceZero", "127.0.0.1", 7000, PTZ_PROTOCOL_PELCO_P, 0},
      {"Device256", "127.0.0.1", 7000, PTZ_PROTOCOL_PELCO_P, 256},
  };
  CTiltrix ptz;
  for (const InitCase& c : refused) {
    EXPECT_EQ(ptz.InitializePtz(c.address, c.port, c.protocol, c.deviceId, 9600, 8, 0, 1), -1)
        << c.name;
  }
  // Still not initialised: commands are refused and nothing is sent.
  EXPECT_EQ(ptz.DoPtzControl(PTZ_UP, 0), -1);
  EXPECT_EQ(ptz.SetDomeBaudRate(0), -1);
  EXPECT_EQ(ptz.SetDomeBaudRate(4800), 0);
}

TEST(Tiltrix, RefusedCommandsSendNothing) {
  FakePtzReceiver receiver(Protocol::kPelcoD);
  auto ptz = Connected(receiver, Protocol::kPelcoD, 1);
  EXPECT_EQ(ptz->DoPtzControl(static_cast<EnumPtzAction>(99), 0), -1);
  EXPECT_EQ(ptz->DoPtzControl(PTZ_PRESET_GOTO, 0), -1);
  EXPECT_EQ(ptz->DoPtzControl(PTZ_PRESET_SET, 300), -1);
  EXPECT_EQ(ptz->DoPtzControl(PTZ_STOP, 0), 0);  // the only frame
  const auto frames = receiver.WaitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes[1], 0);
}

// The worker's connection handling: these run under ThreadSanitizer too.
TEST(TiltrixConcurrency, DroppedConnectionIsReopenedAtTheNextCommand) {
  FakePtzReceiver receiver(Protocol::kPelcoD);
  auto ptz = Connected(receiver, Protocol::kPelcoD, 1);
  ptz->DoPtzControl(PTZ_UP, 0);
  ASSERT_EQ(receiver.WaitForFrames(1).size(), 1u);
  receiver.DropConnection();
  ptz->DoPtzControl(PTZ_DOWN, 0);
  ptz->DoPtzControl(PTZ_STOP, 0);
  const auto frames = receiver.WaitForFrames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].bytes[1], 0x10);
  EXPECT_EQ(frames[1].connection, 2);
  EXPECT_EQ(frames[2].bytes[1], 0x00);
  EXPECT_EQ(receiver.connections(), 2);
}

TEST(TiltrixConcurrency, RefusedConnectionLosesOnlyTheCommandsQueuedUntilThen) {
  std::uint16_t port = 0;
  {
    FakePtzReceiver gone(Protocol::kPelcoP);
    port = gone.port();
  }
  auto ptz = std::make_unique<CTiltrix>();
  ASSERT_EQ(ptz->InitializePtz("127.0.0.1", port, PTZ_PROTOCOL_PELCO_P, 1, 9600, 8, 0, 1), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ptz->DoPtzControl(PTZ_LEFT, 0), 0);  // queued; the connection will be refused
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  FakePtzReceiver receiver(Protocol::kPelcoP, port);
  ASSERT_TRUE(receiver.listening());
  // The refused LEFT may or may not have been tried before the listener came back; a command
  // given now is delivered either way, on a fresh connection.
  ptz->DoPtzControl(PTZ_STOP, 0);
  const auto frames = receiver.WaitFor([](const std::vector<ReceivedFrame>& f) {
    return !f.empty() && f.back().bytes[1] == 0x00;
  });
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().bytes[1], 0x00);
  EXPECT_EQ(receiver.connections(), 1);
}

// The connection drops after a move went out, and the camera cannot be reached for the stop:
// the stop is kept (the newest one, when several could not go) and delivered at the next
// connection that succeeds, without waiting for another command.
TEST(TiltrixConcurrency, StopThatFindsNoConnectionIsDeliveredAtTheNextConnect) {
  auto camera = std::make_unique<FakePtzReceiver>(Protocol::kPelcoD);
  const std::uint16_t port = camera->port();
  FakePtzReceiver elsewhere(Protocol::kPelcoD);  // a second camera: shows the worker went on
  auto ptz = Connected(*camera, Protocol::kPelcoD, 1);
  ptz->DoPtzControl(PTZ_UP, 0);
  ASSERT_EQ(camera->WaitForFrames(1).size(), 1u);
  camera.reset();  // the camera (or its encoder) goes away: connection and listener
  const auto toCamera = [&](int address) {
    ASSERT_EQ(ptz->InitializePtz("127.0.0.1", port, PTZ_PROTOCOL_PELCO_D, address, 9600, 8, 0, 1), 0);
  };
  const auto toElsewhere = [&] {
    ASSERT_EQ(ptz->InitializePtz("127.0.0.1", elsewhere.port(), PTZ_PROTOCOL_PELCO_D, 9, 9600, 8, 0, 1), 0);
  };
  ptz->DoPtzControl(PTZ_STOP, 0);  // refused: kept
  toCamera(2);
  ptz->DoPtzControl(PTZ_STOP, 0);  // refused as well: the newer stop replaces the kept one
  toElsewhere();
  ptz->DoPtzControl(PTZ_LEFT, 0);
  ASSERT_EQ(elsewhere.WaitForFrames(1).size(), 1u);  // both stops were tried by now

  FakePtzReceiver back(Protocol::kPelcoD, port);
  ASSERT_TRUE(back.listening());
  auto frames = back.WaitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes[1], 0x00);
  EXPECT_EQ(frames[0].address, 2);
  // Owed no more: the next command follows it, and the older stop never comes.
  toCamera(2);
  ptz->DoPtzControl(PTZ_DOWN, 0);
  frames = back.WaitForFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes[1], 0x10);
  EXPECT_EQ(back.connections(), 1);
}

TEST(TiltrixConcurrency, WhatTheDeviceSendsBackIsDiscardedAndKeepsTheConnection) {
  FakePtzReceiver receiver(Protocol::kPelcoD);
  receiver.EchoFrames(true);
  auto ptz = Connected(receiver, Protocol::kPelcoD, 1);
  constexpr std::size_t kCommands = 100;
  for (std::size_t i = 0; i < kCommands; ++i) {
    ptz->DoPtzControl(i % 2 ? PTZ_LEFT : PTZ_STOP, 0);
    if (i % 10 == 9) receiver.WaitForFrames(i + 1);  // let the echoes pile up between commands
  }
  const auto frames = receiver.WaitForFrames(kCommands);
  EXPECT_EQ(frames.size(), kCommands);
  EXPECT_EQ(receiver.connections(), 1);
}

TEST(TiltrixConcurrency, DestructionStillDeliversQueuedCommandsOnAnOpenConnection) {
  FakePtzReceiver receiver(Protocol::kPelcoD);
  auto ptz = Connected(receiver, Protocol::kPelcoD, 1);
  ptz->DoPtzControl(PTZ_ZOOM_IN, 0);
  ASSERT_EQ(receiver.WaitForFrames(1).size(), 1u);
  ptz->DoPtzControl(PTZ_RIGHT, 0);
  ptz->DoPtzControl(PTZ_STOP, 0);
  ptz.reset();
  const auto frames = receiver.WaitForFrames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].bytes[1], 0x00);
}

}  // namespace

namespace {

// A listener whose accept queue is full: further connects hang until the client gives up.
struct FullListener {
  int listenFd = -1;
  int occupant = -1;
  std::uint16_t port = 0;
  FullListener() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd, 0) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      return;
    }
    port = ntohs(a.sin_port);
    occupant = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(occupant, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port = 0;
  }
  ~FullListener() {
    if (occupant >= 0) close(occupant);
    if (listenFd >= 0) close(listenFd);
  }
};

TEST(TiltrixConcurrency, DestructionDoesNotWaitForAConnectInProgress) {
  FullListener full;
  ASSERT_NE(full.port, 0);
  auto ptz = std::make_unique<CTiltrix>();
  ASSERT_EQ(ptz->InitializePtz("127.0.0.1", full.port, PTZ_PROTOCOL_PELCO_D, 1, 9600, 8, 0, 1), 0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3 * CTiltrix::kMaxQueuedCommands; ++i) ptz->DoPtzControl(PTZ_UP, 0);
  const auto queued = std::chrono::steady_clock::now();
  ptz.reset();  // the worker is (or is about to be) waiting for the connection
  const auto destroyed = std::chrono::steady_clock::now();
  EXPECT_LT(queued - start, std::chrono::milliseconds(50));
  EXPECT_LT(destroyed - queued, std::chrono::milliseconds(500));
}

}  // namespace
