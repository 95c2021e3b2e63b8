// The control's end of a live view: keeps the server parameters, runs the connection worker
// that asks the session library to connect (again every 1000 ms until it succeeds, until
// stopped), and receives the library's media units.
//
// This is the connection part only: the media pipeline (queue, decoding, drawing, audio
// playback, capture, snapshots) joins it later behind the same operations; until then the
// operations that belong to it keep their values and do nothing else.
//
// Threads: the UI thread calls every operation; the worker writes `connected`; the library's
// threads call OnFrame only.
#pragma once

#include "platform/win_types.h"
#include "vantrel/live_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CVantrel;
class CViewerSettings;
namespace platform {
class WindowBackend;
}

class CStreamReceiver : public _IStreamReceiver {
 public:
  static constexpr int kRetryIntervalMs = 1000;
  static constexpr int kInitialVolumePercent = 50;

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

  virtual bool connected() const { return connected_.load() != 0; }
  virtual bool frozen() const { return frozen_.load(); }
  bool paused() const { return pause_.load(); }
  bool playing() const { return playing_.load(); }
  // frozen := !frozen; freezing also holds the pictures (pause).
  virtual void ToggleFreeze();
  virtual void SetDrawSize(int width, int height);
  virtual void SetAudioFormat(int bitsPerSample, int sampleRate);
  virtual void SetSending(bool on);
  virtual void SetPlaying(bool on);
  // Player volume in percent; a value above 100 (a negative one taken as unsigned too) is 100.
  virtual void SetPlayerVolume(int percent);
  virtual int GetPlayerVolume() const;
  virtual void SetMotionCells(const std::uint8_t cells[64]);
  virtual void ShowMotionCells(bool on);
  // The current picture as a JPEG; false when there is none.
  virtual bool TakeSnapshot(std::vector<std::uint8_t>& jpeg);

  void OnFrame(const LIVE_FRAME* frame) override;

  // Read by tests and, later, the renderer.
  int drawWidth() const { return drawWidth_; }
  int drawHeight() const { return drawHeight_; }
  std::uint16_t bitsPerSample() const { return bitsPerSample_; }
  std::uint16_t sampleRate() const { return sampleRate_; }
  std::uint64_t motionMask() const { return motionMask_.load(); }
  bool motionCellsShown() const { return showCells_.load(); }
  const std::string& serverAddress() const { return serverAddress_; }
  std::uint16_t serverPort() const { return serverPort_; }
  bool useHttp() const { return useHttp_; }
  unsigned long framesReceived() const { return frames_.load(); }

 private:
  void ConnectionWorker();
  // Waits up to ms for the stop request; true when it came.
  bool WaitForStop(int ms);

  CVantrel* const session_;  // borrowed from the control
  const unsigned long channel_;
  const platform::HWND notifyWindow_;
  const platform::HWND renderWindow_;
  CViewerSettings* const settings_;
  platform::WindowBackend* const backend_;

  std::thread worker_;  // UI thread only
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stopRequested_ = false;  // GUARDED_BY(stopMutex_); the manual-reset stop event

  // Written by StartLive before the worker starts; read by the worker.
  std::string serverAddress_;
  std::uint16_t serverPort_ = 0;
  bool useHttp_ = false;
  std::string userName_;
  std::string password_;

  int drawWidth_ = 0;
  int drawHeight_ = 0;
  std::uint16_t bitsPerSample_ = 0;
  std::uint16_t sampleRate_ = 0;
  int volumePercent_ = kInitialVolumePercent;
  std::atomic<std::uint64_t> motionMask_{0};
  std::atomic<bool> showCells_{false};

  std::atomic<int> connected_{0};  // worker writes, UI thread reads
  std::atomic<bool> frozen_{false};
  std::atomic<bool> pause_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> sending_{false};
  std::atomic<unsigned long> frames_{0};
};
