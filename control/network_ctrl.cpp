/*
 * Implements the control's window and the methods its scripting interface calls. Activate creates
 * the window under a class name unique to this copy of the code, then sends WM_CREATE, where the
 * session, stream receiver and PTZ objects are built from the NetworkCtrlParts factories. Close
 * takes them down and destroys the window. Most scripting methods store settings in members and
 * forward them to the receiver or PTZ object, doing nothing when that part is absent. Window
 * messages reach WindowProc through ControlWindowProc and are dispatched to the paint, mouse, menu
 * and live-stream handlers; an unrequested close of the live session leads to a reconnect.
 */
#include "network_ctrl.h"

#include "about_box.h"
#include "live_address.h"
#include "module_version.h"
#include "motion_mask.h"
#include "platform/messages.h"
#include "platform/user_dirs.h"
#include "snapshot_file.h"
#include "stream_receiver.h"
#include "tiltrix/tiltrix.h"
#include "window_timers.h"
#include "vantrel/vantrel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

using namespace platform;

namespace {

// The page draws texts in 13 px sans-serif: lines 16 px apart, about 7 px a character.
constexpr int kTextLineHeight = 16;
constexpr int kTextCharWidth = 7;

// Lines of at most `perLine` bytes, broken after spaces where there is one (UTF-8 sequences are
// not split: a break never falls before a continuation byte).
std::vector<std::string> WrapText(const std::string& text, std::size_t perLine) {
  // Each line is text[at, end). For "hello world foo" with perLine 8, the breaks fall at the
  // spaces: "hello", then "world", then "foo", with the space after each break skipped.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at <= perLine) {
      lines.push_back(text.substr(at));
      break;
    }
    // rfind looks for the last space at or before index at + perLine, so the line before it holds
    // at most perLine bytes.
    std::size_t end = text.rfind(' ', at + perLine);
    // With no usable space the line breaks hard at perLine bytes and steps back over continuation
    // bytes (10xxxxxx), moving a multi-byte character whole to the next line. Keeping end above at
    // + 1 makes every pass consume at least one byte.
    if (end == std::string::npos || end <= at) {
      end = at + perLine;
      while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    lines.push_back(text.substr(at, end - at));
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return lines;
}

// No exception leaves the module through the container's message loop.
LRESULT ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This is the pointer given to CreateWindowEx in Activate. A message for a window without one is
  // answered with 0.
  auto* control = static_cast<CNetworkCtrl*>(GetWindowUserData(window));
  if (!control) return 0;
  try {
    return control->WindowProc(message, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

// Window classes are process-wide; each copy of this code (a module loaded twice, or built into
// a test program as well) registers its own procedure under its own name, and takes it back
// when it is unloaded, so that no class ever names code that is gone.
// A plain buffer: it must still be there when the unload hook below runs.
const char* WindowClassName() {
  static char name[64];
  static std::once_flag once;
  // call_once formats the name once, even when two threads activate controls at the same time, and
  // every later call returns the same buffer.
  std::call_once(once, [] {
    std::snprintf(name, sizeof name, "CorvaneNetworkCtrl@%p",
                  reinterpret_cast<void*>(&ControlWindowProc));
  });
  return name;
}

// Runs when the module is unloaded or the program exits; WindowClassName formats the name here if
// no control was ever activated.
__attribute__((destructor)) void UnregisterControlClass() {
  UnregisterWindowClass(WindowClassName());
}

}  // namespace

// Each factory uses nothrow new, so a failed allocation yields a null part rather than an
// exception, and OnCreate and every later use already expect null.
NetworkCtrlParts NetworkCtrlParts::Default() {
  NetworkCtrlParts p;
  p.makeSession = [] { return std::unique_ptr<CVantrel>(new (std::nothrow) CVantrel); };
  p.makeReceiver = [](CVantrel* session, HWND window, CViewerSettings* settings,
                      WindowBackend* backend) {
    return std::unique_ptr<CStreamReceiver>(
        new (std::nothrow) CStreamReceiver(session, 0, window, window, settings, backend));
  };
  p.makePtz = [] { return std::unique_ptr<CTiltrix>(new (std::nothrow) CTiltrix); };
  return p;
}

// settings_ and ptzMouse_ read parts_, the moved-into member, not the moved-from argument. The PTZ
// mouse handler falls back to the platform timers when the parts supply none.
CNetworkCtrl::CNetworkCtrl(NetworkCtrlParts parts)
    : parts_(std::move(parts)),
      settings_(parts_.registryFile),
      ptzMouse_(ptz_, parts_.ptzTimers ? *parts_.ptzTimers : PlatformWindowTimers()) {}

// Close runs first, so the live parts and the window are gone before the client site is released.
CNetworkCtrl::~CNetworkCtrl() {
  Close();
  site_.reset();
}

// ---------------------------------------------------------------------------------------------
// Framework

void CNetworkCtrl::SetClientSite(IOleClientSite* site) { site_ = ComPtr<IOleClientSite>::Share(site); }

// Activation is idempotent: a second call returns the existing window. window_ and backend_ are
// set before WM_CREATE is sent, because OnCreate passes both to the receiver factory. A -1 from
// WM_CREATE undoes the whole activation.
HWND CNetworkCtrl::Activate(WindowBackend* backend) {
  if (window_) return window_;
  const char* windowClass = WindowClassName();
  // The class is registered on first activation; the check skips registration when another control
  // from this copy already did it.
  if (!IsWindowClassRegistered(windowClass)) RegisterWindowClass(windowClass, ControlWindowProc);
  HWND window = CreateWindowEx(windowClass, this, backend);
  if (!window) return nullptr;
  window_ = window;
  backend_ = backend;
  ptzMouse_.Attach(window);
  if (WindowProc(WM_CREATE, 0, 0) == -1) {
    DestroyWindow(window);
    window_ = nullptr;
    backend_ = nullptr;
    return nullptr;
  }
  return window_;
}

// The receiver was given a raw pointer to the session in OnCreate, so it is reset before the
// session. The PTZ mouse handler is ended before the PTZ object it drives is reset.
void CNetworkCtrl::Close() {
  receiver_.reset();  // stops the live view and the media pipeline
  session_.reset();
  ptzMouse_.End();
  ptz_.reset();
  if (window_) {
    // OnDestroy runs by hand while window_ is still set. window_ is then cleared before
    // DestroyWindow, so a second Close, such as the one from the destructor, does not destroy the
    // window again.
    WindowProc(WM_DESTROY, 0, 0);
    const HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);  // its timers and still-posted messages go with it
  }
  backend_ = nullptr;
  // Clearing the button state keeps a later activation from starting as if a drag were in
  // progress.
  buttonDown_ = 0;
}

// The fallback backend lets the page be shown before activation; window_ is then null and the
// dialog has no owner window.
void CNetworkCtrl::ShowPropertyPage(WindowBackend* fallback) {
  WindowBackend* backend = backend_ ? backend_ : fallback;
  if (!backend) return;
  PropertyPageStatus status;
  status.playingMethod = GetPlayingMethod();
  // As the running view was started, not as a later start would be.
  status.automatic = receiver_ && receiver_->connectSettings().automatic;
  status.tls = IsRtspsAddress(serverAddress_);
  status.connectError = GetLastConnectError();
  backend->ShowDialog(window_, PropertyPageDialog(status));
}

// ---------------------------------------------------------------------------------------------
// Scripting methods

void CNetworkCtrl::AboutBox() {
  if (backend_) backend_->ShowDialog(window_, AboutDialogTemplate());
}

// The status is set and the window repainted before starting, so "Connecting..." is drawn at once.
// The port keeps only its low 16 bits: 70000 becomes 4464. The address and port are stored for
// Reconnect and for the RTSPS check in Draw.
CNetworkCtrl::BOOL CNetworkCtrl::Play(const std::string& address, std::int32_t, std::int32_t rtspPort) {
  if (!receiver_) return 0;
  const auto port = static_cast<std::uint16_t>(rtspPort);
  status_ = Status::Connecting;
  Invalidate();
  StartLive(address, port, userName_, password_);
  serverAddress_ = address;
  serverPort_ = port;
  return 1;
}

// The size is recorded only after the receiver has taken it.
void CNetworkCtrl::SetDrawSize(std::int32_t width, std::int32_t height) {
  if (!receiver_) return;
  receiver_->SetDrawSize(width, height);
  drawWidth_ = width;
  drawHeight_ = height;
}

std::int16_t CNetworkCtrl::SetPTZInfo(const std::string& address, std::int32_t protocolId,
                                      std::int32_t deviceId, std::int32_t baudRate,
                                      std::int32_t dataBits, std::int32_t parityBits,
                                      std::int32_t stopBits) {
  CTiltrix* ptz = Ptz();
  if (!ptz) return 0;
  // The page's numeric protocol id is translated by the PTZ object itself. The port comes from
  // ptzPort_, not from the arguments.
  const EnumPtzProtocolID protocol = ptz->GetEnumPtzProtocolID(protocolId);
  ptz->InitializePtz(address.c_str(), ptzPort_, protocol, deviceId, baudRate, dataBits,
                      parityBits, stopBits);
  return 0;
}

CNetworkCtrl::BOOL CNetworkCtrl::SetTiltSpeed(std::int16_t speed) {
  if (CTiltrix* ptz = Ptz()) ptz->SetTiltSpeed(speed);
  return 0;
}

CNetworkCtrl::BOOL CNetworkCtrl::SetPanSpeed(std::int16_t speed) {
  if (CTiltrix* ptz = Ptz()) ptz->SetPanSpeed(speed);
  return 0;
}

CNetworkCtrl::BOOL CNetworkCtrl::DoPtzControl(std::int16_t action, std::int16_t number) {
  if (CTiltrix* ptz = Ptz()) ptz->DoPtzControl(static_cast<EnumPtzAction>(action), number);
  return 0;
}

CNetworkCtrl::BOOL CNetworkCtrl::SetOsdMode() {
  if (CTiltrix* ptz = Ptz()) ptz->SetOsdMode();
  return 0;
}

CNetworkCtrl::BOOL CNetworkCtrl::SetPtzMode(std::int16_t, std::int16_t) {
  if (CTiltrix* ptz = Ptz()) ptz->SetPtzMode();
  return 0;
}

void CNetworkCtrl::SetDomeID(std::int16_t id) {
  if (CTiltrix* ptz = Ptz()) ptz->SetDomeID(id);
}

void CNetworkCtrl::SetDomeBaudrate(std::int32_t baudRate) {
  if (CTiltrix* ptz = Ptz()) ptz->SetDomeBaudRate(baudRate);
}

// Switching the overlay on pushes the stored cells, so it shows the current mask. drawCells_ also
// switches the left mouse button from camera movement to cell editing.
void CNetworkCtrl::DrawMotionCell(BOOL draw) {
  if (!receiver_) return;
  drawCells_ = draw;
  receiver_->ShowMotionCells(draw != 0);
  if (draw) receiver_->SetMotionCells(motionCells_.data());
}

std::string CNetworkCtrl::GetMDMask() const { return FormatMotionMask(motionCells_); }

// The mask is kept even without a receiver and is pushed whenever the overlay is switched on. For
// example, "ff" sets bits 0 to 7, which are the eight cells of the top row.
void CNetworkCtrl::SetMDMask(const std::string& mask) {
  motionCells_ = CellsFromMask(ParseMotionMask(mask));
  if (receiver_) receiver_->SetMotionCells(motionCells_.data());
}

CNetworkCtrl::BOOL CNetworkCtrl::SetPlayVolume(std::int32_t volume) {
  if (!receiver_) return 0;
  // The page's scale 0-6000 to percent, truncated: 420 gives 6 (the product is just below 7).
  const double percent = static_cast<double>(volume) * (1.0 / 6000.0) * 100.0;
  receiver_->SetPlayerVolume(static_cast<int>(percent));
  return 1;
}

CNetworkCtrl::BOOL CNetworkCtrl::StartSendAudio() {
  if (!receiver_) return 0;
  receiver_->SetSending(true);
  return 1;  // also when no microphone could be opened
}

void CNetworkCtrl::StopSendAudio() {
  if (!receiver_) return;
  receiver_->SetSending(false);
  sendAudioInit_ = 0;
}

CNetworkCtrl::BOOL CNetworkCtrl::StartPlayAudio() {
  if (!receiver_) return 0;
  receiver_->SetPlaying(true);
  playAudioInit_ = 1;
  return 1;
}

void CNetworkCtrl::StopPlayAudio() {
  if (!receiver_) return;
  receiver_->SetPlaying(false);
  playAudioInit_ = 0;
}

std::uint32_t CNetworkCtrl::GetPlayVolme() const {
  if (!receiver_) return 0;
  // Percent back to the page's scale, multiplied by 60: a volume set as 420 is stored as 6 and
  // reads back as 360.
  return static_cast<std::uint32_t>(receiver_->GetPlayerVolume()) * 60u;
}

CNetworkCtrl::BOOL CNetworkCtrl::InitPlayAudio(std::int32_t bitsPerSample, std::int32_t sampleRate) {
  if (!receiver_) return 0;
  receiver_->SetAudioFormat(bitsPerSample, sampleRate);
  playAudioInit_ = 1;
  return 1;
}

// This sets the same receiver audio format as InitPlayAudio, and it also starts sending.
CNetworkCtrl::BOOL CNetworkCtrl::InitSendAudio(std::int32_t bitsPerSample, std::int32_t sampleRate) {
  if (!receiver_) return 0;
  receiver_->SetAudioFormat(bitsPerSample, sampleRate);
  receiver_->SetSending(true);
  sendAudioInit_ = 1;
  return 1;
}

void CNetworkCtrl::SetRTSPUserInfo(const std::string& user, const std::string& password) {
  userName_ = user;
  password_ = password;
}

// Unlike Play, this requires an active window. A method of 1 selects the non-HTTP transport and
// any other value selects HTTP. useHttp_ is set before StartLive, which reads it. The address,
// port and credentials are stored for Reconnect.
CNetworkCtrl::BOOL CNetworkCtrl::Connect(const std::string& address, std::uint16_t port,
                                         std::int16_t method, const std::string& user,
                                         const std::string& password) {
  if (!window_ || !receiver_) return 0;
  serverAddress_ = address;
  serverPort_ = port;
  userName_ = user;
  password_ = password;
  status_ = Status::Connecting;
  Invalidate();
  useHttp_ = method != 1;
  StartLive(address, port, user, password);
  return 1;
}

// This is empty when there is no receiver; ShowPropertyPage and Draw read the same receiver text.
std::string CNetworkCtrl::GetLastConnectError() const {
  return receiver_ ? receiver_->lastConnectError() : std::string();
}

std::int16_t CNetworkCtrl::GetPlayingMethod() const {
  return receiver_ ? static_cast<std::int16_t>(receiver_->playingMethod()) : 0;
}

// Copies the current connection options into the receiver before each start, so a change to them
// reaches only the next Connect, Play or Reconnect. receiver_ must be non-null, and every caller
// checks it first.
void CNetworkCtrl::StartLive(const std::string& address, std::uint16_t port,
                             const std::string& user, const std::string& password) {
  LiveConnectSettings settings;
  settings.automatic = automatic_;
  settings.verifyCertificate = verifyCertificate_ != 0;
  settings.caFile = caFile_;
  settings.trustedFingerprint = trustedFingerprint_;
  receiver_->SetConnectSettings(settings);
  receiver_->StartLive(address, port, useHttp_ != 0, user, password);
}

// ---------------------------------------------------------------------------------------------
// Window

LRESULT CNetworkCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The coordinates are decoded for every message but used only by the mouse handlers.
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_CREATE: return OnCreate();
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(at); return 0;
    case WM_MOUSEMOVE: OnMouseMove(at); return 0;
    case WM_LBUTTONUP: OnLButtonUp(); return 0;
    case WM_MOUSEWHEEL: OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam)); return 1;
    case WM_TIMER: OnTimer(wParam); return 0;
    case WM_RBUTTONUP: OnRButtonUp(at); return 0;
    // The low word of wParam carries the menu item id.
    case WM_COMMAND: OnCommand(static_cast<UINT>(LOWORD(static_cast<LPARAM>(wParam)))); return 0;
    case LIVE_MSG_CONNECT: OnLiveConnect(); return 0;
    case LIVE_MSG_CLOSED: OnLiveClosed(lParam); return 0;
    case CStreamReceiver::kConnectErrorChanged: OnConnectErrorChanged(); return 0;
    default: return DefWindowProc(window_, message, wParam, lParam);
  }
}

