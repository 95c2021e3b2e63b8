// The scriptable video control: its state, its scripting methods, its window (messages,
// painting, context menu, dialogs) and the start-up and Close sequences. The object-model face
// (interfaces, dispatch) is control_object.h; the method table is method_table.h; the mouse
// over the picture is ptz_mouse.h (camera movement) and mask_editor.h (hit-testing, the motion
// mask's drag); snapshot files are snapshot_file.h.
//
// Everything here runs on the thread that owns the control window (the host's UI thread).
#pragma once

#include "context_menu.h"
#include "mask_editor.h"
#include "platform/object_model.h"
#include "platform/window_backend.h"
#include "ptz_mouse.h"
#include "viewer_settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CVantrel;
class CStreamReceiver;
class CTiltrix;
class WindowTimers;

// How the control makes the objects it owns from window creation to Close. Tests substitute
// their own (or return null to see the control carry on without one).
struct NetworkCtrlParts {
  std::function<std::unique_ptr<CVantrel>()> makeSession;
  std::function<std::unique_ptr<CStreamReceiver>(CVantrel* session, platform::HWND window,
                                                 CViewerSettings* settings,
                                                 platform::WindowBackend* backend)>
      makeReceiver;
  std::function<std::unique_ptr<CTiltrix>()> makePtz;
  // Timers of the camera movement; null: the platform's window timers.
  WindowTimers* ptzTimers = nullptr;
  std::string registryFile;  // empty: the user's store

  static NetworkCtrlParts Default();
};

class CNetworkCtrl {
 public:
  using BOOL = platform::BOOL;
  enum class Status { Idle, Connecting };

  explicit CNetworkCtrl(NetworkCtrlParts parts = NetworkCtrlParts::Default());
  // Runs the Close sequence when the container did not.
  ~CNetworkCtrl();
  CNetworkCtrl(const CNetworkCtrl&) = delete;
  CNetworkCtrl& operator=(const CNetworkCtrl&) = delete;

  // --- framework ---
  void SetClientSite(platform::IOleClientSite* site);
  platform::IOleClientSite* clientSite() const { return site_.get(); }
  // Creates the window on the calling thread (once) and runs WM_CREATE. Null on failure.
  platform::HWND Activate(platform::WindowBackend* backend);
  // The Close sequence (receiver, session, ptz), then the window goes (WM_DESTROY).
  void Close();
  // The "Properties" verb.
  void ShowPropertyPage(platform::WindowBackend* fallback);
  platform::HWND window() const { return window_; }

  // --- scripting methods, names as the page calls them ---
  void AboutBox();
  BOOL Play(const std::string& serverAddress, std::int32_t rtpPort, std::int32_t rtspPort);
  void Stop() {}
  void SetDrawSize(std::int32_t width, std::int32_t height);
  std::int16_t SetPTZInfo(const std::string& address, std::int32_t protocolId,
                          std::int32_t deviceId, std::int32_t baudRate, std::int32_t dataBits,
                          std::int32_t parityBits, std::int32_t stopBits);
  BOOL SetTiltSpeed(std::int16_t speed);
  BOOL SetPanSpeed(std::int16_t speed);
  BOOL DoPtzControl(std::int16_t action, std::int16_t number);
  BOOL SetOsdMode();
  BOOL SetPtzMode(std::int16_t, std::int16_t);
  void DrawMotionCell(BOOL draw);
  std::string GetMDMask() const;
  void SetMDMask(const std::string& mask);
  BOOL SetPlayVolume(std::int32_t volume);
  void SetSendVolume(std::int32_t) {}
  std::int32_t GetSendVolume() const { return 0; }
  BOOL StartSendAudio();
  void StopSendAudio();
  BOOL StartPlayAudio();
  void StopPlayAudio();
  std::uint32_t GetPlayVolme() const;
  BOOL InitPlayAudio(std::int32_t bitsPerSample, std::int32_t sampleRate);
  BOOL InitSendAudio(std::int32_t bitsPerSample, std::int32_t sampleRate);
  BOOL IsInitPlayAudio() const { return playAudioInit_; }
  BOOL IsInitSendAudio() const { return sendAudioInit_; }
  std::int32_t GetMaxSendVolume() const { return 0; }
  std::int32_t GetMinSendVolume() const { return 0; }
  void SetUseHttp(BOOL useHttp) { useHttp_ = useHttp; }
  void SetDomeID(std::int16_t id);
  void SetDomeBaudrate(std::int32_t baudRate);
  void SetRTSPUserInfo(const std::string& user, const std::string& password);
  void SetPtzPort(std::uint16_t port) { ptzPort_ = port; }
  BOOL Connect(const std::string& address, std::uint16_t port, std::int16_t method,
               const std::string& user, const std::string& password);
  // For RTSPS addresses (rtsps://host[:port]/path), used by later Play and Connect calls, the
  // menu's "Play" and reconnection: whether the camera's certificate must chain to a trusted
  // CA and carry the camera's name (default TRUE), a PEM file of further CAs to trust, and the
  // SHA-256 fingerprint of one certificate trusted as it is (the refusal names it).
  void SetVerifyCertificate(BOOL verify) { verifyCertificate_ = verify; }
  void SetTrustedFingerprint(const std::string& fingerprint) { trustedFingerprint_ = fingerprint; }
  void SetCAFile(const std::string& path) { caFile_ = path; }
  // Why the live view's last connect attempt failed (empty while connecting went well).
  std::string GetLastConnectError() const;
  // The connection method that plays: 1 UDP, 2 TCP, 3 HTTP (also when the automatic transport
  // chose it); 0 while nothing plays.
  std::int16_t GetPlayingMethod() const;
  // TRUE: the later starts of the view (Play, Connect, the menu's "Play", reconnection) leave the
  // transport to the session library (UDP, then TCP, then the HTTP tunnel), whatever SetUseHttp
  // and Connect's method say; FALSE (the default): they say it. RTSPS addresses always use
  // their TLS connection.
  void SetAutomaticTransport(BOOL automatic) { automatic_ = automatic != 0; }

