// What a control's live view shows, on its way to the page: pictures as binary "CVP1" messages
// (picture_message.h), and, where the page decodes the stream's format itself, the compressed
// units as binary "CVU1" messages of fragmented MP4 (mp4_fragments.h) that the page plays in a
// <video> through Media Source Extensions; JPEG pictures go as they are, as pictures of layout
// kPictureJpeg, for the page's image decoder.
//
// Usage (the page backend owns one per control; any thread):
//   sender.PresentPicture(picture);          // decode worker
//   sender.PresentUnit(unit);                // decode worker, when TakesUnits(codec)
//   sender.Acknowledged(seq);                // the page showed picture or unit seq
//   sender.AcceptUnits(true);                // the page can play H.264 units
//   sender.WriteStats(writer);
//
// Pictures: at most one is in flight until the page acknowledges it (or kPictureAnswerTimeoutNs
// passed without an answer: a lost acknowledgement never freezes the view); a newer picture
// replaces one that waits, so a slow page drops pictures instead of building latency. A picture
// that finds nothing in flight is written at once by the presenting thread from the decoder's
// planes, with no copy into a message first (the socket permitting; else it waits as a copy).
//
// Units cannot be dropped one by one (the next would refer to it): every unit goes out while
// fewer than kMaxUnitsInFlight are unacknowledged and the oldest is younger than
// kUnitAnswerTimeoutNs; past that (a page that stopped playing), units are held back until the
// next key frame after the page caught up. The page acknowledges a unit when its picture is on
// the screen (every few units: an acknowledgement covers the units before it, and the latency
// is measured on the acknowledged ones).
//
// "CVU1" layout (little-endian): "CVU1", u32 ctl, u32 seq (0 for a hold), u32 flags (1 key
// frame, 2 an initialisation segment comes first, 4 hold: no media, the last picture stays at
// this draw size; 8 prepare: only the initialisation segment, ahead of the stream's first key
// frame; 16 ahead: the stream's first key frame, to be taken in unseen; 32 show: no media, the
// unit seq that came ahead is shown now), i32 width, i32 height, i32 drawWidth, i32 drawHeight, u64 decode time
// (90 kHz, the fragment's), u32 init bytes, u32 fragment bytes, 16 bytes codec ("avc1.42c01e",
// NUL-padded); then the initialisation segment, then the fragment (moof + mdat).
//
// Latency: from the arrival of the picture's unit at the stream receiver to the page's
// acknowledgement, both on the host's steady clock.
#pragma once

#include "hosted_control.h"
#include "json_writer.h"
#include "mp4_fragments.h"
#include "picture_message.h"

#include "platform/mutex.h"
#include "platform/window_backend.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

// A picture in flight that the page has not acknowledged after this long counts as lost.
inline constexpr std::int64_t kPictureAnswerTimeoutNs = 1'000'000'000;
// Units the page has not yet shown, at most; and how long the oldest may wait for its answer.
inline constexpr std::size_t kMaxUnitsInFlight = 50;
inline constexpr std::int64_t kUnitAnswerTimeoutNs = 2'000'000'000;
inline constexpr std::size_t kUnitHeaderBytes = 64;
// A unit larger than this is not sent (the page's message bound of pictures).
inline constexpr std::size_t kMaxUnitBytes = 8 * 1024 * 1024;

class PictureSender {
 public:
  PictureSender(std::uint32_t control, std::shared_ptr<PageOutbox> outbox);

