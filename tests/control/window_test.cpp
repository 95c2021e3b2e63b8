// The control window: painting, the context menu and its commands, the library's
// notifications, dialogs, and the object's life around its window.
#include "context_menu.h"
#include "control_fixture.h"
#include "module_version.h"
#include "vantrel/live_types.h"

using namespace platform;
using controltest::ControlTest;

TEST_F(ControlTest, PaintIsBlackWithConnectingInGreenWhileConnecting) {
  MakeLive();
  Send(WM_PAINT);
  const std::vector<PaintOp> idle = {{PaintOp::Fill, RECT{0, 0, 320, 240}, 0, 0, "", RGB(0, 0, 0), false}};
  EXPECT_EQ(backend_.LastPaint(), idle);

  Call("Play", {Variant::String("cam"), Variant::I4(0), Variant::I4(554)});
  Send(WM_PAINT);
  std::vector<PaintOp> connecting = idle;
  connecting.push_back({PaintOp::Text, RECT{}, 10, 10, "Connecting...", RGB(0, 255, 0), true});
  EXPECT_EQ(backend_.LastPaint(), connecting);

  Send(LIVE_MSG_CONNECT);  // idle again, without a repaint of its own
  EXPECT_EQ(backend_.invalidations(), 1);
  Send(WM_PAINT);
  EXPECT_EQ(backend_.LastPaint(), idle);
}

namespace {

struct MenuCase {
  bool connected;
  bool frozen;
  std::int32_t drawMode;
};

// Enabled and checked states of Play, Stop, Freeze, YUV, RGB, Snapshot, About.
struct MenuStates {
  std::vector<bool> enabled;
  std::vector<bool> checked;
  friend bool operator==(const MenuStates&, const MenuStates&) = default;
};

MenuStates StatesOf(const std::vector<MenuItem>& items) {
  MenuStates s;
  for (const MenuItem* m : {&items[0], &items[1], &items[2], &items[4].submenu[0],
                            &items[4].submenu[1], &items[5], &items[7]}) {
    s.enabled.push_back(m->enabled);
    s.checked.push_back(m->checked);
  }
  return s;
}

}  // namespace

TEST(ContextMenu, LayoutIdsAndLabels) {
  const auto items = BuildContextMenu(false, false, 0);
  ASSERT_EQ(items.size(), 8u);
  const std::vector<std::pair<UINT, std::string>> expected = {
      {0x8001, "Play"}, {0x8002, "Stop"}, {0x8003, "Freeze"}, {0, ""}, {0, "Draw mode"},
      {0x8004, "Snapshot"}, {0, ""}, {0x8000, "About..."}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, expected[i].first) << i;
    EXPECT_EQ(items[i].label, expected[i].second) << i;
  }
  EXPECT_TRUE(items[3].separator);
  EXPECT_TRUE(items[6].separator);
  ASSERT_EQ(items[4].submenu.size(), 2u);
  EXPECT_EQ(items[4].submenu[0].id, 0x8005u);
  EXPECT_EQ(items[4].submenu[0].label, "YUV");
  EXPECT_EQ(items[4].submenu[1].id, 0x8006u);
  EXPECT_EQ(items[4].submenu[1].label, "RGB");
}

TEST(ContextMenu, StatesByConnectedFrozenAndDrawMode) {
  for (bool connected : {false, true}) {
    for (bool frozen : {false, true}) {
      for (std::int32_t mode : {0, 1, 7}) {
        SCOPED_TRACE(testing::Message() << "connected " << connected << " frozen " << frozen
                                        << " mode " << mode);
        //                Play        Stop       Freeze     YUV   RGB   Snapshot   About
        MenuStates want{{!connected, connected, connected, true, true, connected, true},
                        {false, false, connected && frozen, mode == 0, mode == 1, false, false}};
        EXPECT_EQ(StatesOf(BuildContextMenu(connected, frozen, mode)), want);
      }
    }
  }
}

