// The scripting interface: the table itself, each method's result and effect before the window
// exists, while live and after Close, and how bad calls are refused.
#include "context_menu.h"
#include "control_fixture.h"
#include "method_table.h"
#include "platform/dispatch_args.h"

#include <functional>
#include <set>

using namespace platform;
using controltest::ControlTest;

TEST(MethodTable, NamesAndDispidsAreExactlyTheInterfaces) {
  const std::vector<std::pair<std::string, DISPID>> expected = {
      {"AboutBox", -552},       {"Play", 1},              {"Stop", 4},
      {"SetDrawSize", 5},       {"SetPTZInfo", 6},        {"SetTiltSpeed", 7},
      {"SetPanSpeed", 8},       {"DoPtzControl", 9},      {"SetOsdMode", 10},
      {"SetPtzMode", 11},       {"DrawMotionCell", 12},   {"GetMDMask", 13},
      {"SetMDMask", 15},        {"SetPlayVolume", 16},    {"SetSendVolume", 19},
      {"GetSendVolume", 20},    {"StartSendAudio", 21},   {"StopSendAudio", 22},
      {"StartPlayAudio", 23},   {"StopPlayAudio", 24},    {"GetPlayVolme", 25},
      {"InitPlayAudio", 26},    {"InitSendAudio", 27},    {"IsInitPlayAudio", 28},
      {"IsInitSendAudio", 29},  {"GetMaxSendVolume", 30}, {"GetMinSendVolume", 31},
      {"SetUseHttp", 32},       {"SetDomeID", 33},        {"SetDomeBaudrate", 34},
      {"SetRTSPUserInfo", 35},  {"SetPtzPort", 36},       {"Connect", 37},
      // Added to the original interface, on DISPIDs it never used.
      {"SetVerifyCertificate", 38}, {"SetTrustedFingerprint", 39}, {"SetCAFile", 40},
      {"GetLastConnectError", 41},  {"GetPlayingMethod", 42},  {"SetAutomaticTransport", 43}};
  std::vector<std::pair<std::string, DISPID>> actual;
  for (const auto& m : CorvaneMethodInfos()) actual.emplace_back(std::string(m.name), m.dispid);
  EXPECT_EQ(actual, expected);

  // SetPtzMode declares its two unnamed values; Connect's port is unsigned 16-bit.
  const MethodInfo* ptzMode = FindMethodByName(CorvaneMethodInfos(), "SetPtzMode");
  ASSERT_EQ(ptzMode->params.size(), 2u);
  EXPECT_EQ(ptzMode->params[0].type, VT_I2);
  EXPECT_TRUE(ptzMode->params[0].name.empty());
  const MethodInfo* connect = FindMethodByName(CorvaneMethodInfos(), "Connect");
  EXPECT_EQ(connect->params[1].type, VT_UI2);
  EXPECT_EQ(connect->result, VT_BOOL);
  EXPECT_EQ(FindMethodByName(CorvaneMethodInfos(), "GetPlayVolme")->result, VT_UI4);
  EXPECT_EQ(FindMethodByName(CorvaneMethodInfos(), "SetPTZInfo")->result, VT_I2);
}