  // --- window ---
  platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);

  // --- state, for the object face and tests ---
  Status status() const { return status_; }
  CStreamReceiver* receiver() const { return receiver_.get(); }
  CVantrel* session() const { return session_.get(); }
  CTiltrix* ptz() const { return ptz_.get(); }
  CViewerSettings& settings() { return settings_; }
  const std::string& serverAddress() const { return serverAddress_; }
  std::uint16_t serverPort() const { return serverPort_; }
  BOOL useHttp() const { return useHttp_; }
  BOOL verifyCertificate() const { return verifyCertificate_; }
  const std::string& trustedFingerprint() const { return trustedFingerprint_; }
  const std::string& caFile() const { return caFile_; }
  std::uint16_t ptzPort() const { return ptzPort_; }
  const std::string& userName() const { return userName_; }
  const std::string& password() const { return password_; }
  int drawWidth() const { return drawWidth_; }
  int drawHeight() const { return drawHeight_; }
  BOOL drawCells() const { return drawCells_; }
  const MotionCells& motionCells() const { return motionCells_; }
  bool hasPageScript() const { return static_cast<bool>(pageScript_); }

 private:
  platform::LRESULT OnCreate();
  void OnDestroy();
  void OnPaint();
  void Draw(platform::PaintContext& dc, const platform::RECT& bounds);
  void OnRButtonUp(platform::POINT at);
  void OnCommand(platform::UINT id);
  void OnLiveConnect();
  void OnLiveClosed(platform::LPARAM reason);
  void OnLButtonDown(platform::POINT at);
  void OnMouseMove(platform::POINT at);
  void OnLButtonUp();
  void OnMouseWheel(std::int16_t delta);
  void OnTimer(std::uintptr_t id);
  void ShowAboutFromMenu();
  void TakeSnapshotToFolder();
  PictureArea picture() const { return PictureArea{drawWidth_, drawHeight_}; }
  void CallPageScript(std::string_view name);
  // status := connecting, invalidate, StartLive with the stored parameters.
  void Reconnect();
  // StartLive with the connect settings of the control.
  void StartLive(const std::string& address, std::uint16_t port, const std::string& user,
                 const std::string& password);
  void OnConnectErrorChanged();
  void Invalidate();
  // The camera-control object after any stop the mouse still owes it.
  CTiltrix* Ptz() { return ptzMouse_.Camera(); }

  NetworkCtrlParts parts_;
  BOOL sendAudioInit_ = 0;
  BOOL playAudioInit_ = 0;
  // Owned from WM_CREATE to Close, which deletes them in this order (the receiver borrows the
  // session).
  std::unique_ptr<CStreamReceiver> receiver_;
  std::unique_ptr<CVantrel> session_;
  std::unique_ptr<CTiltrix> ptz_;
  std::uint16_t ptzPort_ = 7000;
  std::int32_t drawWidth_ = 320;
  std::int32_t drawHeight_ = 240;
  MotionCells motionCells_{};
  BOOL useHttp_ = 0;
  platform::ComPtr<platform::IPageScript> pageScript_;  // the page, from WM_CREATE to WM_DESTROY
  std::string serverAddress_;
  std::uint16_t serverPort_ = 0;
  Status status_ = Status::Idle;
  CViewerSettings settings_;
  BOOL buttonDown_ = 0;
  BOOL drawCells_ = 0;
  std::string userName_;
  std::string password_;
  // SetAutomaticTransport's: the session library chooses the transport. Neither SetUseHttp nor
  // Connect's method changes it.
  bool automatic_ = false;
  BOOL verifyCertificate_ = 1;
  std::string trustedFingerprint_;
  std::string caFile_;

  platform::ComPtr<platform::IOleClientSite> site_;
  platform::HWND window_ = nullptr;
  platform::WindowBackend* backend_ = nullptr;
  // The mouse over the picture: the camera's movements and the motion-mask drag, each with
  // state of this control only.
  PtzMouse ptzMouse_;
  MaskEditor maskEditor_;
};