TEST_F(ControlTest, RightButtonOpensTheMenuAtThePointAndCommandsAct) {
  MakeLive();
  receiver_.connected = true;
  receiver_.frozen = true;
  Send(WM_RBUTTONUP, 0, MAKELPARAM(33, 44));
  ASSERT_EQ(backend_.menus().size(), 1u);
  EXPECT_EQ(backend_.menus()[0].at, (POINT{33, 44}));
  EXPECT_EQ(backend_.menus()[0].owner, window_);
  EXPECT_TRUE(backend_.menus()[0].items[2].checked);

  ASSERT_TRUE(backend_.ChooseMenuCommand(ID_DRAW_RGB));
  Pump();
  EXPECT_EQ(ctrl().settings().GetDrawMode(), 1);
  EXPECT_EQ(CViewerSettings().GetDrawMode(), 1);  // written at once

  backend_.ChooseMenuCommand(ID_FREEZE);
  Pump();
  backend_.ChooseMenuCommand(ID_PLAY);  // connected: Play does nothing
  Pump();
  backend_.ChooseMenuCommand(ID_STOP);
  Pump();
  EXPECT_EQ(receiver_.calls, (std::vector<std::string>{"ToggleFreeze", "StopLive"}));
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Idle);
  backend_.ChooseMenuCommand(ID_PLAY);  // stopped: Play restarts with the stored parameters
  Pump();
  EXPECT_EQ(receiver_.calls.back(), "StartLive :0 udp /");
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Connecting);
}

TEST_F(ControlTest, DismissedMenuChangesNothing) {
  MakeLive();
  Send(WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  Pump();
  EXPECT_TRUE(receiver_.calls.empty());
}

TEST_F(ControlTest, ReconnectsOnlyForAnUnrequestedCloseWhileConnected) {
  for (LPARAM reason : {LIVE_CLOSE_REQUESTED, LIVE_CLOSE_TIMEOUT, LIVE_CLOSE_DROPPED, LIVE_CLOSE_ERROR}) {
    for (bool connected : {false, true}) {
      SCOPED_TRACE(testing::Message() << "reason " << reason << " connected " << connected);
      MakeLive();
      Call("Connect", {Variant::String("cam"), Variant::UI2(554), Variant::I2(3),
                       Variant::String("u"), Variant::String("p")});
      receiver_.calls.clear();
      receiver_.connected = connected;
      Send(LIVE_MSG_CLOSED, 0, reason);
      const bool reconnects = reason != LIVE_CLOSE_REQUESTED && connected;
      EXPECT_EQ(receiver_.calls, reconnects ? std::vector<std::string>{"StartLive cam:554 http u/p"}
                                            : std::vector<std::string>{});
      TearDown();
      receiver_ = {};
    }
  }
}

TEST_F(ControlTest, EveryConnectNotificationCallsOnReconnectOnce) {
  MakeLive();
  Send(LIVE_MSG_CONNECT, 0, 0);
  Send(LIVE_MSG_CONNECT, 3, 5);  // parameters are ignored
  EXPECT_EQ(site_.calls["onReconnect"], 2);
  EXPECT_EQ(site_.lastArgCount, 0u);
  EXPECT_EQ(ctrl().status(), CNetworkCtrl::Status::Idle);
}

TEST_F(ControlTest, WithoutAPageScriptNotificationsDoNothing) {
  site_.answersScript = false;
  MakeLive();
  Send(LIVE_MSG_CONNECT);
  EXPECT_TRUE(site_.calls.empty());
}

TEST_F(ControlTest, PageScriptIsReleasedWithTheWindowAndTheSiteWithTheObject) {
  MakeLive();
  EXPECT_TRUE(ctrl().hasPageScript());
  object_->Close(OLECLOSE_SAVEIFDIRTY);
  EXPECT_FALSE(ctrl().hasPageScript());
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(PostMessage(window_, LIVE_MSG_CONNECT, 0, 0));  // a late notification finds no window
  object_->SetClientSite(nullptr);
  EXPECT_EQ(site_.refs, 0);
}

TEST_F(ControlTest, MissingPartsLeaveTheControlWorking) {
  object_ = new CNetworkCtrlObject([] {
    NetworkCtrlParts p;  // nothing can be made
    return p;
  }());
  HWND w = nullptr;
  ASSERT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &backend_, &w), S_OK);
  window_ = w;
  Variant r;
  EXPECT_EQ(Call("Connect", {Variant::String("cam"), Variant::UI2(554), Variant::I2(1),
                             Variant::String("u"), Variant::String("p")}, &r), S_OK);
  EXPECT_EQ(r, Variant::Bool(false));
  EXPECT_EQ(Call("SetPTZInfo", {Variant::String("a"), Variant::I4(1), Variant::I4(1), Variant::I4(1),
                                Variant::I4(1), Variant::I4(1), Variant::I4(1)}, &r), S_OK);
  Send(WM_RBUTTONUP);
  Send(WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20));
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  Send(LIVE_MSG_CLOSED, 0, LIVE_CLOSE_ERROR);
  Send(LIVE_MSG_CONNECT);
  EXPECT_TRUE(backend_.menus().empty());
}