// The parts are built here, not in the constructor, because the receiver needs the window and
// backend that Activate has just set.
LRESULT CNetworkCtrl::OnCreate() {
  // A part that cannot be made stays null; every use checks for it.
  session_ = parts_.makeSession ? parts_.makeSession() : nullptr;
  if (session_) session_->Initialize(4, 2);
  receiver_ = parts_.makeReceiver ? parts_.makeReceiver(session_.get(), window_, &settings_, backend_)
                                  : nullptr;
  ptz_ = parts_.makePtz ? parts_.makePtz() : nullptr;
  // The page's script, reached through the container's site; without one the page-script calls
  // do nothing.
  if (site_) pageScript_ = site_.As<IPageScript>();
  return 0;
}

// Capture is released if the window goes away while the left button is still held.
void CNetworkCtrl::OnDestroy() {
  if (backend_ && buttonDown_) backend_->ReleaseCapture();
  pageScript_.reset();
}

void CNetworkCtrl::Invalidate() {
  if (backend_) backend_->Invalidate(true);
}

void CNetworkCtrl::OnPaint() {
  if (!backend_) return;
  backend_->Paint([this](PaintContext& dc, const RECT& bounds) { Draw(dc, bounds); });
}

// The window is always cleared to black; text appears only while connecting, and a live picture
// covers the window once connected.
void CNetworkCtrl::Draw(PaintContext& dc, const RECT& bounds) {
  dc.FillRect(bounds, RGB(0, 0, 0));
  if (status_ != Status::Connecting) return;
  dc.TextOut(10, 10, "Connecting...", RGB(0, 255, 0), true);
  // An RTSPS view says why it does not connect (a camera's own certificate is the common case,
  // and the text says how to trust it). Views of plain addresses show what they always showed.
  if (!receiver_ || !IsRtspsAddress(serverAddress_)) return;
  const std::string error = receiver_->lastConnectError();
  const int width = static_cast<int>(bounds.right - bounds.left) - 20;
  // The line length is estimated from the window width: 300 px gives (300 - 20) / 7 = 40 bytes a
  // line, and anything narrower than 132 px is held at 16.
  const auto perLine = static_cast<std::size_t>(std::max(width / kTextCharWidth, 16));
  int y = 30;
  for (const std::string& line : WrapText(error, perLine)) {
    // Lines stop before one would cross the bottom edge: with bounds.bottom 100, lines are drawn
    // at y = 30, 46, 62 and 78, and the fifth at 94 would end at 110.
    if (y + kTextLineHeight > bounds.bottom) break;
    dc.TextOut(10, y, line, RGB(255, 200, 0), true);
    y += kTextLineHeight;
  }
}