namespace {

struct MethodCase {
  const char* method;
  std::vector<Variant> args;
  Variant withoutReceiver;  // before the window and after Close
  Variant live;
  std::vector<std::string> receiverCalls;  // while live
  std::vector<std::string> ptzCalls;       // while live
};

const Variant kNone{};
const Variant kTrue = Variant::Bool(true);
const Variant kFalse = Variant::Bool(false);

std::vector<MethodCase> Cases() {
  using V = Variant;
  return {
      {"Play", {V::String("cam"), V::I4(5000), V::I4(554)}, kFalse, kTrue,
       {"StartLive cam:554 udp /"}, {}},
      {"Stop", {}, kNone, kNone, {}, {}},
      {"SetDrawSize", {V::I4(640), V::I4(480)}, kNone, kNone, {"SetDrawSize 640 480"}, {}},
      // Page protocol 1 is Pelco-P (PTZ_PROTOCOL_PELCO_P = 2).
      {"SetPTZInfo", {V::String("10.0.0.9"), V::I4(1), V::I4(1), V::I4(9600), V::I4(8), V::I4(0), V::I4(1)},
       V::I2(0), V::I2(0), {}, {"InitializePtz 10.0.0.9 7000 2 1 9600 8 0 1"}},
      {"SetTiltSpeed", {V::I2(-5)}, kFalse, kFalse, {}, {"SetTiltSpeed -5"}},
      {"SetPanSpeed", {V::I2(5)}, kFalse, kFalse, {}, {"SetPanSpeed 5"}},
      {"DoPtzControl", {V::I2(12), V::I2(3)}, kFalse, kFalse, {}, {"DoPtzControl 12 3"}},
      {"SetOsdMode", {}, kFalse, kFalse, {}, {"SetOsdMode"}},
      {"SetPtzMode", {V::I2(5), V::I2(9)}, kFalse, kFalse, {}, {"SetPtzMode"}},
      {"DrawMotionCell", {V::Bool(true)}, kNone, kNone, {"ShowMotionCells 1", "SetMotionCells 0"}, {}},
      {"GetMDMask", {}, V::String("0"), V::String("0"), {}, {}},
      {"SetMDMask", {V::String("ff")}, kNone, kNone, {"SetMotionCells ff"}, {}},
      {"SetPlayVolume", {V::I4(3000)}, kFalse, kTrue, {"SetPlayerVolume 50"}, {}},
      {"SetSendVolume", {V::I4(5)}, kNone, kNone, {}, {}},
      {"GetSendVolume", {}, V::I4(0), V::I4(0), {}, {}},
      {"StartSendAudio", {}, kFalse, kTrue, {"SetSending 1"}, {}},
      {"StopSendAudio", {}, kNone, kNone, {"SetSending 0"}, {}},
      {"StartPlayAudio", {}, kFalse, kTrue, {"SetPlaying 1"}, {}},
      {"StopPlayAudio", {}, kNone, kNone, {"SetPlaying 0"}, {}},
      {"GetPlayVolme", {}, V::UI4(0), V::UI4(3000), {}, {}},
      {"InitPlayAudio", {V::I4(16), V::I4(8000)}, kFalse, kTrue, {"SetAudioFormat 16 8000"}, {}},
      {"InitSendAudio", {V::I4(16), V::I4(8000)}, kFalse, kTrue,
       {"SetAudioFormat 16 8000", "SetSending 1"}, {}},
      {"IsInitPlayAudio", {}, kFalse, kFalse, {}, {}},
      {"IsInitSendAudio", {}, kFalse, kFalse, {}, {}},
      {"GetMaxSendVolume", {}, V::I4(0), V::I4(0), {}, {}},
      {"GetMinSendVolume", {}, V::I4(0), V::I4(0), {}, {}},
      {"SetUseHttp", {V::Bool(true)}, kNone, kNone, {}, {}},
      {"SetDomeID", {V::I2(3)}, kNone, kNone, {}, {"SetDomeID 3"}},
      {"SetDomeBaudrate", {V::I4(9600)}, kNone, kNone, {}, {"SetDomeBaudRate 9600"}},
      {"SetRTSPUserInfo", {V::String("u"), V::String("p")}, kNone, kNone, {}, {}},
      {"SetPtzPort", {V::UI2(7001)}, kNone, kNone, {}, {}},
      {"Connect", {V::String("cam"), V::UI2(8554), V::I2(1), V::String("u"), V::String("p")}, kFalse,
       kTrue, {"StartLive cam:8554 udp u/p"}, {}},
      {"AboutBox", {}, kNone, kNone, {}, {}},
      {"SetVerifyCertificate", {V::Bool(false)}, kNone, kNone, {}, {}},
      {"SetTrustedFingerprint", {V::String("AB:CD")}, kNone, kNone, {}, {}},
      {"SetCAFile", {V::String("/etc/cam-ca.pem")}, kNone, kNone, {}, {}},
      {"GetLastConnectError", {}, V::String(""), V::String(""), {}, {}},
      {"GetPlayingMethod", {}, V::I2(0), V::I2(0), {}, {}},
      {"SetAutomaticTransport", {V::Bool(true)}, kNone, kNone, {}, {}},
  };
}

enum class Phase { BeforeWindow, Live, AfterClose };

class MethodTableTest : public ControlTest, public ::testing::WithParamInterface<Phase> {};

}  // namespace

