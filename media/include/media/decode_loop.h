// The decode loop of a stream receiver's worker: takes units from the frame queue (each once
// its successor has arrived), keeps decoder and renderer set up for the stream's picture size
// and draw mode, decodes and draws video (JPEG pictures go to a surface that shows them itself), plays linear PCM, drops a stale backlog and
// resynchronises on key frames, and reports the two status values that MPEG-4 frames of some
// cameras carry in a trailer.
#pragma once

#include <array>
#include <cstdint>

#include "media/decode_loop_ports.h"
#include "media/frame_queue.h"
#include "media/live_view_state.h"

namespace media {

// Posted to the control window when the trailer's values change; wParam = channel.
constexpr unsigned STREAM_MSG_ALARM = 0x400 + 2;  // lParam: alarm bit
constexpr unsigned STREAM_MSG_STATE = 0x400 + 3;  // lParam: state value (0-3)

// A unit taken out more than this many seconds after its arrival flushes the backlog.
constexpr std::uint32_t kMpeg4StaleSeconds = 1;
constexpr std::uint32_t kH264StaleSeconds = 2;

// Frame types of key frames.
constexpr std::int32_t kMpeg4KeyFrameType = 0;
constexpr std::int32_t kH264KeyFrameType = 10;  // H.265 key frames too

// Pictures taken out of one access unit at most (a decoder that keeps reporting pending input
// without progress cannot hold the worker).
constexpr int kMaxPicturesPerUnit = 64;

// Audio the player can take: rates in this range, blocks of at most this many samples
// (one player block of 16-bit samples).
constexpr std::uint32_t kMinAudioRate = 4000;
constexpr std::uint32_t kMaxAudioRate = 192000;
constexpr std::size_t kPcmBlockSamples = 750;
// G.711 has one rate; a description that names none means it.
constexpr std::uint32_t kG711Rate = 8000;

struct DecodeLoopParts {
  CFrameQueue& queue;
  LiveViewState& state;
  VideoDecoderPort& decoder;
  VideoRendererPort& renderer;
  PcmSink& player;
  const DrawModeSource& drawMode;
  StatusPoster& poster;
  SecondsClock& clock;
  std::uint32_t channel = 0;
  int mpeg4CodecId = 0;  // identifiers of the loaded libavcodec (video_decoder.h)
  int h264CodecId = 0;
  int h265CodecId = 0;
};

// One per run of the worker (its per-stream state starts cleared).
class CDecodeLoop {
 public:
  explicit CDecodeLoop(const DecodeLoopParts& parts);
  CDecodeLoop(const CDecodeLoop&) = delete;
  CDecodeLoop& operator=(const CDecodeLoop&) = delete;

  // Until the queue's stop request: a round, then a wait for the next unit or the stop.
  void Run();
  // One round: processes the front unit when its successor is queued. True when it did.
  bool RunOnce();

  // Resynchronisation state, for tests.
  int ResyncCount() const { return resyncCount_; }
  bool WaitingForKey() const { return waitForKey_; }
  bool CatchingUp() const { return catchUp_; }

 private:
  void Process(FrameEntry& entry);
  void ProcessMpeg4(const FrameEntry& entry);
  // H.264 and H.265: the same rules, each with its decoder.
  void ProcessH26x(const FrameEntry& entry, int codecId);
  void ProcessJpeg(const FrameEntry& entry);
  // Audio (decode_loop_audio.cpp): linear PCM and G.711 to the player at the stream's rate.
  void ProcessPcm(FrameEntry& entry);
  void ProcessG711(const FrameEntry& entry);
  bool FollowAudioFormat(std::uint32_t clockRate, unsigned bits);
  void PlayPieces(const std::uint8_t* data, std::size_t length);
  void CheckDrawMode() REQUIRES(state_.decodeLock);
  void SetUpForKeyFrame(const LIVE_FRAME& record, int codecId) REQUIRES(state_.decodeLock);
  void CheckTrailer(const FrameEntry& entry);
  void FlushIfStale(const LIVE_FRAME& record, std::uint32_t staleSeconds);
  void DecodeAndDraw(const FrameEntry& entry) REQUIRES(state_.decodeLock);
  void DecodeH264(const FrameEntry& entry, unsigned layout) REQUIRES(state_.decodeLock);
  bool DecodeMpeg4(const FrameEntry& entry, unsigned layout) REQUIRES(state_.decodeLock);
  void DecodeAndDrain(const FrameEntry& entry, unsigned layout) REQUIRES(state_.decodeLock);
  // A unit shown: as the unit itself where the renderer takes its format, else decoded and drawn.
  void Show(const FrameEntry& entry, unsigned layout) REQUIRES(state_.decodeLock);
  void ShowAsUnit(const FrameEntry& entry, bool key) REQUIRES(state_.decodeLock);
  void PrepareAhead(const FrameEntry& entry) REQUIRES(state_.decodeLock);
  void SendKeyAhead(const FrameEntry& entry) REQUIRES(state_.decodeLock);
  void KeyAheadFromQueue();
  void DecodeOnly(const FrameEntry& entry) REQUIRES(state_.decodeLock);
  void HoldUnit(const FrameEntry& entry) REQUIRES(state_.decodeLock);
  void DecodeUnit(const FrameEntry& entry, unsigned layout, bool& gotPicture)
      REQUIRES(state_.decodeLock);
  void Decode(const std::uint8_t* data, int length, unsigned layout, bool& gotPicture)
      REQUIRES(state_.decodeLock);
  void TakePicture(unsigned layout) REQUIRES(state_.decodeLock);
  void DrawPicture() REQUIRES(state_.decodeLock);
  unsigned OutputLayout() REQUIRES(state_.decodeLock);

  const DecodeLoopParts parts_;
  LiveViewState& state_;
  FrameEntry entry_;  // the unit being processed; its buffer goes back to the queue
  // G.711 expanded to 16-bit samples, one player block at a time.
  std::array<std::int16_t, kPcmBlockSamples> pcm_{};

  // Worker only.
  bool decoderReady_ = false;
  bool rendererReady_ = false;
  std::uint32_t lastSecond_ = 0;
  int lastAlarm_ = 0;
  int lastStateValue_ = 0;
  int resyncCount_ = 0;   // 1 after a stale flush
  bool waitForKey_ = false;
  bool catchUp_ = false;  // one key frame per wall-clock second passes while resynchronising
  PictureView picture_;   // the decoder's latest converted picture
  bool unitsFollow_ = false;  // the last unit shown went to the renderer as a unit
  bool firstVideoSeen_ = false;  // PrepareAhead had its one chance
  bool keyAheadDone_ = false;    // SendKeyAhead had its one chance
  FrameEntry ahead_;             // the key frame copied for SendKeyAhead (once per run)
  std::int64_t unitArrivalNs_ = 0;  // arrival of the unit being processed
};

}  // namespace media