TEST_F(ControlTest, AboutBoxFromTheMenuCarriesTheModuleVersion) {
  MakeLive();
  Send(WM_COMMAND, ID_ABOUT);
  Call("AboutBox", {});
  const auto dialogs = backend_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  // This test program holds no version record: the line ends after the comma.
  EXPECT_EQ(dialogs[0].caption, "Vuvevid Adedivi");
  EXPECT_EQ(dialogs[0].lines.at(0), "Vuvevid Adedivi, ");
  EXPECT_EQ(dialogs[1].caption, "About Vuvevid Adedivi");  // the template's own texts
  EXPECT_EQ(dialogs[1].lines.at(0), "Vuvevid Adedivi Control, Version 1.0");
}

TEST(ModuleVersion, RecordFormatting) {
  ModuleVersionRecord r{{'C', 'V', 'N', 'V', 'E', 'R', '1', '\0'}, sizeof(ModuleVersionRecord), {2, 3, 0, 7}};
  EXPECT_EQ(FormatVersionRecord(&r, sizeof r), "version 2.3.0.7");
  EXPECT_EQ(FormatVersionRecord(&r, sizeof r - 1), "");  // not exactly one record
  EXPECT_EQ(FormatVersionRecord(nullptr, 0), "");
  r.size = 52;
  EXPECT_EQ(FormatVersionRecord(&r, sizeof r), "");
  r.size = sizeof r;
  r.magic[0] = 'X';
  EXPECT_EQ(FormatVersionRecord(&r, sizeof r), "");
}

TEST_F(ControlTest, PropertiesVerbShowsThePropertyPage) {
  MakeLive();
  HWND w = nullptr;
  EXPECT_EQ(object_->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, &w), S_OK);
  const auto dialogs = backend_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, "properties");
  EXPECT_EQ(dialogs[0].caption, "일반");
  EXPECT_EQ(dialogs[0].lines.size(), 1u);
  EXPECT_EQ(object_->DoVerb(12345, nullptr, nullptr, &w), OLEOBJ_S_INVALIDVERB);
}

TEST_F(ControlTest, ObjectSafetyAnswers) {
  Make();
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(object_->QueryInterface(IObjectSafety::iid, safety.put_void()), S_OK);
  const IID unknownIid = MakeGuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  DWORD supported = 0, enabled = 0;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::iid, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 3u);
  supported = enabled = 0;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(unknownIid, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 3u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::iid, nullptr, &enabled), E_POINTER);

  struct SetCase {
    IID iid;
    DWORD mask;
    DWORD enabled;
    HRESULT expected;
  };
  const SetCase cases[] = {
      {IDispatch::iid, 0, 0, S_OK},          {IDispatch::iid, 1, 1, S_OK},
      {IDispatch::iid, 3, 3, S_OK},          {IDispatch::iid, 3, 7, S_OK},
      {IDispatch::iid, 3, 1, E_FAIL},        {IDispatch::iid, 2, 0, E_FAIL},
      {IDispatch::iid, 4, 4, E_FAIL},        {IObjectSafety::iid, 1, 1, S_OK},
      {IUnknown::iid, 2, 2, S_OK},           {unknownIid, 1, 1, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << "/" << c.enabled);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.enabled), c.expected);
  }
}

TEST_F(ControlTest, ReleasingWithoutCloseStillRunsTheCloseSequence) {
  MakeLive();
  receiver_.connected = true;
  object_->SetClientSite(nullptr);
  object_->Release();
  object_ = nullptr;
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(site_.refs, 0);
}