TEST_P(MethodTableTest, EachMethodsResultAndEffect) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.method);
    if (GetParam() == Phase::BeforeWindow) {
      Make();
    } else {
      MakeLive();
      if (GetParam() == Phase::AfterClose) {
        ASSERT_EQ(object_->Close(OLECLOSE_NOSAVE), S_OK);
      }
    }
    receiver_.calls.clear();
    ptzCalls_.clear();
    Variant result = Variant::String("unset");
    ASSERT_EQ(Call(c.method, c.args, &result), S_OK);
    const bool live = GetParam() == Phase::Live;
    EXPECT_EQ(result, live ? c.live : c.withoutReceiver);
    EXPECT_EQ(receiver_.calls, live ? c.receiverCalls : std::vector<std::string>{});
    EXPECT_EQ(ptzCalls_, live ? c.ptzCalls : std::vector<std::string>{});
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Control, MethodTableTest,
                         ::testing::Values(Phase::BeforeWindow, Phase::Live, Phase::AfterClose),
                         [](const auto& info) {
                           return std::string(info.param == Phase::BeforeWindow ? "BeforeWindow"
                                              : info.param == Phase::Live     ? "Live"
                                                                              : "AfterClose");
                         });

TEST_F(ControlTest, PlayAndConnectBeforeTheWindowStoreNothing) {
  Make();
  Variant r;
  ASSERT_EQ(Call("Play", {Variant::String("cam"), Variant::I4(5000), Variant::I4(554)}, &r), S_OK);
  ASSERT_EQ(Call("Connect", {Variant::String("cam"), Variant::UI2(554), Variant::I2(1),
                             Variant::String("u"), Variant::String("p")}, &r), S_OK);
  EXPECT_EQ(ctrl().serverAddress(), "");
  EXPECT_EQ(ctrl().serverPort(), 0);
  EXPECT_EQ(ctrl().userName(), "");
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Idle);
}

TEST_F(ControlTest, PlayUsesTheRtspPortAndShowsConnecting) {
  MakeLive();
  ASSERT_EQ(Call("SetRTSPUserInfo", {Variant::String("admin"), Variant::String("pw")}), S_OK);
  ASSERT_EQ(Call("SetUseHttp", {Variant::Bool(true)}), S_OK);
  ASSERT_EQ(Call("Play", {Variant::String("10.1.1.1"), Variant::I4(5000), Variant::I4(554)}), S_OK);
  EXPECT_EQ(receiver_.calls, std::vector<std::string>{"StartLive 10.1.1.1:554 http admin/pw"});
  EXPECT_EQ(ctrl().serverAddress(), "10.1.1.1");
  EXPECT_EQ(ctrl().serverPort(), 554);
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Connecting);
  EXPECT_EQ(backend_.erasingInvalidations(), 1);
}

TEST_F(ControlTest, ConnectMethodOneClearsUseHttpEveryOtherValueSetsIt) {
  const std::pair<std::int16_t, bool> cases[] = {{1, false}, {0, true}, {2, true}, {3, true}, {-1, true}};
  for (const auto& [method, http] : cases) {
    SCOPED_TRACE(method);
    MakeLive();
    ASSERT_EQ(Call("SetUseHttp", {Variant::Bool(!http)}), S_OK);
    ASSERT_EQ(Call("Connect", {Variant::String("cam"), Variant::UI2(554), Variant::I2(method),
                               Variant::String("u"), Variant::String("p")}), S_OK);
    EXPECT_EQ(ctrl().useHttp() != 0, http);
    EXPECT_EQ(receiver_.calls.back(), std::string("StartLive cam:554 ") + (http ? "http" : "udp") + " u/p");
    // No method value asks for the automatic transport: pages pass 0 with the camera's HTTP port.
    EXPECT_FALSE(ctrl().receiver()->connectSettings().automatic);
    TearDown();
    receiver_.calls.clear();
  }
}

