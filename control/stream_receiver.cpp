#include "stream_receiver.h"

#include "live_address.h"

#include "media/colour_convert.h"
#include "media/decode_loop.h"
#include "media/jpeg_encoder.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "platform/wave_out.h"
#include "platform/window_backend.h"
#include "viewer_settings.h"
#include "vantrel/vantrel.h"

#include <memory>
#include <system_error>

int CStreamReceiver::SettingsDrawMode::GetDrawMode() const {
  return settings_ ? settings_->GetDrawMode() : 0;
}

void CStreamReceiver::WindowPoster::Post(unsigned message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  if (window_) platform::PostMessage(window_, message, wParam, lParam);
}

CStreamReceiver::CStreamReceiver(CVantrel* session, unsigned long channel,
                                 platform::HWND notifyWindow, platform::HWND /*renderWindow*/,
                                 CViewerSettings* settings, platform::WindowBackend* backend)
    : session_(session),
      channel_(channel),
      notifyWindow_(notifyWindow),
      backend_(backend),
      surface_(backend),
      drawMode_(settings),
      poster_(notifyWindow) {
  renderer_.AttachSurface(&surface_);
  state_.drawModeAtStart = drawMode_.GetDrawMode();
}

CStreamReceiver::~CStreamReceiver() { StopLive(); }