// A repaint is needed only while the error text is on screen, that is, while connecting to an
// RTSPS address.
void CNetworkCtrl::OnConnectErrorChanged() {
  if (status_ == Status::Connecting && IsRtspsAddress(serverAddress_)) Invalidate();
}

// The menu reflects the receiver's current connected and frozen state and the stored draw mode.
void CNetworkCtrl::OnRButtonUp(POINT at) {
  if (!receiver_ || !backend_) return;
  const auto items =
      BuildContextMenu(receiver_->connected(), receiver_->frozen(), settings_.GetDrawMode());
  backend_->TrackPopupMenu(window_, items, at);
}

// The connected state is read once, before the switch. Play acts only while disconnected, and Stop
// only while connected; Stop goes back to Idle, so the repaint leaves a black window.
void CNetworkCtrl::OnCommand(UINT id) {
  const bool connected = receiver_ && receiver_->connected();
  switch (id) {
    case ID_PLAY:
      if (receiver_ && !connected) Reconnect();
      break;
    case ID_STOP:
      if (connected) {
        receiver_->StopLive();
        status_ = Status::Idle;
        Invalidate();
      }
      break;
    case ID_FREEZE:
      if (connected) receiver_->ToggleFreeze();
      break;
    case ID_DRAW_YUV: settings_.SetDrawMode(0); break;
    case ID_DRAW_RGB: settings_.SetDrawMode(1); break;
    case ID_SNAPSHOT: TakeSnapshotToFolder(); break;
    case ID_ABOUT: ShowAboutFromMenu(); break;
    default: break;
  }
}

