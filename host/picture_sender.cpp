#include "picture_sender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>

namespace corvane::host {
namespace {

std::int64_t SteadyNowNs() {
  // The clock of PackedPicture::arrivalNs.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A unit's duration when its time stamps tell nothing usable: 25 pictures a second.
constexpr std::uint32_t kDefaultUnitDuration = kMp4Timescale / 25;

constexpr std::uint32_t kUnitKey = 1, kUnitInit = 2, kUnitHold = 4, kUnitPrepare = 8,
                        kUnitAhead = 16, kUnitShow = 32;

struct UnitHeader {
  std::uint32_t control = 0, seq = 0, flags = 0;
  int width = 0, height = 0, drawWidth = 0, drawHeight = 0;
  std::uint64_t decodeTime = 0;
  std::size_t initBytes = 0, fragmentBytes = 0;
  std::string_view codec;
};

// A "CVU1" header for the unit: its sizes and the stream's codec; the caller adds the rest.
UnitHeader HeaderFor(std::uint32_t control, std::string_view codec,
                     const platform::CompressedUnit& unit, std::uint32_t seq, std::uint32_t flags) {
  UnitHeader h;
  h.control = control;
  h.seq = seq;
  h.flags = flags;
  h.width = unit.width;
  h.height = unit.height;
  h.drawWidth = unit.drawWidth;
  h.drawHeight = unit.drawHeight;
  h.codec = codec;
  return h;
}

void WriteUnitHeader(const UnitHeader& h, std::string& out) {
  out.assign(kUnitHeaderBytes, '\0');
  char* p = out.data();
  std::memcpy(p, "CVU1", 4);
  PutLittleEndian32(p + 4, h.control);
  PutLittleEndian32(p + 8, h.seq);
  PutLittleEndian32(p + 12, h.flags);
  PutLittleEndian32(p + 16, std::uint32_t(h.width));
  PutLittleEndian32(p + 20, std::uint32_t(h.height));
  PutLittleEndian32(p + 24, std::uint32_t(h.drawWidth));
  PutLittleEndian32(p + 28, std::uint32_t(h.drawHeight));
  PutLittleEndian32(p + 32, std::uint32_t(h.decodeTime));
  PutLittleEndian32(p + 36, std::uint32_t(h.decodeTime >> 32));
  PutLittleEndian32(p + 40, std::uint32_t(h.initBytes));
  PutLittleEndian32(p + 44, std::uint32_t(h.fragmentBytes));
  std::memcpy(p + 48, h.codec.data(), std::min<std::size_t>(h.codec.size(), 15));
}

}  // namespace

PictureSender::PictureSender(std::uint32_t control, std::shared_ptr<PageOutbox> outbox)
    : control_(control), outbox_(std::move(outbox)), answerClock_(SteadyNowNs) {
  for (auto& buffer : buffers_) buffer = std::make_shared<std::string>();
}

bool PictureSender::PresentPicture(const platform::PackedPicture& p) {
  if (!PictureMessageBuilder::Valid(p)) return false;
  platform::MutexLock lock(mutex_);
  ForgetUnansweredLocked(answerClock_());
  // A picture after units: the page's next units start again at a key frame (the page's
  // player stops: anything prepared is gone).
  needKey_ = true;
  prepared_ = false;
  ahead_ = false;
  // Nothing in flight or waiting: the picture goes out at once from its own bytes when the
  // socket takes it, without a copy into a message first.
  const bool rgba = rgba_.load(std::memory_order_relaxed);
  if (!rgba && !inFlight_ && !waiting_ &&
      PictureMessageBuilder::Pieces(p, control_, nextSeq_, header_, pieces_)) {
    const std::uint32_t seq = nextSeq_;
    // Called by SendBinaryNow before it returns, on this thread and under mutex_ still (which
    // the analysis cannot follow through the std::function).
    const auto whole = [this, &p]() NO_THREAD_SAFETY_ANALYSIS {
      // The socket took a part: the rest is written from a copy of the whole message (in a new
      // buffer only if the socket still holds both, as it may for a moment after a write).
      auto* target = FillTarget();
      auto buffer = target ? *target : std::make_shared<std::string>();
      messages_.Fill(p, control_, nextSeq_, *buffer);
      return std::shared_ptr<const std::string>(std::move(buffer));
    };
    if (outbox_->SendBinaryNow(pieces_, whole)) {
      ++nextSeq_;
      ++presented_;
      inFlight_ = true;
      inFlightSeq_ = seq;
      inFlightArrivalNs_ = p.arrivalNs;
      Sent();
      return true;
    }
  }
  std::shared_ptr<std::string>* target = FillTarget();
  if (!target) return false;  // both still held by the socket: drop this one
  const std::uint32_t seq = nextSeq_++;
  // A page without a shader: a JPEG of the picture, which the browser decodes off its
  // page's thread (RGBA pictures, twenty times the bytes, kept 4 views of MPEG-4 at 5 of 25
  // pictures a second on two cores; JPEG at 24).
  if (rgba)
    messages_.FillJpeg(p, control_, seq, **target);
  else
    messages_.Fill(p, control_, seq, **target);
  return QueueLocked(target, seq, p.arrivalNs);
}

bool PictureSender::QueueLocked(std::shared_ptr<std::string>* target, std::uint32_t seq,
                                std::int64_t arrivalNs) {
  const bool replaced = waiting_ != nullptr;
  ++presented_;
  if (replaced) ++replaced_;
  waiting_ = *target;
  waitingSeq_ = seq;
  waitingArrivalNs_ = arrivalNs;
  if (!inFlight_) SendPictureLocked();
  return !replaced;
}

// A JPEG picture goes as it is, one in flight like the other pictures.
bool PictureSender::PresentJpegLocked(const platform::CompressedUnit& unit) {
  ForgetUnansweredLocked(answerClock_());
  if (!unit.data || unit.bytes == 0 || unit.bytes > kMaxUnitBytes || unit.drawWidth <= 0 ||
      unit.drawHeight <= 0 || unit.width <= 0 || unit.height <= 0)
    return false;
  std::shared_ptr<std::string>* target = FillTarget();
  if (!target) return false;
  const std::uint32_t seq = nextSeq_++;
  std::string& m = **target;
  m.resize(kPictureHeaderBytes);
  WritePictureHeader(m.data(), control_, seq, kPictureJpeg, unit.width, unit.height, 0,
                     unit.drawWidth, unit.drawHeight, unit.bytes);
  m.append(reinterpret_cast<const char*>(unit.data), unit.bytes);
  return QueueLocked(target, seq, unit.arrivalNs);
}

// The buffer to fill: the waiting picture's (it is replaced), else one the socket does not hold;
// null when the socket holds both.
std::shared_ptr<std::string>* PictureSender::FillTarget() {
  std::shared_ptr<std::string>* target = nullptr;
  for (auto& buffer : buffers_) {
    if (buffer.use_count() == 1 || buffer == waiting_) target = &buffer;
    if (buffer == waiting_) break;
  }
  return target;
}

void PictureSender::SendPictureLocked() {
  if (!waiting_) return;
  inFlightSeq_ = waitingSeq_;
  inFlightArrivalNs_ = waitingArrivalNs_;
  auto message = std::exchange(waiting_, nullptr);
  // At once when the socket is free, else queued; a picture the channel could not take (no
  // socket yet) is not waited for.
  const std::string_view piece(*message);
  inFlight_ = outbox_->SendBinaryNow(std::span(&piece, 1), [&] { return message; }) ||
              outbox_->SendBinary(std::move(message));
  if (inFlight_) Sent();
}

// A picture in flight too long without an answer: the page lost it or its acknowledgement, and
// the next picture goes out. An acknowledgement that still comes for it is ignored.
void PictureSender::ForgetUnansweredLocked(std::int64_t now) {
  if (!inFlight_ || now - inFlightSentNs_ < kPictureAnswerTimeoutNs) return;
  inFlight_ = false;
  ++unanswered_;
}

void PictureSender::Sent() {
  inFlightSentNs_ = answerClock_();
  ++sent_;
  if (startedNs_ != 0 && firstSentNs_ == 0) firstSentNs_ = SteadyNowNs();
}

bool PictureSender::TakesUnits(std::uint32_t codec) const {
  return (codec == platform::UNIT_H264 || codec == platform::UNIT_JPEG) &&
         (unitsAccepted_.load(std::memory_order_relaxed) & codec) != 0;
}

void PictureSender::AcceptUnits(unsigned codecs) {
  platform::MutexLock lock(mutex_);
  const unsigned before = unitsAccepted_.exchange(codecs);
  if ((before ^ codecs) & platform::UNIT_H264) ResetUnitsLocked();
}

void PictureSender::ResetUnitsLocked() {
  needKey_ = true;
  prepared_ = false;
  ahead_ = false;
  unitsHead_ = unitsCount_ = 0;
  decodeTime_ = 0;
  haveLastRtp_ = false;
  mp4_ = Mp4Fragmenter();
  heldDrawWidth_ = heldDrawHeight_ = 0;
}

bool PictureSender::PresentUnit(const platform::CompressedUnit& unit) {
  const std::int64_t presentedNs = SteadyNowNs();
  platform::MutexLock lock(mutex_);
  if (!TakesUnits(unit.codec)) return false;
  if (unit.codec == platform::UNIT_JPEG) return unit.data ? PresentJpegLocked(unit) : true;
  if (!unit.data) return HoldLocked(unit);
  if (unit.prepare) return unit.key ? AheadLocked(unit) : PrepareLocked(unit);
  const std::int64_t now = answerClock_();
  if (ahead_) {
    ahead_ = false;
    if (unit.key && unit.rtpTimestamp == aheadRtp_ && unit.bytes == aheadBytes_)
      return ShowAheadLocked(unit, now, presentedNs);
    // Another unit came first: the page drops the key frame it holds unseen and starts again
    // at a key frame with its initialisation segment.
    needKey_ = true;
  }
  // A page that stopped showing units (a hidden tab, a player that failed) gets the next key
  // frame once it answers again or its answers are overdue.
  if (unitsCount_ > 0 && now - unitsInFlight_[unitsHead_].sentNs >= kUnitAnswerTimeoutNs) {
    unanswered_ += unitsCount_;
    unitsHead_ = unitsCount_ = 0;
    needKey_ = true;
  }
  if (!unit.follows) needKey_ = true;
  ++presented_;
  const std::span<const std::uint8_t> bytes(unit.data, unit.bytes);
  if (unitsCount_ == kMaxUnitsInFlight || unit.bytes > kMaxUnitBytes ||
      (needKey_ && !unit.key)) {
    needKey_ = true;
    ++unitsSkipped_;
    return false;
  }
  bool withInit = false;
  // The page has this stream's initialisation segment already (PrepareLocked) unless the key
  // frame brings other parameter sets.
  const bool setsDiffer = unit.key && mp4_.ParameterSetsDiffer(bytes);
  const bool initOnPage = unit.key && prepared_ && !setsDiffer;
  if (unit.key && !initOnPage && (needKey_ || setsDiffer)) {
    if (mp4_.Start(bytes, unit.width, unit.height, init_)) withInit = true;
  }
  if (!mp4_.Started() || (needKey_ && !withInit && !initOnPage)) {
    ++unitsSkipped_;
    return false;
  }
  // This unit's duration: the time stamp step from the one before (the rate of a live stream
  // changes seldom), else a default.
  std::uint32_t duration = haveLastRtp_ ? unit.rtpTimestamp - lastRtp_ : lastDuration_;
  if (duration == 0 || duration > kMp4Timescale) duration = lastDuration_ ? lastDuration_ : kDefaultUnitDuration;
  if (!mp4_.Fragment(bytes, unit.key, decodeTime_, duration, fragment_)) {
    ++unitsSkipped_;
    return false;
  }
  auto message = UnitBufferLocked();
  const std::uint32_t seq = nextSeq_;
  const std::uint32_t flags = (unit.key ? kUnitKey : 0) | (withInit ? kUnitInit : 0);
  UnitHeader h = HeaderFor(control_, mp4_.Codec(), unit, seq, flags);
  h.decodeTime = decodeTime_;
  h.initBytes = withInit ? init_.size() : 0;
  h.fragmentBytes = fragment_.size();
  WriteUnitHeader(h, *message);
  if (withInit) message->append(init_);
  message->append(fragment_);
  if (!SendUnitLocked(std::move(message))) {
    needKey_ = true;
    prepared_ = false;
    ++unitsSkipped_;
    return false;
  }
  StreamAdvancedLocked(unit, duration);
  CountSentLocked(unit, seq, now, presentedNs);
  return true;
}

// A unit's fragment went to the page: the stream goes on after it.
void PictureSender::StreamAdvancedLocked(const platform::CompressedUnit& unit,
                                         std::uint32_t duration) {
  ++nextSeq_;
  needKey_ = false;
  prepared_ = false;
  decodeTime_ += duration;
  lastRtp_ = unit.rtpTimestamp;
  lastDuration_ = duration;
  haveLastRtp_ = true;
}

// A unit on its way to the page's screen: its answer is awaited.
void PictureSender::CountSentLocked(const platform::CompressedUnit& unit, std::uint32_t seq,
                                    std::int64_t now, std::int64_t presentedNs) {
  heldDrawWidth_ = unit.drawWidth;
  heldDrawHeight_ = unit.drawHeight;
  unitsInFlight_[(unitsHead_ + unitsCount_) % kMaxUnitsInFlight] = {seq, unit.arrivalNs, now};
  ++unitsCount_;
  ++units_;
  ++sent_;
  if (startedNs_ != 0 && firstSentNs_ == 0) {
    firstSentNs_ = SteadyNowNs();
    firstPresentedNs_ = presentedNs;
  }
}

// The stream's first key frame as soon as it arrived, right after its initialisation segment
// (PrepareLocked): the page appends it and decodes it unseen while the decode loop waits for
// the unit after it, and shows it when ShowAheadLocked says so. It takes the stream's first
// place (sequence number, decode time) as if it had been sent the usual way.
bool PictureSender::AheadLocked(const platform::CompressedUnit& unit) {
  if (!prepared_ || ahead_ || unitsCount_ != 0 || unit.bytes > kMaxUnitBytes) return false;
  const std::span<const std::uint8_t> bytes(unit.data, unit.bytes);
  if (mp4_.ParameterSetsDiffer(bytes)) return false;
  const std::uint32_t duration = lastDuration_ ? lastDuration_ : kDefaultUnitDuration;
  if (!mp4_.Fragment(bytes, true, decodeTime_, duration, fragment_)) return false;
  auto message = UnitBufferLocked();
  UnitHeader h = HeaderFor(control_, mp4_.Codec(), unit, nextSeq_, kUnitKey | kUnitAhead);
  h.decodeTime = decodeTime_;
  h.fragmentBytes = fragment_.size();
  WriteUnitHeader(h, *message);
  message->append(fragment_);
  // Not sent: the key frame goes the usual way when it is shown.
  if (!SendUnitLocked(std::move(message))) return false;
  ahead_ = true;
  aheadSeq_ = nextSeq_;
  aheadRtp_ = unit.rtpTimestamp;
  aheadBytes_ = unit.bytes;
  aheadDecodeTime_ = decodeTime_;
  StreamAdvancedLocked(unit, duration);
  return true;
}

// The decode loop shows the key frame the page holds unseen: a header alone tells it to.
bool PictureSender::ShowAheadLocked(const platform::CompressedUnit& unit, std::int64_t now,
                                    std::int64_t presentedNs) {
  ++presented_;
  auto message = UnitBufferLocked();
  UnitHeader h = HeaderFor(control_, mp4_.Codec(), unit, aheadSeq_, kUnitKey | kUnitShow);
  h.decodeTime = aheadDecodeTime_;
  WriteUnitHeader(h, *message);
  if (!SendUnitLocked(std::move(message))) {
    needKey_ = true;
    ++unitsSkipped_;
    return false;
  }
  CountSentLocked(unit, aheadSeq_, now, presentedNs);
  return true;
}

// Ahead of a stream's first key frame: the initialisation segment of the parameter sets the unit
// carries goes out alone, so that the page sets up its decoder while the key frame is still
// on its way. Only before the first unit of a stream (the sender fresh or reset); the key frame
// then goes without one unless its own sets differ.
bool PictureSender::PrepareLocked(const platform::CompressedUnit& unit) {
  if (mp4_.Started() || unit.bytes > kMaxUnitBytes) return false;
  if (!mp4_.Start(std::span<const std::uint8_t>(unit.data, unit.bytes), unit.width, unit.height,
                  init_))
    return false;
  auto message = UnitBufferLocked();
  UnitHeader h = HeaderFor(control_, mp4_.Codec(), unit, 0, kUnitInit | kUnitPrepare);
  h.initBytes = init_.size();
  WriteUnitHeader(h, *message);
  message->append(init_);
  if (!SendUnitLocked(std::move(message))) {
    // The next key frame starts the stream the usual way.
    mp4_ = Mp4Fragmenter();
    return false;
  }
  prepared_ = true;
  return true;
}

// Frozen or paused: the page keeps its picture; it hears only of a new draw size.
bool PictureSender::HoldLocked(const platform::CompressedUnit& unit) {
  if (unit.drawWidth == heldDrawWidth_ && unit.drawHeight == heldDrawHeight_) return true;
  auto message = UnitBufferLocked();
  UnitHeader h = HeaderFor(control_, mp4_.Codec(), unit, 0, kUnitHold);
  WriteUnitHeader(h, *message);
  if (!SendUnitLocked(std::move(message))) return false;
  heldDrawWidth_ = unit.drawWidth;
  heldDrawHeight_ = unit.drawHeight;
  return true;
}

// A message buffer the socket no longer holds: a steady stream reuses a few.
std::shared_ptr<std::string> PictureSender::UnitBufferLocked() {
  for (auto& buffer : unitBuffers_) {
    if (buffer.use_count() == 1) return buffer;
  }
  unitBuffers_.push_back(std::make_shared<std::string>());
  unitBuffers_.back()->reserve(64 * 1024);
  return unitBuffers_.back();
}

bool PictureSender::SendUnitLocked(std::shared_ptr<std::string> message) {
  const std::string_view piece(*message);
  return outbox_->SendBinaryNow(std::span(&piece, 1), [&] { return message; }) ||
         outbox_->SendBinary(std::move(message));
}

void PictureSender::CountShownLocked(std::int64_t arrivalNs, std::int64_t now) {
  ++acknowledged_;
  if (arrivalNs > 0 && now >= arrivalNs) {
    const auto ms = static_cast<std::size_t>((now - arrivalNs) / 1000000);
    ++latency_[ms < kLatencyBuckets ? ms : kLatencyBuckets - 1];
  }
  if (startedNs_ != 0 && firstDrawnNs_ == 0) {
    firstDrawnNs_ = now;
    firstArrivalNs_ = arrivalNs;
  }
}

void PictureSender::Acknowledged(std::uint32_t seq) {
  platform::MutexLock lock(mutex_);
  const std::int64_t now = SteadyNowNs();
  if (inFlight_ && seq == inFlightSeq_) {
    inFlight_ = false;
    CountShownLocked(inFlightArrivalNs_, now);
    SendPictureLocked();
    return;
  }
  // A unit on the screen: it and every unit before it (the page shows them in order, and says
  // so for every few units: each acknowledgement is a message through the browser's processes).
  // The latency is the acknowledged unit's own; the units before it count as shown.
  bool known = false;
  for (std::size_t k = 0; k < unitsCount_ && !known; ++k)
    known = unitsInFlight_[(unitsHead_ + k) % kMaxUnitsInFlight].seq == seq;
  if (!known) return;
  for (bool last = false; !last;) {
    const UnitInFlight& u = unitsInFlight_[unitsHead_];
    last = u.seq == seq;
    if (last)
      CountShownLocked(u.arrivalNs, now);
    else
      ++acknowledged_;
    unitsHead_ = (unitsHead_ + 1) % kMaxUnitsInFlight;
    --unitsCount_;
  }
}

void PictureSender::Starting() {
  platform::MutexLock lock(mutex_);
  startedNs_ = SteadyNowNs();
  firstSentNs_ = firstPresentedNs_ = firstDrawnNs_ = firstArrivalNs_ = 0;
}

void PictureSender::Release() {
  platform::MutexLock lock(mutex_);
  waiting_.reset();
  ResetUnitsLocked();
}

void PictureSender::WriteStats(JsonWriter& w) {
  platform::MutexLock lock(mutex_);
  const std::int64_t started = startedNs_;
  const auto sinceStart = [&](std::int64_t at) -> JsonWriter& {
    return at == 0 ? w.Null() : w.Number(double(at - started) / 1e6);
  };
  w.BeginObject();
  w.Key("presented").Integer(std::int64_t(presented_)).Key("sent").Integer(std::int64_t(sent_));
  w.Key("replaced").Integer(std::int64_t(replaced_));
  w.Key("acknowledged").Integer(std::int64_t(acknowledged_));
  w.Key("unanswered").Integer(std::int64_t(unanswered_));
  w.Key("units").Integer(std::int64_t(units_));
  w.Key("unitsSkipped").Integer(std::int64_t(unitsSkipped_));
  w.Key("firstPresentedMs");
  sinceStart(firstPresentedNs_);
  w.Key("firstSentMs");
  sinceStart(firstSentNs_);
  w.Key("firstDrawnMs");
  sinceStart(firstDrawnNs_);
  w.Key("firstArrivalMs");
  sinceStart(firstArrivalNs_);
  w.Key("latencyMs").BeginArray();
  for (std::size_t ms = 0; ms < kLatencyBuckets; ++ms) {
    if (latency_[ms] != 0) w.BeginArray().Integer(std::int64_t(ms)).Integer(latency_[ms]).EndArray();
  }
  w.EndArray().EndObject();
}

}  // namespace corvane::host
