/*
 * Ties each scripted method's name, DISPID, parameter types and result type to a lambda that calls
 * CNetworkCtrl. Invoke finds an entry by DISPID and coerces the arguments to the entry's parameter
 * types. Only then does it run the lambda, so the lambdas read the variants without checking their
 * types. GetIDsOfNames and the corvane-methods tool read the same entries through
 * CorvaneMethodInfos, which copies their infos into one array on first use.
 */
#include "method_table.h"

#include "network_ctrl.h"

#include <array>

namespace {

using platform::ParamInfo;
using platform::Variant;
using platform::VT_BOOL;
using platform::VT_BSTR;
using platform::VT_EMPTY;
using platform::VT_I2;
using platform::VT_I4;
using platform::VT_UI2;
using platform::VT_UI4;
using Args = std::span<const Variant>;

// Readers of an already coerced variant: S gives the text, L, I2 and U2 the integer narrowed by a
// cast, and B the boolean as 0 or 1.
const std::string& S(const Variant& v) { return v.text; }
std::int32_t L(const Variant& v) { return static_cast<std::int32_t>(v.integer); }
// The cast keeps the low 16 bits, e.g. 70000 becomes 4464 here, and -1 becomes 65535 in U2.
std::int16_t I2(const Variant& v) { return static_cast<std::int16_t>(v.integer); }
std::uint16_t U2(const Variant& v) { return static_cast<std::uint16_t>(v.integer); }
platform::BOOL B(const Variant& v) { return v.boolValue() ? 1 : 0; }
// Turns the control's BOOL into a boolean variant; any non-zero value counts as true.
Variant Bool(platform::BOOL b) { return Variant::Bool(b != 0); }
// The empty variant returned by every entry that declares VT_EMPTY.
Variant None() { return Variant{}; }

// Play takes both ports as VT_I4, while Connect takes its single port as VT_UI2, so the same port
// text may coerce differently in the two.
constexpr ParamInfo kPlay[] = {
    {"lpszServerAddress", VT_BSTR}, {"nRTPPort", VT_I4}, {"nRTSPPort", VT_I4}};
constexpr ParamInfo kSetDrawSize[] = {{"nWidth", VT_I4}, {"nHeight", VT_I4}};
constexpr ParamInfo kSetPTZInfo[] = {{"lpszAddress", VT_BSTR}, {"nProtocolID", VT_I4},
                                     {"nDeviceID", VT_I4},     {"nBaudRate", VT_I4},
                                     {"nDataBit", VT_I4},      {"nParityBit", VT_I4},
                                     {"nStopBit", VT_I4}};
constexpr ParamInfo kSetTiltSpeed[] = {{"nTiltSpeed", VT_I2}};
constexpr ParamInfo kSetPanSpeed[] = {{"nPanSpeed", VT_I2}};
constexpr ParamInfo kDoPtzControl[] = {{"ptzAction", VT_I2}, {"nNum", VT_I2}};
// Declared for dispatch although the type description names neither: pages pass two values.
constexpr ParamInfo kSetPtzMode[] = {{"", VT_I2}, {"", VT_I2}};
constexpr ParamInfo kDrawMotionCell[] = {{"bDraw", VT_BOOL}};
constexpr ParamInfo kSetMDMask[] = {{"mask", VT_BSTR}};
constexpr ParamInfo kSetPlayVolume[] = {{"lVolume", VT_I4}};
constexpr ParamInfo kSetSendVolume[] = {{"dwVol", VT_I4}};
// Shared by InitPlayAudio and InitSendAudio, which take the same two values in the same order.
constexpr ParamInfo kAudioFormat[] = {{"nBitsPerSample", VT_I4}, {"nSampleRate", VT_I4}};
constexpr ParamInfo kSetUseHttp[] = {{"bUseHttp", VT_BOOL}};
constexpr ParamInfo kSetDomeID[] = {{"nDomeID", VT_I2}};
constexpr ParamInfo kSetDomeBaudrate[] = {{"lBaudrate", VT_I4}};
constexpr ParamInfo kSetRTSPUserInfo[] = {{"userid", VT_BSTR}, {"password", VT_BSTR}};
constexpr ParamInfo kSetPtzPort[] = {{"nPtzPort", VT_UI2}};
constexpr ParamInfo kSetVerifyCertificate[] = {{"bVerify", VT_BOOL}};
constexpr ParamInfo kSetTrustedFingerprint[] = {{"fingerprint", VT_BSTR}};
constexpr ParamInfo kSetCAFile[] = {{"path", VT_BSTR}};
constexpr ParamInfo kSetAutomaticTransport[] = {{"bAutomatic", VT_BOOL}};
constexpr ParamInfo kConnect[] = {{"address", VT_BSTR}, {"port", VT_UI2}, {"method", VT_I2},
                                  {"user", VT_BSTR},    {"pwd", VT_BSTR}};

// Each lambda indexes its arguments by position, relying on the coercion to give one value per
// declared parameter. Members returning void use the comma operator to call and then return None.
// The DISPIDs leave gaps (2, 3, 14, 17, 18) and are exactly what GetIDsOfNames hands out and the
// tool prints, so changing one changes the scripted interface.
const CorvaneMethod kMethods[] = {
    {{"AboutBox", platform::DISPID_ABOUTBOX, {}, VT_EMPTY},
     [](CNetworkCtrl& c, Args) { return c.AboutBox(), None(); }},
    {{"Play", 1, kPlay, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.Play(S(a[0]), L(a[1]), L(a[2]))); }},
    {{"Stop", 4, {}, VT_EMPTY}, [](CNetworkCtrl& c, Args) { return c.Stop(), None(); }},
    {{"SetDrawSize", 5, kSetDrawSize, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetDrawSize(L(a[0]), L(a[1])), None(); }},
    {{"SetPTZInfo", 6, kSetPTZInfo, VT_I2},
     [](CNetworkCtrl& c, Args a) {
       // The PTZ setup result is wrapped as a 16-bit variant, matching the VT_I2 declared as this
       // entry's result.
       return Variant::I2(
           c.SetPTZInfo(S(a[0]), L(a[1]), L(a[2]), L(a[3]), L(a[4]), L(a[5]), L(a[6])));
     }},
    {{"SetTiltSpeed", 7, kSetTiltSpeed, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.SetTiltSpeed(I2(a[0]))); }},
    {{"SetPanSpeed", 8, kSetPanSpeed, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.SetPanSpeed(I2(a[0]))); }},
    {{"DoPtzControl", 9, kDoPtzControl, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.DoPtzControl(I2(a[0]), I2(a[1]))); }},
    {{"SetOsdMode", 10, {}, VT_BOOL}, [](CNetworkCtrl& c, Args) { return Bool(c.SetOsdMode()); }},
    {{"SetPtzMode", 11, kSetPtzMode, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.SetPtzMode(I2(a[0]), I2(a[1]))); }},
    {{"DrawMotionCell", 12, kDrawMotionCell, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.DrawMotionCell(B(a[0])), None(); }},
    {{"GetMDMask", 13, {}, VT_BSTR},
     [](CNetworkCtrl& c, Args) { return Variant::String(c.GetMDMask()); }},
    {{"SetMDMask", 15, kSetMDMask, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetMDMask(S(a[0])), None(); }},
    {{"SetPlayVolume", 16, kSetPlayVolume, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.SetPlayVolume(L(a[0]))); }},
    {{"SetSendVolume", 19, kSetSendVolume, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetSendVolume(L(a[0])), None(); }},
    {{"GetSendVolume", 20, {}, VT_I4},
     [](CNetworkCtrl& c, Args) { return Variant::I4(c.GetSendVolume()); }},
    {{"StartSendAudio", 21, {}, VT_BOOL},
     [](CNetworkCtrl& c, Args) { return Bool(c.StartSendAudio()); }},
    {{"StopSendAudio", 22, {}, VT_EMPTY},
     [](CNetworkCtrl& c, Args) { return c.StopSendAudio(), None(); }},
    {{"StartPlayAudio", 23, {}, VT_BOOL},
     [](CNetworkCtrl& c, Args) { return Bool(c.StartPlayAudio()); }},
    {{"StopPlayAudio", 24, {}, VT_EMPTY},
     [](CNetworkCtrl& c, Args) { return c.StopPlayAudio(), None(); }},
    {{"GetPlayVolme", 25, {}, VT_UI4},
     [](CNetworkCtrl& c, Args) { return Variant::UI4(c.GetPlayVolme()); }},
    {{"InitPlayAudio", 26, kAudioFormat, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.InitPlayAudio(L(a[0]), L(a[1]))); }},
    {{"InitSendAudio", 27, kAudioFormat, VT_BOOL},
     [](CNetworkCtrl& c, Args a) { return Bool(c.InitSendAudio(L(a[0]), L(a[1]))); }},
    {{"IsInitPlayAudio", 28, {}, VT_BOOL},
     [](CNetworkCtrl& c, Args) { return Bool(c.IsInitPlayAudio()); }},
    {{"IsInitSendAudio", 29, {}, VT_BOOL},
     [](CNetworkCtrl& c, Args) { return Bool(c.IsInitSendAudio()); }},
    {{"GetMaxSendVolume", 30, {}, VT_I4},
     [](CNetworkCtrl& c, Args) { return Variant::I4(c.GetMaxSendVolume()); }},
    {{"GetMinSendVolume", 31, {}, VT_I4},
     [](CNetworkCtrl& c, Args) { return Variant::I4(c.GetMinSendVolume()); }},
    {{"SetUseHttp", 32, kSetUseHttp, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetUseHttp(B(a[0])), None(); }},
    {{"SetDomeID", 33, kSetDomeID, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetDomeID(I2(a[0])), None(); }},
    {{"SetDomeBaudrate", 34, kSetDomeBaudrate, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetDomeBaudrate(L(a[0])), None(); }},
    {{"SetRTSPUserInfo", 35, kSetRTSPUserInfo, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetRTSPUserInfo(S(a[0]), S(a[1])), None(); }},
    {{"SetPtzPort", 36, kSetPtzPort, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetPtzPort(U2(a[0])), None(); }},
    {{"Connect", 37, kConnect, VT_BOOL},
     [](CNetworkCtrl& c, Args a) {
       // Arguments follow kConnect's order: address, port, method, user, password.
       return Bool(c.Connect(S(a[0]), U2(a[1]), I2(a[2]), S(a[3]), S(a[4])));
     }},
    // Beyond the original interface: RTSPS certificate checks, the connect error, the
    // transport that plays and the automatic transport.
    {{"SetVerifyCertificate", 38, kSetVerifyCertificate, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetVerifyCertificate(B(a[0])), None(); }},
    {{"SetTrustedFingerprint", 39, kSetTrustedFingerprint, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetTrustedFingerprint(S(a[0])), None(); }},
    {{"SetCAFile", 40, kSetCAFile, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetCAFile(S(a[0])), None(); }},
    {{"GetLastConnectError", 41, {}, VT_BSTR},
     [](CNetworkCtrl& c, Args) { return Variant::String(c.GetLastConnectError()); }},
    {{"GetPlayingMethod", 42, {}, VT_I2},
     [](CNetworkCtrl& c, Args) { return Variant::I2(c.GetPlayingMethod()); }},
    {{"SetAutomaticTransport", 43, kSetAutomaticTransport, VT_EMPTY},
     [](CNetworkCtrl& c, Args a) { return c.SetAutomaticTransport(B(a[0])), None(); }},
};

// Sizes the info array, so adding an entry to kMethods needs no other count changed.
constexpr std::size_t kMethodCount = std::size(kMethods);

const std::array<platform::MethodInfo, kMethodCount>& Infos() {
  // A function-local static built once on first call, so the span CorvaneMethodInfos returns stays
  // valid for the rest of the program.
  static const auto infos = [] {
    std::array<platform::MethodInfo, kMethodCount> out{};
    for (std::size_t i = 0; i < kMethodCount; ++i) out[i] = kMethods[i].info;
    return out;
  }();
  return infos;
}

}  // namespace

// Both spans view static storage, so callers may keep them across calls.
std::span<const CorvaneMethod> CorvaneMethods() { return kMethods; }

std::span<const platform::MethodInfo> CorvaneMethodInfos() { return Infos(); }