// Restarts with the last stored address, port and credentials, showing "Connecting..." until the
// receiver reports a connection.
void CNetworkCtrl::Reconnect() {
  status_ = Status::Connecting;
  Invalidate();
  StartLive(serverAddress_, serverPort_, userName_, password_);
}

void CNetworkCtrl::OnLiveConnect() {
  status_ = Status::Idle;  // no repaint: the pictures cover the window from now on
  CallPageScript("onReconnect");
}

void CNetworkCtrl::OnLiveClosed(LPARAM reason) {
  // A session the control ended itself is not re-established, nor one after the menu's Stop
  // (which clears the connected flag).
  if (reason != LIVE_CLOSE_REQUESTED && receiver_ && receiver_->connected()) Reconnect();
}

// The page script's result is ignored.
void CNetworkCtrl::CallPageScript(std::string_view name) {
  if (pageScript_) (void)pageScript_->CallPageScript(name, {});
}

void CNetworkCtrl::ShowAboutFromMenu() {
  if (backend_) backend_->ShowDialog(window_, AboutDialogFromMenu(ModuleVersionText()));
}

// Nothing happens unless a picture is live and the receiver yields a JPEG.
void CNetworkCtrl::TakeSnapshotToFolder() {
  if (!receiver_ || !receiver_->connected()) return;
  std::vector<std::uint8_t> jpeg;
  if (!receiver_->TakeSnapshot(jpeg)) return;
  const std::string folder = settings_.GetSnapshotFolder();
  // The page hears of a file only once it is whole, and fetches it from the host by name.
  if (const auto name = WriteSnapshotFile(folder, std::time(nullptr), jpeg); name && pageScript_) {
    const std::string args[] = {*name};
    (void)pageScript_->CallPageScript("onSnapshot", args);
  }
  // The folder is opened whether or not the file was written.
  OpenFolderInDesktop(folder);
}