// SetAutomaticTransport is taken by the next start of the view and holds whatever SetUseHttp and
// Connect's method say, until it is turned off; useHttp keeps its own meaning meanwhile, and the
// running view keeps what it started with.
TEST_F(ControlTest, SetAutomaticTransportAsksForTheAutomaticMethodAtTheNextStart) {
  using Step = std::pair<const char*, std::vector<Variant>>;
  const auto connect = [](std::int16_t method) {
    return Step{"Connect", {Variant::String("cam"), Variant::UI2(554), Variant::I2(method),
                            Variant::String("u"), Variant::String("p")}};
  };
  const auto automatic = [](bool on) { return Step{"SetAutomaticTransport", {Variant::Bool(on)}}; };
  const auto http = [](bool on) { return Step{"SetUseHttp", {Variant::Bool(on)}}; };
  const Step play = {"Play", {Variant::String("cam"), Variant::I4(0), Variant::I4(554)}};
  struct Case {
    std::vector<Step> calls;
    bool automatic;  // what the last start asked for
    bool http;
  };
  for (const Case& c : {Case{{connect(0)}, false, true},
                        Case{{automatic(true), play}, true, false},
                        Case{{automatic(true), connect(1)}, true, false},
                        Case{{automatic(true), connect(0)}, true, true},
                        Case{{automatic(true), connect(-1)}, true, true},
                        Case{{automatic(true), http(true), play}, true, true},
                        Case{{automatic(true), connect(3), http(false), play}, true, false},
                        Case{{connect(1), automatic(true)}, false, false},  // not before the next start
                        Case{{automatic(true), play, automatic(false)}, true, false},
                        Case{{automatic(true), play, automatic(false), play}, false, false},
                        Case{{automatic(true), connect(2), automatic(false), connect(2)}, false, true}}) {
    MakeLive();
    ASSERT_EQ(Call("SetRTSPUserInfo", {Variant::String("u"), Variant::String("p")}), S_OK);
    std::string trace;
    for (const auto& [name, args] : c.calls) {
      ASSERT_EQ(Call(name, args), S_OK);
      trace += std::string(name) + (args.size() == 5 ? "(" + std::to_string(args[2].integer) + ") "
                                    : args.size() == 1 ? "(" + std::to_string(args[0].integer != 0) + ") "
                                                       : " ");
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(ctrl().receiver()->connectSettings().automatic, c.automatic);
    EXPECT_EQ(ctrl().useHttp() != 0, c.http);
    EXPECT_EQ(receiver_.calls.back(), std::string("StartLive cam:554 ") + (c.http ? "http" : "udp") + " u/p");
    TearDown();
    receiver_.calls.clear();
  }
}

// The certificate settings and the automatic transport reach the receiver with every start of the
// view: Play, Connect, the menu's Play and a reconnection; the address goes on as the page gave it.
TEST_F(ControlTest, ConnectSettingsGoWithEveryStartOfTheView) {
  MakeLive();
  LiveConnectSettings defaults;
  ASSERT_EQ(Call("Connect", {Variant::String("rtsps://cam/live"), Variant::UI2(554), Variant::I2(1),
                             Variant::String("u"), Variant::String("p")}), S_OK);
  EXPECT_EQ(ctrl().receiver()->connectSettings(), defaults);
  EXPECT_EQ(receiver_.calls.back(), "StartLive rtsps://cam/live:554 udp u/p");

  ASSERT_EQ(Call("SetVerifyCertificate", {Variant::Bool(false)}), S_OK);
  ASSERT_EQ(Call("SetTrustedFingerprint", {Variant::String("AB:CD")}), S_OK);
  ASSERT_EQ(Call("SetCAFile", {Variant::String("/etc/cam-ca.pem")}), S_OK);
  ASSERT_EQ(Call("SetAutomaticTransport", {Variant::Bool(true)}), S_OK);
  LiveConnectSettings wanted;
  wanted.automatic = true;
  wanted.verifyCertificate = false;
  wanted.trustedFingerprint = "AB:CD";
  wanted.caFile = "/etc/cam-ca.pem";
  // Nothing changes for the running view until it starts again.
  EXPECT_EQ(ctrl().receiver()->connectSettings(), defaults);

  const std::vector<std::pair<const char*, std::function<void()>>> starts = {
      {"Play", [&] { Call("Play", {Variant::String("rtsps://cam/live"), Variant::I4(0), Variant::I4(554)}); }},
      {"menu Play", [&] { Send(WM_COMMAND, ID_PLAY); }},
      {"reconnection", [&] {
         receiver_.connected = true;
         Send(LIVE_MSG_CLOSED, 0, LIVE_CLOSE_DROPPED);
       }}};
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    receiver_.calls.clear();
    ctrl().receiver()->SetConnectSettings(defaults);
    start();
    ASSERT_FALSE(receiver_.calls.empty());
    EXPECT_EQ(receiver_.calls.back(), "StartLive rtsps://cam/live:554 udp u/p");
    EXPECT_EQ(ctrl().receiver()->connectSettings(), wanted);
  }
}

