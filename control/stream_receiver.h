// The control's end of a live view: keeps the server parameters, runs the connection worker
// that asks the session library to connect (again every 1000 ms until it succeeds, until
// stopped) and then at once decodes and draws what the library delivers, and owns the media
// pipeline of the view: frame queue, decoder, renderer, wave-out player.
//
// Threads: the UI thread calls every operation; the worker writes `connected` and runs the
// decode loop; the library's threads call OnFrame only, which touches nothing but the queue.
// StopLive asks the worker to stop and joins it before anything it uses is closed. The worker
// waits on the queue's stop request or inside a library Connect; the Disconnect at the start of
// StopLive ends the Connect's waits (the camera's name lookup, the TCP connects, the request
// exchanges), so the join is short, but not instant: a worker busy decoding finishes the unit in
// hand first, and a stalled name lookup is left to end on its own thread.
#pragma once

#include "media/decode_loop_ports.h"
#include "media/frame_queue.h"
#include "media/live_view_state.h"
#include "media/video_decoder.h"
#include "media/video_renderer.h"
#include "media/wave_player.h"
#include "platform/audio_capture.h"
#include "platform/mutex.h"
#include "media/window_backend_surface.h"
#include "platform/win_types.h"
#include "vantrel/live_types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class CVantrel;
class CViewerSettings;
namespace platform {
class WindowBackend;
}

// What a live view asks of its connect beyond address, port and HTTP: the automatic transport,
// and for RTSPS addresses the check of the camera's certificate.
struct LiveConnectSettings {
  bool automatic = false;  // the session library tries UDP, then TCP, then the HTTP tunnel
  bool verifyCertificate = true;
  std::string caFile;
  std::string trustedFingerprint;
  friend bool operator==(const LiveConnectSettings&, const LiveConnectSettings&) = default;
};

class CStreamReceiver : public _IStreamReceiver {
 public:
  static constexpr int kRetryIntervalMs = 1000;
  static constexpr int kInitialVolumePercent = 50;

  // The render window is not kept: pictures go to the window backend's surface.
  CStreamReceiver(CVantrel* session, unsigned long channel, platform::HWND notifyWindow,
                  platform::HWND renderWindow, CViewerSettings* settings,
                  platform::WindowBackend* backend);
  // Stops the live view first.
  virtual ~CStreamReceiver();
  CStreamReceiver(const CStreamReceiver&) = delete;
  CStreamReceiver& operator=(const CStreamReceiver&) = delete;

  // (Re)starts the live view: StopLive, then a new worker. True when the worker was started.
  virtual bool StartLive(const std::string& address, std::uint16_t port, bool useHttp,
                         const std::string& user, const std::string& password);
  // Disconnects channel, stops and joins the worker, clears the live flags.
  virtual void StopLive();
  // Taken by the next StartLive (the running view keeps what it started with).
  void SetConnectSettings(const LiveConnectSettings& settings) { pendingSettings_ = settings; }
  const LiveConnectSettings& connectSettings() const { return pendingSettings_; }
  // Why the last connect attempt of the view failed, in words (the session library's, or why
  // the address cannot be used); empty once a connect succeeded, and after StopLive.
  virtual std::string lastConnectError() const;
  // The connection method of the session that plays (1 UDP, 2 TCP, 3 HTTP), also when the
  // automatic transport chose it; 0 while none plays.
  virtual int playingMethod() const;
  // Posted to the notify window when the connect error of the view changed (wParam: 0).
  static constexpr unsigned kConnectErrorChanged = platform::WM_USER + 90;
  // The connection method the session library is asked for: TCP for an RTSPS address (the media
  // go in its TLS connection), else the automatic method while the view asks for it, else the
  // HTTP tunnel or UDP as useHttp says.
  static LIVE_CONNECTION_METHOD ConnectionMethod(bool tls, bool automatic, bool useHttp);

  virtual bool connected() const { return connected_.load() != 0; }
  virtual bool frozen() const { return state_.frozen.load(); }
  bool paused() const { return state_.pause.load(); }
  bool playing() const { return state_.playing.load(); }
  // frozen := !frozen; freezing also holds the pictures (pause).
  virtual void ToggleFreeze();
  virtual void SetDrawSize(int width, int height);
  virtual void SetAudioFormat(int bitsPerSample, int sampleRate);
  // On: tells the library (InitializeSendAudio) and starts the microphone with the format of
  // SetAudioFormat; false when no device could be opened (the session still runs). Off: stops
  // the microphone; returns after the last block was handed on.
  virtual bool SetSending(bool on);
  // A block of the microphone, on the capture thread: sent on the channel's session.
  void OnCapturedAudio(std::uint8_t* data, std::uint32_t length);
  bool sending() const { return sending_.load(); }
  virtual void SetPlaying(bool on);
  // Player volume in percent; a value above 100 (a negative one taken as unsigned too) is 100.
  // Set while the player is closed, it is kept and given to the device when playback starts;
  // while playing, reading asks the device.
  virtual void SetPlayerVolume(int percent);
  virtual int GetPlayerVolume() const;
  virtual void SetMotionCells(const std::uint8_t cells[64]);
  virtual void ShowMotionCells(bool on);
  // The current picture as a JPEG of the decoded picture's size; false when there is none.
  // Waits for a decode in progress: the two never use the decoder at once.
  virtual bool TakeSnapshot(std::vector<std::uint8_t>& jpeg);