bool CStreamReceiver::StartLive(const std::string& address, std::uint16_t port, bool useHttp,
                                const std::string& user, const std::string& password) {
  StopLive();
  queue_.ResetStop();
  serverAddress_ = address;
  serverPort_ = port;
  useHttp_ = useHttp;
  userName_ = user;
  password_ = password;
  settings_ = pendingSettings_;
  try {
    worker_ = std::thread(&CStreamReceiver::ConnectionWorker, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CStreamReceiver::StopLive() {
  if (session_) session_->Disconnect(channel_);
  queue_.RequestStop();
  // The worker ends at its next wait; a connect attempt in progress ends within the library's
  // own connect and reply time limits. Nothing the worker uses is closed before this returns.
  if (worker_.joinable()) worker_.join();
  // A connect attempt that was already under way when Disconnect ran may have succeeded after
  // it; its session must not outlive the stop.
  if (connected_.load() != 0 && session_) session_->Disconnect(channel_);
  queue_.Clear();
  state_.pictureWidth = 0;
  state_.pictureHeight = 0;
  renderer_.Release();
  if (backend_) backend_->ReleasePictures();
  player_.CloseDevice();
  capture_.Close();
  sending_ = false;
  talkBackWanted_ = false;
  decoder_.Close();
  connected_ = 0;
  state_.ResetForStop();
  platform::MutexLock lock(errorLock_);
  lastError_.clear();
}

std::string CStreamReceiver::lastConnectError() const {
  platform::MutexLock lock(errorLock_);
  return lastError_;
}

int CStreamReceiver::playingMethod() const {
  if (!session_ || connected_.load() == 0) return 0;
  return session_->GetReception(channel_).method;
}

void CStreamReceiver::NoteConnectError(std::string error) {
  {
    platform::MutexLock lock(errorLock_);
    if (lastError_ == error) return;
    lastError_ = std::move(error);
  }
  if (notifyWindow_) platform::PostMessage(notifyWindow_, kConnectErrorChanged, 0, 0);
}

LIVE_CONNECTION_METHOD CStreamReceiver::ConnectionMethod(bool tls, bool automatic, bool useHttp) {
  if (tls) return LIVE_METHOD_TCP;
  if (automatic) return LIVE_METHOD_AUTO;
  return useHttp ? LIVE_METHOD_HTTP : LIVE_METHOD_UDP;
}

void CStreamReceiver::ConnectionWorker() {
  // The decode loop plays audio from this thread; the sound library's per-thread state goes
  // with it, on every way out.
  struct AudioThreadState {
    ~AudioThreadState() { platform::ReleaseAudioThreadState(); }
  } audioThreadState;
  // The decoder is opened afresh for the first picture.
  state_.pictureWidth = 0;
  state_.pictureHeight = 0;
  LiveTarget target;
  std::string addressError;
  const bool addressUsable = ResolveLiveAddress(serverAddress_, serverPort_, target, addressError);
  LiveConnectOptions options;
  options.tls = target.tls;
  options.verifyCertificate = settings_.verifyCertificate;
  options.caFile = settings_.caFile;
  options.trustedFingerprint = settings_.trustedFingerprint;
  const LIVE_CONNECTION_METHOD method = ConnectionMethod(target.tls, settings_.automatic, useHttp_);
  while (connected_.load() == 0) {
    int r = 0;
    if (!addressUsable) {
      NoteConnectError(addressError);
    } else if (session_) {
      r = session_->Connect(target.server.c_str(), target.port, channel_, this, notifyWindow_,
                            userName_.c_str(), password_.c_str(), method, 0, 0, options);
      NoteConnectError(r != 0 ? std::string() : session_->GetLastConnectError(channel_));
    }
    connected_ = r;
    // Talk-back started while this connection was being made: the session is up only now.
    if (r != 0 && talkBackWanted_.load()) session_->InitializeSendAudio(channel_, talkBackBits_.load());
    // A failed attempt is repeated after the retry interval. After a success decoding starts at
    // once, with the frames queued since the session came up: the first picture is shown as
    // soon as the camera's first key frame arrives, not a second later.
    if (queue_.WaitForStop(r != 0 ? 0 : kRetryIntervalMs)) return;
  }
  media::CDecodeLoop loop(media::DecodeLoopParts{
      queue_, state_, decoder_, renderer_, player_, drawMode_, poster_, clock_,
      static_cast<std::uint32_t>(channel_), media::VIDEO_CODEC_MPEG4, media::VIDEO_CODEC_H264,
      media::VIDEO_CODEC_HEVC});
  if (backend_) backend_->PicturesStarting();
  loop.Run();
}

void CStreamReceiver::ToggleFreeze() {
  const bool nowFrozen = !state_.frozen.load();
  state_.frozen = nowFrozen;
  if (nowFrozen) state_.pause = true;
}

void CStreamReceiver::SetDrawSize(int width, int height) {
  state_.drawWidth = width;
  state_.drawHeight = height;
}

void CStreamReceiver::SetAudioFormat(int bitsPerSample, int sampleRate) {
  bitsPerSample_ = static_cast<std::uint16_t>(bitsPerSample);
  sampleRate_ = static_cast<std::uint16_t>(sampleRate);
  state_.bitsPerSample = bitsPerSample_;
}

bool CStreamReceiver::SetSending(bool on) {
  capture_.Close();
  sending_ = false;
  talkBackWanted_ = false;
  if (!on) return true;
  // The library takes the blocks only on a session that is up and has an audio media; one that
  // has none refuses them itself, and the microphone runs on all the same. A session still
  // connecting (the page's StartSendAudio right after its Connect) is told again by the
  // connection worker once it is up. A new live view or a reconnection ends talk-back (StopLive
  // closes the microphone): the page starts it again.
  talkBackBits_ = bitsPerSample_;
  talkBackWanted_ = true;
  if (session_) session_->InitializeSendAudio(channel_, bitsPerSample_);
  const auto proc = [](void* self, std::uint8_t* data, std::uint32_t length) {
    static_cast<CStreamReceiver*>(self)->OnCapturedAudio(data, length);
  };
  if (!capture_.Open(sampleRate_, bitsPerSample_, proc, this) || !capture_.Start()) {
    capture_.Close();
    talkBackWanted_ = false;
    return false;
  }
  sending_ = true;
  return true;
}

void CStreamReceiver::OnCapturedAudio(std::uint8_t* data, std::uint32_t length) {
  // The library packs at most this much per packet for the control.
  constexpr std::uint32_t kMaxBlock = 1400;
  if (!session_ || length > kMaxBlock) return;
  session_->SendAudio(channel_, reinterpret_cast<char*>(data), length);
}

void CStreamReceiver::SetPlaying(bool on) {
  if (on) {
    player_.OpenDevice(sampleRate_, bitsPerSample_);
    // A volume the page chose before playback started is not lost.
    if (volumeSet_) player_.SetVolume(volumePercent_);
  } else {
    player_.CloseDevice();
  }
  state_.playing = on;
}

void CStreamReceiver::SetPlayerVolume(int percent) {
  const unsigned p = static_cast<unsigned>(percent);
  volumePercent_ = p > 100 ? 100 : static_cast<int>(p);
  volumeSet_ = true;
  player_.SetVolume(volumePercent_);  // ignored while the device is closed
}

int CStreamReceiver::GetPlayerVolume() const {
  if (!player_.IsOpen()) return volumePercent_;
  volumePercent_ = player_.GetVolume();
  return volumePercent_;
}

void CStreamReceiver::SetMotionCells(const std::uint8_t cells[64]) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (cells[k] == 1) mask |= std::uint64_t{1} << k;
  }
  motionMask_ = mask;
  renderer_.SetMotionCells(mask);
}

void CStreamReceiver::ShowMotionCells(bool on) {
  showCells_ = on;
  renderer_.ShowMotionCells(on);
}

bool CStreamReceiver::TakeSnapshot(std::vector<std::uint8_t>& jpeg) {
  jpeg.clear();
  if (connected_.load() == 0 || state_.pictureWidth == 0 || state_.pictureHeight == 0)
    return false;
  // The decode loop starts no new decode meanwhile. A pause that was already set (frozen, or
  // unfrozen and waiting for the next key frame) stays set afterwards: decoding again before
  // that key frame would show pictures whose references were skipped.
  const bool wasPaused = state_.pause.exchange(true);
  std::unique_ptr<std::uint8_t[]> pixels;
  std::size_t size = 0;
  int width = 0, height = 0;
  {
    // Waits for a decode in progress; the copy has the decoded picture's own size, which may
    // be smaller than the size the stream announced (1080 lines of a 1088-line stream).
    platform::MutexLock lock(state_.decodeLock);
    // Units the page played that were not decoded here yet.
    if (!state_.undecoded.Empty() && state_.undecoded.DecodeAll(decoder_)) state_.havePicture = true;
    if (state_.havePicture) {
      size = decoder_.ConvertPictureCopy(pixels, media::LAYOUT_BGR);
      width = decoder_.PictureWidth();
      height = decoder_.PictureHeight();
    }
  }
  bool ok = false;
  if (size != 0 && size == std::size_t(width) * std::size_t(height) * 3) {
    std::unique_ptr<std::uint8_t[]> encoded;
    std::size_t encodedSize = 0;
    if (media::EncodeJpeg(pixels.get(), width, height, encoded, encodedSize) == 1 && encoded) {
      jpeg.assign(encoded.get(), encoded.get() + encodedSize);
      ok = true;
    }
  }
  state_.pause = wasPaused;
  return ok;
}

void CStreamReceiver::OnFrame(const LIVE_FRAME* frame) {
  if (!frame) return;
  frames_.fetch_add(1, std::memory_order_relaxed);
  queue_.Push(*frame);
}