  bool PresentPicture(const platform::PackedPicture& picture);
  bool TakesUnits(std::uint32_t codec) const;
  bool PresentUnit(const platform::CompressedUnit& unit);
  // The units the page decodes now (platform::UNIT_* bits): H.264 from the next key frame on.
  void AcceptUnits(unsigned codecs);
  // The page draws pictures with no shader: they go as JPEG made here (kPictureJpeg), for the
  // browser's image decoder (RGBA, kPictureRgba, for layouts the encoder does not take).
  void PicturesAsRgba(bool on) { rgba_ = on; }
  void Acknowledged(std::uint32_t seq);
  // The decode loop starts: the first picture's delay counts from here.
  void Starting();
  // The live view ended: nothing waits any more, and the next stream of units starts afresh.
  void Release();
  // {"presented":n,"sent":n,"replaced":n,"acknowledged":n,"unanswered":n,"units":n,
  // "unitsSkipped":n,"firstPresentedMs":x|null,"firstSentMs":x|null,"firstDrawnMs":x|null,
  // "firstArrivalMs":x|null,"latencyMs":[[ms,count],...]}, counted since the control was made;
  // the first-picture times from the decode loop's start (firstArrivalMs: when the first shown
  // picture's unit reached the host, which waits for the camera's next key frame;
  // firstPresentedMs: when the decode loop handed the first sent unit over); latencies in whole milliseconds
  // (the last bucket holds everything longer).
  void WriteStats(JsonWriter& w);
  // The clock of the answer time-outs (steady nanoseconds); tests set their own before use.
  void SetAnswerClock(std::function<std::int64_t()> clock) { answerClock_ = std::move(clock); }

 private:
  struct UnitInFlight {
    std::uint32_t seq = 0;
    std::int64_t arrivalNs = 0;
    std::int64_t sentNs = 0;
  };

  void SendPictureLocked() REQUIRES(mutex_);
  std::shared_ptr<std::string>* FillTarget() REQUIRES(mutex_);
  void ForgetUnansweredLocked(std::int64_t now) REQUIRES(mutex_);
  void Sent() REQUIRES(mutex_);
  bool HoldLocked(const platform::CompressedUnit& unit) REQUIRES(mutex_);
  bool PrepareLocked(const platform::CompressedUnit& unit) REQUIRES(mutex_);
  bool AheadLocked(const platform::CompressedUnit& unit) REQUIRES(mutex_);
  bool ShowAheadLocked(const platform::CompressedUnit& unit, std::int64_t now,
                       std::int64_t presentedNs) REQUIRES(mutex_);
  void StreamAdvancedLocked(const platform::CompressedUnit& unit, std::uint32_t duration)
      REQUIRES(mutex_);
  void CountSentLocked(const platform::CompressedUnit& unit, std::uint32_t seq, std::int64_t now,
                       std::int64_t presentedNs) REQUIRES(mutex_);
  std::shared_ptr<std::string> UnitBufferLocked() REQUIRES(mutex_);
  bool SendUnitLocked(std::shared_ptr<std::string> message) REQUIRES(mutex_);
  void CountShownLocked(std::int64_t arrivalNs, std::int64_t now) REQUIRES(mutex_);
  void ResetUnitsLocked() REQUIRES(mutex_);
  bool PresentJpegLocked(const platform::CompressedUnit& unit) REQUIRES(mutex_);
  // A picture message filled into *target: it waits for the one in flight, or goes now.
  bool QueueLocked(std::shared_ptr<std::string>* target, std::uint32_t seq, std::int64_t arrivalNs)
      REQUIRES(mutex_);

  const std::uint32_t control_;
  const std::shared_ptr<PageOutbox> outbox_;
  std::function<std::int64_t()> answerClock_;

  mutable platform::Mutex mutex_;
  // Pictures. Two buffers that take turns: one may be in flight (held by the socket too), the
  // other is filled; a buffer is refilled only when nobody else holds it.
  std::shared_ptr<std::string> buffers_[2] GUARDED_BY(mutex_);
  std::shared_ptr<std::string> waiting_ GUARDED_BY(mutex_);  // filled, not yet sent
  std::uint32_t waitingSeq_ GUARDED_BY(mutex_) = 0;
  bool inFlight_ GUARDED_BY(mutex_) = false;
  std::uint32_t inFlightSeq_ GUARDED_BY(mutex_) = 0;
  std::int64_t inFlightSentNs_ GUARDED_BY(mutex_) = 0;
  std::uint32_t nextSeq_ GUARDED_BY(mutex_) = 1;  // pictures and units
  PictureMessageBuilder messages_ GUARDED_BY(mutex_);
  // A picture sent at once: its header and pieces.
  std::array<char, kPictureHeaderBytes> header_ GUARDED_BY(mutex_){};
  std::vector<std::string_view> pieces_ GUARDED_BY(mutex_);