// While an RTSPS view connects, the window says why the last attempt failed, wrapped to the
// picture's width; a view of a plain address paints what it always painted. The receiver's
// notice of a changed error repaints only the RTSPS view.
TEST_F(ControlTest, AnRtspsViewShowsItsConnectErrorWhileConnecting) {
  const std::string error =
      "TLS: the certificate of cam:322 is not trusted (self-signed certificate); its SHA-256 "
      "fingerprint is AB:CD:EF. If this is the camera's own certificate, trust that fingerprint";
  struct Case {
    const char* address;
    bool showsError;
  };
  for (const Case& c : {Case{"rtsps://cam/live", true}, Case{"RTSPS://cam", true},
                        Case{"cam/live", false}, Case{"rtsp://cam/live", false}}) {
    SCOPED_TRACE(c.address);
    MakeLive();
    receiver_.connectError = error;
    Call("Play", {Variant::String(c.address), Variant::I4(0), Variant::I4(554)});
    const int before = backend_.invalidations();
    Send(CStreamReceiver::kConnectErrorChanged);
    EXPECT_EQ(backend_.invalidations(), before + (c.showsError ? 1 : 0));
    Send(WM_PAINT);
    const std::vector<PaintOp> paint = backend_.LastPaint();
    ASSERT_GE(paint.size(), 2u);
    EXPECT_EQ(paint[1].text, "Connecting...");
    if (!c.showsError) {
      EXPECT_EQ(paint.size(), 2u);
    } else {
      // The whole text, in lines that fit 300 pixels, below one another.
      std::string shown;
      int y = paint[1].y;
      for (std::size_t i = 2; i < paint.size(); ++i) {
        EXPECT_EQ(paint[i].kind, PaintOp::Text);
        EXPECT_LE(paint[i].text.size() * 7, 300u) << paint[i].text;
        EXPECT_GT(paint[i].y, y);
        y = paint[i].y;
        shown += (shown.empty() ? "" : " ") + paint[i].text;
      }
      EXPECT_GT(paint.size(), 3u);
      EXPECT_EQ(shown, error);
    }
    // Playing: the error is gone with the connecting status.
    Send(LIVE_MSG_CONNECT);
    Send(WM_PAINT);
    EXPECT_EQ(backend_.LastPaint().size(), 1u);
    TearDown();
  }
}

// The property page tells how the view plays, "chosen automatically" only when the running view
// was started with the automatic transport, or why it does not connect.
TEST_F(ControlTest, PropertyPageShowsTheTransportOrTheConnectError) {
  enum class Automatic { Off, BeforeConnect, AfterConnect };
  struct Case {
    const char* address;
    Automatic automatic;
    std::int16_t method;
    int playing;
    const char* error;
    std::vector<std::string> extra;
  };
  using enum Automatic;
  for (const Case& c : {Case{"cam", Off, 1, 1, "", {"Transport: UDP"}},
                        Case{"cam", Off, 0, 3, "", {"Transport: HTTP"}},
                        Case{"cam", BeforeConnect, 1, 2, "", {"Transport: TCP (chosen automatically)"}},
                        Case{"cam", BeforeConnect, 0, 3, "", {"Transport: HTTP (chosen automatically)"}},
                        Case{"cam", AfterConnect, 1, 1, "", {"Transport: UDP"}},
                        Case{"rtsps://cam/live", Off, 1, 2, "", {"Transport: TCP in TLS (RTSPS)"}},
                        Case{"rtsps://cam/live", BeforeConnect, 1, 2, "", {"Transport: TCP in TLS (RTSPS)"}},
                        Case{"cam", Off, 1, 0, "connection refused", {"Last connect error: connection refused"}},
                        Case{"cam", Off, 1, 0, "", {}}}) {
    SCOPED_TRACE(std::string(c.address) + " " + std::to_string(static_cast<int>(c.automatic)) + " " +
                 std::to_string(c.method) + " " + std::to_string(c.playing) + " " + c.error);
    MakeLive();
    const std::vector<Variant> automatic = {Variant::Bool(true)};
    if (c.automatic == BeforeConnect) Call("SetAutomaticTransport", automatic);
    Call("Connect", {Variant::String(c.address), Variant::UI2(554), Variant::I2(c.method),
                     Variant::String(""), Variant::String("")});
    if (c.automatic == AfterConnect) Call("SetAutomaticTransport", automatic);
    receiver_.playingMethod = c.playing;
    receiver_.connectError = c.error;
    HWND w = nullptr;
    EXPECT_EQ(object_->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, &w), S_OK);
    const auto dialogs = backend_.dialogs();
    ASSERT_FALSE(dialogs.empty());
    std::vector<std::string> lines = {"This control has no properties to set here."};
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(dialogs.back().lines, lines);
    TearDown();
  }
}