// The connect error and the playing method come from the receiver, as it reports them.
TEST_F(ControlTest, ConnectErrorAndPlayingMethodAreTheReceivers) {
  MakeLive();
  receiver_.connectError = "TLS: the certificate of cam:322 is not trusted";
  receiver_.playingMethod = 2;
  Variant r;
  ASSERT_EQ(Call("GetLastConnectError", {}, &r), S_OK);
  EXPECT_EQ(r, Variant::String(receiver_.connectError));
  ASSERT_EQ(Call("GetPlayingMethod", {}, &r), S_OK);
  EXPECT_EQ(r, Variant::I2(2));
}

TEST_F(ControlTest, PlayVolumeIsTruncatedPercentOfSixThousand) {
  const std::pair<std::int32_t, int> cases[] = {{6000, 100}, {60, 1}, {420, 6}, {59, 0}, {3000, 50}};
  MakeLive();
  for (const auto& [volume, percent] : cases) {
    SCOPED_TRACE(volume);
    Variant r;
    ASSERT_EQ(Call("SetPlayVolume", {Variant::I4(volume)}, &r), S_OK);
    EXPECT_EQ(r, Variant::Bool(true));
    EXPECT_EQ(receiver_.percentSet, percent);
  }
  receiver_.volume = 50;
  Variant r;
  ASSERT_EQ(Call("GetPlayVolme", {}, &r), S_OK);
  EXPECT_EQ(r, Variant::UI4(3000));
}

TEST_F(ControlTest, AudioInitialisedFlags) {
  MakeLive();
  Variant r;
  Call("InitPlayAudio", {Variant::I4(16), Variant::I4(8000)});
  Call("IsInitPlayAudio", {}, &r);
  EXPECT_EQ(r, Variant::Bool(true));
  Call("StopPlayAudio", {});
  Call("IsInitPlayAudio", {}, &r);
  EXPECT_EQ(r, Variant::Bool(false));
  Call("StartSendAudio", {}, &r);
  EXPECT_EQ(r, Variant::Bool(true));
  Call("IsInitSendAudio", {}, &r);
  EXPECT_EQ(r, Variant::Bool(false));  // starting does not count as initialising
  Call("InitSendAudio", {Variant::I4(16), Variant::I4(8000)});
  Call("IsInitSendAudio", {}, &r);
  EXPECT_EQ(r, Variant::Bool(true));
  Call("StopSendAudio", {});
  Call("IsInitSendAudio", {}, &r);
  EXPECT_EQ(r, Variant::Bool(false));
}

TEST_F(ControlTest, MotionMaskText) {
  Make();
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"8000000000000201", "8000000000000201"}, {"ff", "ff"}, {"0xFF", "ff"},
                        {"", "0"}, {"zz", "0"}, {"12zz", "12"}, {"  -1", "ffffffffffffffff"},
                        {"10000000000000000", "ffffffffffffffff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Variant r;
    ASSERT_EQ(Call("SetMDMask", {Variant::String(c.in)}), S_OK);
    ASSERT_EQ(Call("GetMDMask", {}, &r), S_OK);
    EXPECT_EQ(r, Variant::String(c.out));
  }
}

