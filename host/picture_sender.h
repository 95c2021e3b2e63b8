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
// this draw size), i32 width, i32 height, i32 drawWidth, i32 drawHeight, u64 decode time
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

#include "platform/window_backend.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
  // "unitsSkipped":n,"firstSentMs":x|null,"firstDrawnMs":x|null,"latencyMs":[[ms,count],...]},
  // counted since the control was made; latencies in whole milliseconds (the last bucket holds
  // everything longer).
  void WriteStats(JsonWriter& w);
  // The clock of the answer time-outs (steady nanoseconds); tests set their own before use.
  void SetAnswerClock(std::function<std::int64_t()> clock) { answerClock_ = std::move(clock); }

 private:
  struct UnitInFlight {
    std::uint32_t seq = 0;
    std::int64_t arrivalNs = 0;
    std::int64_t sentNs = 0;
  };

  void SendPictureLocked();
  std::shared_ptr<std::string>* FillTarget();
  void ForgetUnansweredLocked(std::int64_t now);
  void Sent();
  bool HoldLocked(const platform::CompressedUnit& unit);
  std::shared_ptr<std::string> UnitBufferLocked();
  bool SendUnitLocked(std::shared_ptr<std::string> message);
  void CountShownLocked(std::int64_t arrivalNs, std::int64_t now);
  void ResetUnitsLocked();
  bool PresentJpegLocked(const platform::CompressedUnit& unit);
  // A picture message filled into *target: it waits for the one in flight, or goes now.
  bool QueueLocked(std::shared_ptr<std::string>* target, std::uint32_t seq, std::int64_t arrivalNs);

  const std::uint32_t control_;
  const std::shared_ptr<PageOutbox> outbox_;
  std::function<std::int64_t()> answerClock_;

  mutable std::mutex mutex_;
  // Pictures. Two buffers that take turns: one may be in flight (held by the socket too), the
  // other is filled; a buffer is refilled only when nobody else holds it. GUARDED_BY(mutex_)
  std::shared_ptr<std::string> buffers_[2];
  std::shared_ptr<std::string> waiting_;  // filled, not yet sent; GUARDED_BY(mutex_)
  std::uint32_t waitingSeq_ = 0;          // GUARDED_BY(mutex_)
  bool inFlight_ = false;                 // GUARDED_BY(mutex_)
  std::uint32_t inFlightSeq_ = 0;         // GUARDED_BY(mutex_)
  std::int64_t inFlightSentNs_ = 0;       // GUARDED_BY(mutex_)
  std::uint32_t nextSeq_ = 1;             // pictures and units; GUARDED_BY(mutex_)
  PictureMessageBuilder messages_;        // GUARDED_BY(mutex_)
  // A picture sent at once: its header and pieces; GUARDED_BY(mutex_)
  std::array<char, kPictureHeaderBytes> header_{};
  std::vector<std::string_view> pieces_;

  // Units. GUARDED_BY(mutex_) but the flag, which the decode worker reads without the lock.
  std::atomic<unsigned> unitsAccepted_{0};
  std::atomic<bool> rgba_{false};
  Mp4Fragmenter mp4_;
  std::string init_, fragment_;
  bool needKey_ = true;           // the page's stream starts again at the next key frame
  std::uint64_t decodeTime_ = 0;  // of the next fragment, 90 kHz
  std::uint32_t lastRtp_ = 0, lastDuration_ = 0;
  bool haveLastRtp_ = false;
  int heldDrawWidth_ = 0, heldDrawHeight_ = 0;  // the draw size the page last heard of
  std::array<UnitInFlight, kMaxUnitsInFlight> unitsInFlight_{};  // a ring
  std::size_t unitsHead_ = 0, unitsCount_ = 0;
  std::vector<std::shared_ptr<std::string>> unitBuffers_;  // reused once the socket let go

  // Measurements; GUARDED_BY(mutex_). Fixed storage: nothing is allocated per picture.
  static constexpr std::size_t kLatencyBuckets = 2001;  // 0..1999 ms, then 2000 ms and more
  std::int64_t waitingArrivalNs_ = 0;
  std::int64_t inFlightArrivalNs_ = 0;
  std::int64_t startedNs_ = 0;       // the decode loop started; 0 before
  std::int64_t firstSentNs_ = 0;     // after startedNs_
  std::int64_t firstDrawnNs_ = 0;
  std::uint64_t presented_ = 0, sent_ = 0, replaced_ = 0, acknowledged_ = 0, unanswered_ = 0;
  std::uint64_t units_ = 0, unitsSkipped_ = 0;
  std::array<std::uint32_t, kLatencyBuckets> latency_{};
};

}  // namespace corvane::host