// ---------------------------------------------------------------------------------------------
// Mouse: camera movement, or motion-cell editing while drawCells is on

void CNetworkCtrl::OnLButtonDown(POINT at) {
  // Presses outside the picture are ignored. In cell mode, a press on a cell edits the mask and
  // pushes it to the receiver. Otherwise the PTZ handler gets the press, with or without a cell
  // under the pointer.
  const PictureArea area = picture();
  if (!receiver_ || !area.Contains(at)) return;
  const std::optional<Cell> cell = area.CellAt(at);
  if (drawCells_) {
    if (cell) {
      maskEditor_.Press(motionCells_, *cell);
      receiver_->SetMotionCells(motionCells_.data());
    }
  } else {
    ptzMouse_.Press(cell);
  }
  // The button is marked down in both modes, and the mouse is captured so the release is still
  // seen if the pointer leaves the window.
  buttonDown_ = 1;
  if (backend_) backend_->SetCapture();
}

void CNetworkCtrl::OnMouseMove(POINT at) {
  const PictureArea area = picture();
  // Dragging edits cells only in cell mode, with the button held and the pointer inside the
  // picture. The receiver is updated only when Drag reports a change.
  if (!drawCells_ || !buttonDown_ || !receiver_ || !area.Contains(at)) return;
  const std::optional<Cell> cell = area.CellAt(at);
  if (cell && maskEditor_.Drag(motionCells_, *cell)) receiver_->SetMotionCells(motionCells_.data());
}

void CNetworkCtrl::OnLButtonUp() {
  if (buttonDown_) {
    if (backend_) backend_->ReleaseCapture();
    buttonDown_ = 0;
  }
  // Ends this control's movement, whether a click or the wheel started it.
  ptzMouse_.Release();
}

void CNetworkCtrl::OnMouseWheel(std::int16_t delta) { ptzMouse_.Wheel(delta); }

// Every WM_TIMER goes to the PTZ mouse handler, and its result is ignored.
void CNetworkCtrl::OnTimer(std::uintptr_t id) { (void)ptzMouse_.Tick(id); }