  // Units. The flags are atomics: the decode worker reads them without the lock.
  std::atomic<unsigned> unitsAccepted_{0};
  std::atomic<bool> rgba_{false};
  Mp4Fragmenter mp4_ GUARDED_BY(mutex_);
  std::string init_ GUARDED_BY(mutex_), fragment_ GUARDED_BY(mutex_);
  // The page's stream starts again at the next key frame.
  bool needKey_ GUARDED_BY(mutex_) = true;
  // The page holds the initialisation segment of mp4_'s parameter sets, sent ahead of the
  // stream's first key frame, and nothing after it yet.
  bool prepared_ GUARDED_BY(mutex_) = false;
  // The page holds the stream's first key frame unseen (AheadLocked): sequence number, RTP
  // time, size and decode time of that unit.
  bool ahead_ GUARDED_BY(mutex_) = false;
  std::uint32_t aheadSeq_ GUARDED_BY(mutex_) = 0, aheadRtp_ GUARDED_BY(mutex_) = 0;
  std::size_t aheadBytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t aheadDecodeTime_ GUARDED_BY(mutex_) = 0;
  std::uint64_t decodeTime_ GUARDED_BY(mutex_) = 0;  // of the next fragment, 90 kHz
  std::uint32_t lastRtp_ GUARDED_BY(mutex_) = 0, lastDuration_ GUARDED_BY(mutex_) = 0;
  bool haveLastRtp_ GUARDED_BY(mutex_) = false;
  // The draw size the page last heard of.
  int heldDrawWidth_ GUARDED_BY(mutex_) = 0, heldDrawHeight_ GUARDED_BY(mutex_) = 0;
  std::array<UnitInFlight, kMaxUnitsInFlight> unitsInFlight_ GUARDED_BY(mutex_){};  // a ring
  std::size_t unitsHead_ GUARDED_BY(mutex_) = 0, unitsCount_ GUARDED_BY(mutex_) = 0;
  // Reused once the socket let go.
  std::vector<std::shared_ptr<std::string>> unitBuffers_ GUARDED_BY(mutex_);

  // Measurements. Fixed storage: nothing is allocated per picture.
  static constexpr std::size_t kLatencyBuckets = 2001;  // 0..1999 ms, then 2000 ms and more
  std::int64_t waitingArrivalNs_ GUARDED_BY(mutex_) = 0;
  std::int64_t inFlightArrivalNs_ GUARDED_BY(mutex_) = 0;
  std::int64_t startedNs_ GUARDED_BY(mutex_) = 0;    // the decode loop started; 0 before
  std::int64_t firstSentNs_ GUARDED_BY(mutex_) = 0;  // after startedNs_
  // The first sent unit: when the decode loop handed it over (firstSentNs_: when the socket
  // had it).
  std::int64_t firstPresentedNs_ GUARDED_BY(mutex_) = 0;
  std::int64_t firstDrawnNs_ GUARDED_BY(mutex_) = 0;
  // When the first picture's unit (a key frame: nothing before one is shown) reached the host.
  std::int64_t firstArrivalNs_ GUARDED_BY(mutex_) = 0;
  std::uint64_t presented_ GUARDED_BY(mutex_) = 0, sent_ GUARDED_BY(mutex_) = 0;
  std::uint64_t replaced_ GUARDED_BY(mutex_) = 0, acknowledged_ GUARDED_BY(mutex_) = 0;
  std::uint64_t unanswered_ GUARDED_BY(mutex_) = 0;
  std::uint64_t units_ GUARDED_BY(mutex_) = 0, unitsSkipped_ GUARDED_BY(mutex_) = 0;
  std::array<std::uint32_t, kLatencyBuckets> latency_ GUARDED_BY(mutex_){};
};

}  // namespace corvane::host