TEST_F(ControlTest, BadCallsAreRefusedAndChangeNothing) {
  MakeLive();
  DISPID id = 0;
  EXPECT_EQ(object_->GetIDsOfNames("Nope", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(object_->Invoke(2, {}, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  unsigned bad = 99;
  EXPECT_EQ(Call("Connect", {Variant::String("cam")}, nullptr, &bad), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call("Connect", {Variant::String("cam"), Variant::UI2(554), Variant::I2(1),
                             Variant::String("u"), Variant::String("\xff")}, nullptr, &bad),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 4u);
  EXPECT_EQ(Call("Connect", {Variant::String(std::string(5000, 'a')), Variant::UI2(554),
                             Variant::I2(1), Variant::String("u"), Variant::String("p")}, nullptr, &bad),
            DISP_E_OVERFLOW);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(Call("Connect", {Variant::String("cam"), Variant::I4(70000), Variant::I2(1),
                             Variant::String("u"), Variant::String("p")}, nullptr, &bad),
            DISP_E_OVERFLOW);
  EXPECT_EQ(bad, 1u);
  EXPECT_TRUE(receiver_.calls.empty());
  EXPECT_EQ(ctrl().serverAddress(), "");
}

namespace {

// A page's values as late binding converts them, through the control's own dispatch: the
// method named in any case, the values as a page passes them (numbers as doubles, strings of
// form fields, undefined/null as empty), and what reaches the control or the error.
struct LateBoundCase {
  const char* method;
  std::vector<Variant> args;
  HRESULT expected;
  std::vector<std::string> receiverCalls;  // when accepted
  unsigned badArgument = 0;                // when refused
};

std::vector<LateBoundCase> LateBoundCases() {
  using V = Variant;
  const V empty = V::Empty();
  return {
      // Non-whole numbers for integer parameters: rounded, halves to the even number.
      {"SetDrawSize", {V::R8(640.0 / 3), V::R8(480.0 / 3)}, S_OK, {"SetDrawSize 213 160"}},
      {"setdrawsize", {V::R8(2.5), V::R8(3.5)}, S_OK, {"SetDrawSize 2 4"}},
      {"SETDRAWSIZE", {V::String(" 320 "), V::String("240.5")}, S_OK, {"SetDrawSize 320 240"}},
      {"SetDrawSize", {empty, empty}, S_OK, {"SetDrawSize 0 0"}},
      {"SetDrawSize", {V::R8(2147483648.0), V::I4(1)}, DISP_E_OVERFLOW, {}, 0},
      {"SetDrawSize", {V::I4(1), V::String("wide")}, DISP_E_TYPEMISMATCH, {}, 1},
      // Numbers for string parameters: their decimal text; empty: "".
      {"connect", {V::String("cam"), V::R8(8554), V::R8(1), V::R8(1234), empty}, S_OK,
       {"StartLive cam:8554 udp 1234/"}},
      {"Connect", {V::String("cam"), V::String("554"), V::String("1"), V::String("u"), V::String("p")},
       S_OK, {"StartLive cam:554 udp u/p"}},
      {"Connect", {V::String("cam"), V::R8(65535.5), V::R8(1), empty, empty}, DISP_E_OVERFLOW, {}, 1},
      {"Connect", {V::String("cam"), V::R8(-1), V::R8(1), empty, empty}, DISP_E_OVERFLOW, {}, 1},
      {"SetMDMask", {V::R8(0)}, S_OK, {"SetMotionCells 0"}},
      {"SetMDMask", {V::R8(10)}, S_OK, {"SetMotionCells 10"}},
      {"SetMDMask", {empty}, S_OK, {"SetMotionCells 0"}},
      // BOOL from numbers and empty.
      {"DrawMotionCell", {V::R8(0.5)}, S_OK, {"ShowMotionCells 1", "SetMotionCells 0"}},
      {"drawmotioncell", {empty}, S_OK, {"ShowMotionCells 0"}},
      {"SetPlayVolume", {V::String("3000")}, S_OK, {"SetPlayerVolume 50"}},
      {"SetPlayVolume", {V::R8(1e10)}, DISP_E_OVERFLOW, {}, 0},
  };
}

}  // namespace

TEST_F(ControlTest, LateBoundArgumentsConvertAsAutomationDoes) {
  MakeLive();
  for (const auto& c : LateBoundCases()) {
    SCOPED_TRACE(std::string(c.method) + " -> " + std::to_string(c.expected));
    receiver_.calls.clear();
    unsigned bad = 99;
    EXPECT_EQ(Call(c.method, c.args, nullptr, &bad), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(receiver_.calls, c.receiverCalls);
    } else {
      EXPECT_EQ(bad, c.badArgument);
      EXPECT_TRUE(receiver_.calls.empty());
    }
  }
}
