#include "stream_receiver.h"

#include "vantrel/vantrel.h"

#include <chrono>

CStreamReceiver::CStreamReceiver(CVantrel* session, unsigned long channel,
                                 platform::HWND notifyWindow, platform::HWND renderWindow,
                                 CViewerSettings* settings, platform::WindowBackend* backend)
    : session_(session),
      channel_(channel),
      notifyWindow_(notifyWindow),
      renderWindow_(renderWindow),
      settings_(settings),
      backend_(backend) {}

CStreamReceiver::~CStreamReceiver() { StopLive(); }

bool CStreamReceiver::StartLive(const std::string& address, std::uint16_t port, bool useHttp,
                                const std::string& user, const std::string& password) {
  StopLive();
  {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = false;
  }
  serverAddress_ = address;
  serverPort_ = port;
  useHttp_ = useHttp;
  userName_ = user;
  password_ = password;
  try {
    worker_ = std::thread(&CStreamReceiver::ConnectionWorker, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CStreamReceiver::StopLive() {
  if (session_) session_->Disconnect(channel_);
  {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
  }
  stopCv_.notify_all();
  // The worker ends at its next wait; a connect attempt in progress ends within the library's
  // own connect and reply time limits. Nothing the worker uses is freed before this returns.
  if (worker_.joinable()) worker_.join();
  // A connect attempt that was already under way when Disconnect ran may have succeeded after
  // it; its session must not outlive the stop.
  if (connected_.load() != 0 && session_) session_->Disconnect(channel_);
  connected_ = 0;
  frozen_ = false;
  pause_ = false;
  playing_ = false;
  sending_ = false;
}

bool CStreamReceiver::WaitForStop(int ms) {
  std::unique_lock lock(stopMutex_);
  return stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_; });
}

void CStreamReceiver::ConnectionWorker() {
  const LIVE_CONNECTION_METHOD method = useHttp_ ? LIVE_METHOD_HTTP : LIVE_METHOD_UDP;
  while (connected_.load() == 0) {
    const int r = session_ ? session_->Connect(serverAddress_.c_str(), serverPort_, channel_,
                                               this, notifyWindow_, userName_.c_str(),
                                               password_.c_str(), method, 0, 0)
                           : 0;
    connected_ = r;
    // Also after a success: frames of the first second are queued before decoding starts.
    if (WaitForStop(kRetryIntervalMs)) return;
  }
  // The decode loop takes over here; until it exists the worker waits for the stop request.
  std::unique_lock lock(stopMutex_);
  stopCv_.wait(lock, [this] { return stopRequested_; });
}

void CStreamReceiver::ToggleFreeze() {
  const bool nowFrozen = !frozen_.load();
  frozen_ = nowFrozen;
  if (nowFrozen) pause_ = true;
}

void CStreamReceiver::SetDrawSize(int width, int height) {
  drawWidth_ = width;
  drawHeight_ = height;
}

void CStreamReceiver::SetAudioFormat(int bitsPerSample, int sampleRate) {
  bitsPerSample_ = static_cast<std::uint16_t>(bitsPerSample);
  sampleRate_ = static_cast<std::uint16_t>(sampleRate);
}

void CStreamReceiver::SetSending(bool on) { sending_ = on; }
void CStreamReceiver::SetPlaying(bool on) { playing_ = on; }

void CStreamReceiver::SetPlayerVolume(int percent) {
  const unsigned p = static_cast<unsigned>(percent);
  volumePercent_ = p > 100 ? 100 : static_cast<int>(p);
}

int CStreamReceiver::GetPlayerVolume() const { return volumePercent_; }

void CStreamReceiver::SetMotionCells(const std::uint8_t cells[64]) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (cells[k] == 1) mask |= std::uint64_t{1} << k;
  }
  motionMask_ = mask;
}

void CStreamReceiver::ShowMotionCells(bool on) { showCells_ = on; }

bool CStreamReceiver::TakeSnapshot(std::vector<std::uint8_t>& jpeg) {
  jpeg.clear();
  return false;  // no decoded picture without the media pipeline
}

void CStreamReceiver::OnFrame(const LIVE_FRAME* frame) {
  if (frame) frames_.fetch_add(1, std::memory_order_relaxed);
}