  void OnFrame(const LIVE_FRAME* frame) override;

  // Read by tests.
  int drawWidth() const { return state_.drawWidth.load(); }
  int drawHeight() const { return state_.drawHeight.load(); }
  std::uint16_t bitsPerSample() const { return bitsPerSample_; }
  std::uint16_t sampleRate() const { return sampleRate_; }
  std::uint64_t motionMask() const { return motionMask_.load(); }
  bool motionCellsShown() const { return showCells_.load(); }
  const std::string& serverAddress() const { return serverAddress_; }
  std::uint16_t serverPort() const { return serverPort_; }
  bool useHttp() const { return useHttp_; }
  unsigned long framesReceived() const { return frames_.load(); }
  std::size_t framesQueued() const { return queue_.Size(); }
  std::uint64_t framesDropped() const { return queue_.DroppedCount(); }
  int pictureWidth() const { return state_.pictureWidth.load(); }
  int pictureHeight() const { return state_.pictureHeight.load(); }

 private:
  // The settings' draw mode (YUV without settings).
  class SettingsDrawMode final : public media::DrawModeSource {
   public:
    explicit SettingsDrawMode(CViewerSettings* settings) : settings_(settings) {}
    int GetDrawMode() const override;

   private:
    CViewerSettings* const settings_;
  };
  // Stream notifications of the decode loop, posted to the control window.
  class WindowPoster final : public media::StatusPoster {
   public:
    explicit WindowPoster(platform::HWND window) : window_(window) {}
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

   private:
    const platform::HWND window_;
  };

  void ConnectionWorker();
  // The worker's attempt ended with this error (empty: it succeeded); the window hears of a
  // change.
  void NoteConnectError(std::string error);

  CVantrel* const session_;  // borrowed from the control
  const unsigned long channel_;
  const platform::HWND notifyWindow_;
  platform::WindowBackend* const backend_;

  std::thread worker_;  // UI thread only
  // Units delivered by the library; also carries the worker's stop request (the manual-reset
  // stop event: set by StopLive, reset by StartLive before a new worker starts).
  media::CFrameQueue queue_;
  media::LiveViewState state_;
  // The pipeline: used by the worker while it runs; by the UI thread when it has ended (and by
  // a snapshot under state_.decodeLock).
  media::CVideoDecoder decoder_;
  media::WindowBackendSurface surface_;
  media::CVideoRenderer renderer_;
  mutable media::CWavePlayer player_;  // thread-safe; reading the volume asks the device
  SettingsDrawMode drawMode_;
  WindowPoster poster_;
  media::SystemSecondsClock clock_;

  // Written by StartLive before the worker starts; read by the worker.
  std::string serverAddress_;
  std::uint16_t serverPort_ = 0;
  bool useHttp_ = false;
  std::string userName_;
  std::string password_;
  LiveConnectSettings settings_;         // the running view's, like the fields above
  LiveConnectSettings pendingSettings_;  // UI thread
  mutable platform::Mutex errorLock_;
  std::string lastError_ GUARDED_BY(errorLock_);  // written by the worker and StopLive

  std::uint16_t bitsPerSample_ = 0;  // UI thread; the worker reads state_.bitsPerSample
  std::uint16_t sampleRate_ = 0;
  mutable int volumePercent_ = kInitialVolumePercent;  // UI thread
  bool volumeSet_ = false;                     // UI thread: the page chose a volume
  std::atomic<std::uint64_t> motionMask_{0};
  std::atomic<bool> showCells_{false};

  std::atomic<int> connected_{0};  // worker writes, UI thread reads
  std::atomic<bool> sending_{false};
  // Set by SetSending(true) before the library is told, cleared when talk-back ends; the
  // connection worker tells the library again when its connection comes up meanwhile.
  std::atomic<bool> talkBackWanted_{false};
  std::atomic<std::uint16_t> talkBackBits_{0};
  // Opened and closed by the UI thread; its device thread calls OnCapturedAudio until Close
  // returns.
  platform::AudioCapture capture_;
  std::atomic<unsigned long> frames_{0};
};
