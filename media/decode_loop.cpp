#include "media/decode_loop.h"

#include <cstring>
#include <ctime>

#include "codec/byte_reader.h"
#include "media/colour_convert.h"
#include "media/wave_player.h"

namespace media {
namespace {

// The status trailer at the end of an MPEG-4 frame: a user-data unit of this length.
constexpr std::size_t kTrailerBytes = 27;
constexpr std::uint32_t kUserDataStartCode = 0x000001B2;
constexpr std::size_t kTrailerAlarmByte = 6;  // bit 0
constexpr std::size_t kTrailerStateByte = 9;  // bits 0-1

unsigned LayoutForDepth(int depth) {
  switch (depth) {
    case 32:
      return LAYOUT_BGRA;
    case 24:
      return LAYOUT_BGR;
    case 16:
      return LAYOUT_RGB565;
    case 15:
      return LAYOUT_RGB555;
    default:
      return LAYOUT_YUY2;
  }
}

}  // namespace

std::uint32_t SystemSecondsClock::NowSeconds() {
  return static_cast<std::uint32_t>(std::time(nullptr));
}

CDecodeLoop::CDecodeLoop(const DecodeLoopParts& parts)
    : parts_(parts), state_(parts.state), lastSecond_(parts.clock.NowSeconds()) {}

void CDecodeLoop::Run() {
  // The first unit, as soon as it is there: a surface that plays the units itself can get the
  // stream's parameter sets a frame interval before the unit is processed.
  {
    FrameEntry first;
    if (!parts_.queue.WaitForFirst(first)) return;
    platform::MutexLock lock(state_.decodeLock);
    PrepareAhead(first);
    SendKeyAhead(first);
  }
  for (;;) {
    RunOnce();
    if (!parts_.queue.WaitForWork()) return;
  }
}

bool CDecodeLoop::RunOnce() {
  if (!parts_.queue.TakeWithSuccessor(entry_)) return false;
  Process(entry_);
  KeyAheadFromQueue();
  return true;
}

void CDecodeLoop::Process(FrameEntry& entry) {
  unitArrivalNs_ = entry.arrivalNs;
  const std::uint32_t now = parts_.clock.NowSeconds();
  if (now != lastSecond_) {
    lastSecond_ = now;
    if (resyncCount_ > 0 && !catchUp_) catchUp_ = true;
  }
  switch (entry.record.kind) {
    case LIVE_CODEC_MPEG4:
      ProcessMpeg4(entry);
      break;
    case LIVE_CODEC_H264:
      ProcessH26x(entry, parts_.h264CodecId);
      break;
    case LIVE_CODEC_H265:
      ProcessH26x(entry, parts_.h265CodecId);
      break;
    case LIVE_CODEC_PCM:
      ProcessPcm(entry);
      break;
    case LIVE_CODEC_PCMU:
    case LIVE_CODEC_PCMA:
      ProcessG711(entry);
      break;
    case LIVE_CODEC_JPEG:
      ProcessJpeg(entry);
      break;
    default:
      break;
  }
}

void CDecodeLoop::ProcessMpeg4(const FrameEntry& entry) {
  const LIVE_FRAME& record = entry.record;
  {
    platform::MutexLock lock(state_.decodeLock);
    CheckDrawMode();
    if (record.frameType == kMpeg4KeyFrameType) {
      if (!state_.frozen) state_.pause = false;
      if (record.width != state_.pictureWidth || record.height != state_.pictureHeight)
        SetUpForKeyFrame(record, parts_.mpeg4CodecId);
    }
    CheckTrailer(entry);
    if (decoderReady_ && rendererReady_) DecodeAndDraw(entry);
  }
  FlushIfStale(record, kMpeg4StaleSeconds);
}

void CDecodeLoop::ProcessH26x(const FrameEntry& entry, int codecId) {
  const LIVE_FRAME& record = entry.record;
  {
    platform::MutexLock lock(state_.decodeLock);
    CheckDrawMode();
    if (record.frameType == kH264KeyFrameType) {
      if (!state_.frozen) state_.pause = false;
      // A key frame without a size (no parameter sets seen yet) keeps the current setup.
      if (record.width != 0 && record.height != 0 &&
          (record.width != state_.pictureWidth || record.height != state_.pictureHeight))
        SetUpForKeyFrame(record, codecId);
    }
    PrepareAhead(entry);
    if (decoderReady_ && rendererReady_) DecodeAndDraw(entry);
  }
  FlushIfStale(record, kH264StaleSeconds);
}

// Every JPEG picture stands alone: it is shown where the surface takes the JPEG itself (the
// page's image decoder), by the same freeze and draw-mode rules as the other pictures, and
// nothing is decoded here.
void CDecodeLoop::ProcessJpeg(const FrameEntry& entry) {
  const LIVE_FRAME& record = entry.record;
  {
    platform::MutexLock lock(state_.decodeLock);
    CheckDrawMode();
    if (!state_.frozen) state_.pause = false;
    if (record.width > 0 && record.height > 0 &&
        (record.width != state_.pictureWidth || record.height != state_.pictureHeight)) {
      int depth = state_.displayDepth;
      rendererReady_ = parts_.renderer.Setup(record.width, record.height,
                                             parts_.drawMode.GetDrawMode(), depth) == 1;
      state_.displayDepth = depth;
      state_.pictureWidth = rendererReady_ ? record.width : 0;
      state_.pictureHeight = rendererReady_ ? record.height : 0;
      unitsFollow_ = false;
    }
    if (rendererReady_ && parts_.renderer.TakesUnits(record.kind)) {
      if (state_.frozen || state_.pause) {
        HoldUnit(entry);
      } else {
        ShowAsUnit(entry, true);
      }
    }
  }
  FlushIfStale(record, kMpeg4StaleSeconds);
}

// A new draw mode needs another picture layout: the next key frame sets everything up again,
// and until then the last picture is shown.
void CDecodeLoop::CheckDrawMode() {
  const int mode = parts_.drawMode.GetDrawMode();
  if (mode == state_.drawModeAtStart) return;
  state_.pictureWidth = 0;
  state_.pictureHeight = 0;
  state_.drawModeAtStart = mode;
  state_.pause = true;
}

void CDecodeLoop::SetUpForKeyFrame(const LIVE_FRAME& record, int codecId) {
  int depth = state_.displayDepth;
  rendererReady_ = parts_.renderer.Setup(record.width, record.height,
                                         parts_.drawMode.GetDrawMode(), depth) == 1;
  state_.displayDepth = depth;
  // Opening frees the decoder's picture buffer, also when it fails.
  picture_ = {};
  state_.havePicture = false;
  state_.undecoded.Clear();
  unitsFollow_ = false;
  decoderReady_ = parts_.decoder.Open(record.width, record.height, codecId) == 1;
  // After a failure of either the size is forgotten, so that the next key frame of any size
  // tries again (keeping the old size would leave a stream whose one key frame failed dark
  // until its size changed).
  const bool ready = decoderReady_ && rendererReady_;
  state_.pictureWidth = ready ? record.width : 0;
  state_.pictureHeight = ready ? record.height : 0;
}

void CDecodeLoop::CheckTrailer(const FrameEntry& entry) {
  if (entry.bytes.size() < kTrailerBytes) return;
  CByteReader trailer(std::span<const std::uint8_t>(entry.bytes).last(kTrailerBytes));
  if (trailer.U32() != kUserDataStartCode) return;
  trailer.Skip(kTrailerAlarmByte - 4);
  const int alarm = trailer.U8() & 1;
  trailer.Skip(kTrailerStateByte - kTrailerAlarmByte - 1);
  const int stateValue = trailer.U8() & 3;
  if (alarm != lastAlarm_) {
    parts_.poster.Post(STREAM_MSG_ALARM, parts_.channel, alarm);
    lastAlarm_ = alarm;
  }
  if (stateValue != lastStateValue_) {
    parts_.poster.Post(STREAM_MSG_STATE, parts_.channel, stateValue);
    lastStateValue_ = stateValue;
  }
}

void CDecodeLoop::FlushIfStale(const LIVE_FRAME& record, std::uint32_t staleSeconds) {
  if (std::uint64_t(parts_.clock.NowSeconds()) <= std::uint64_t(record.arrivalTime) + staleSeconds)
    return;
  parts_.queue.Clear();
  resyncCount_ = 1;
}

unsigned CDecodeLoop::OutputLayout() {
  if (parts_.drawMode.GetDrawMode() != 1) return LAYOUT_YUY2;
  const int depth = parts_.renderer.Depth();
  state_.displayDepth = depth;
  return LayoutForDepth(depth);
}

void CDecodeLoop::DecodeAndDraw(const FrameEntry& entry) {
  const unsigned layout = OutputLayout();
  if (state_.frozen || state_.pause) {
    // The last picture again.
    if (parts_.renderer.TakesUnits(entry.record.kind))
      HoldUnit(entry);
    else
      DrawPicture();
    return;
  }
  if (entry.record.kind == LIVE_CODEC_H264 || entry.record.kind == LIVE_CODEC_H265) {
    DecodeH264(entry, layout);
    return;
  }
  DecodeMpeg4(entry, layout);
  DrawPicture();
}

// After a stale flush the first key frame is shown and the frames after it are skipped (they
// would decode against missing references) until the next key frame; meanwhile one key frame
// per wall-clock second passes without touching that state.
void CDecodeLoop::DecodeH264(const FrameEntry& entry, unsigned layout) {
  const bool key = entry.record.frameType == kH264KeyFrameType;
  if (resyncCount_ != 0 && catchUp_ && key) {
    Show(entry, layout);
    catchUp_ = false;
    return;
  }
  if (resyncCount_ != 0) {
    waitForKey_ = true;
    if (!key) return;
    if (--resyncCount_ > 1) return;
    Show(entry, layout);
    return;
  }
  if (waitForKey_) {
    if (!key) return;
    waitForKey_ = false;
  }
  Show(entry, layout);
}

// The same rules; the caller draws the (possibly unchanged) picture afterwards.
bool CDecodeLoop::DecodeMpeg4(const FrameEntry& entry, unsigned layout) {
  const bool key = entry.record.frameType == kMpeg4KeyFrameType;
  bool gotPicture = false;
  if (resyncCount_ != 0 && catchUp_ && key) {
    DecodeUnit(entry, layout, gotPicture);
    catchUp_ = false;
    return gotPicture;
  }
  if (resyncCount_ != 0) {
    waitForKey_ = true;
    if (!key) return false;
    if (--resyncCount_ > 1) return false;
  } else if (waitForKey_) {
    if (!key) return false;
    waitForKey_ = false;
  }
  DecodeUnit(entry, layout, gotPicture);
  return gotPicture;
}

// Where the renderer's surface decodes the unit's format itself, the unit goes there as it is;
// it is decoded here all the same, so that a snapshot has the picture.
void CDecodeLoop::Show(const FrameEntry& entry, unsigned layout) {
  const LIVE_FRAME& record = entry.record;
  if (!parts_.renderer.TakesUnits(record.kind)) {
    unitsFollow_ = false;
    // Units kept undecoded while they went as they are: the decoder catches up first.
    if (!state_.undecoded.Empty() && state_.undecoded.DecodeAll(parts_.decoder))
      state_.havePicture = true;
    DecodeAndDrain(entry, layout);
    return;
  }
  const bool key = record.frameType == kH264KeyFrameType;
  ShowAsUnit(entry, key);
  // Not decoded until a picture is needed (a snapshot, or pictures here again): kept instead.
  if (entry.bytes.empty() || state_.undecoded.Keep(entry.bytes.data(), entry.bytes.size(), key))
    return;
  DecodeOnly(entry);
}

// The unit to the renderer as it is; whether it was shown decides whether the next one follows.
void CDecodeLoop::ShowAsUnit(const FrameEntry& entry, bool key) {
  UnitView unit;
  unit.data = entry.bytes.data();
  unit.size = entry.bytes.size();
  unit.codec = entry.record.kind;
  unit.key = key;
  unit.follows = unitsFollow_;
  unit.rtpTimestamp = entry.record.timestamp;
  unit.width = state_.pictureWidth;
  unit.height = state_.pictureHeight;
  unit.arrivalNs = entry.arrivalNs;
  unitsFollow_ = !entry.bytes.empty() &&
                 parts_.renderer.ShowUnit(unit, state_.drawWidth, state_.drawHeight) == 0;
}

// The loop's first unit carries the stream's parameter sets (the session puts its description's
// in front of its first unit, key frame or not): a surface that plays the units itself gets
// them ahead of the key frame that is shown first, and sets up its decoder meanwhile. Nothing
// is decoded, set up or shown here. Once per loop, before anything is set up.
void CDecodeLoop::PrepareAhead(const FrameEntry& entry) {
  const LIVE_FRAME& record = entry.record;
  if (firstVideoSeen_ || (record.kind != LIVE_CODEC_H264 && record.kind != LIVE_CODEC_H265)) return;
  firstVideoSeen_ = true;
  if (state_.pictureWidth != 0 || entry.bytes.empty() || record.width <= 0 || record.height <= 0)
    return;
  UnitView unit;
  unit.data = entry.bytes.data();
  unit.size = entry.bytes.size();
  unit.codec = record.kind;
  unit.rtpTimestamp = record.timestamp;
  unit.width = record.width;
  unit.height = record.height;
  unit.arrivalNs = entry.arrivalNs;
  parts_.renderer.PrepareUnits(unit, state_.drawWidth, state_.drawHeight);
}

namespace {
bool IsVideoKeyFrame(const LIVE_FRAME& record) {
  return (record.kind == LIVE_CODEC_H264 || record.kind == LIVE_CODEC_H265) &&
         record.frameType == kH264KeyFrameType && record.width > 0 && record.height > 0;
}
}  // namespace

// Until the stream's first key frame has been shown: the unit left queued after a round (the
// newest, waiting for its successor) is looked at, and copied only when it is that key frame.
void CDecodeLoop::KeyAheadFromQueue() {
  if (keyAheadDone_ || !parts_.queue.CopyLoneEntry(ahead_, IsVideoKeyFrame)) return;
  {
    platform::MutexLock lock(state_.decodeLock);
    SendKeyAhead(ahead_);
  }
  ahead_ = {};  // its copy is not needed again
}

// The key frame that will be shown first, as soon as it is queued: a surface that plays the
// units itself takes it in and decodes it unseen while the loop waits for its successor (a
// frame interval), and shows it when the loop hands it to ShowUnit. Only while nothing is set
// up or frozen and no resynchronisation runs, so that the loop's own rules show this very unit
// next; should they not (a setup that fails, a freeze meanwhile, a stop), the surface drops it
// when another unit comes. Once per loop.
void CDecodeLoop::SendKeyAhead(const FrameEntry& entry) {
  if (keyAheadDone_ || state_.pictureWidth != 0) {
    keyAheadDone_ = true;
    return;
  }
  if (!IsVideoKeyFrame(entry.record) || entry.bytes.empty()) return;
  keyAheadDone_ = true;
  if (state_.frozen || resyncCount_ != 0 || waitForKey_) return;
  UnitView unit;
  unit.data = entry.bytes.data();
  unit.size = entry.bytes.size();
  unit.codec = entry.record.kind;
  unit.key = true;
  unit.rtpTimestamp = entry.record.timestamp;
  unit.width = entry.record.width;
  unit.height = entry.record.height;
  unit.arrivalNs = entry.arrivalNs;
  parts_.renderer.PrepareKeyFrame(unit, state_.drawWidth, state_.drawHeight);
}

// A full backlog is decoded first, then the unit.
void CDecodeLoop::DecodeOnly(const FrameEntry& entry) {
  if (entry.bytes.empty()) return;
  bool got = state_.undecoded.DecodeAll(parts_.decoder);
  got = parts_.decoder.Decode(entry.bytes.data(), int(entry.bytes.size())) == 1 || got;
  for (int n = 0; n < kMaxPicturesPerUnit && parts_.decoder.HasPendingInput(); ++n)
    got = (parts_.decoder.Decode(nullptr, 0) == 1) || got;
  if (!got) return;
  // No converted picture is kept: one drawn again later is taken from the decoder then.
  picture_ = {};
  state_.havePicture = true;
}

// Frozen or paused: the surface keeps the last unit's picture, at the current draw size.
void CDecodeLoop::HoldUnit(const FrameEntry& entry) {
  UnitView unit;
  unit.codec = entry.record.kind;
  unit.width = state_.pictureWidth;
  unit.height = state_.pictureHeight;
  parts_.renderer.ShowUnit(unit, state_.drawWidth, state_.drawHeight);
}

// An H.264 access unit may hold several pictures: each one is drawn as it comes out.
void CDecodeLoop::DecodeAndDrain(const FrameEntry& entry, unsigned layout) {
  bool gotPicture = false;
  DecodeUnit(entry, layout, gotPicture);
  DrawPicture();
  for (int n = 0; n < kMaxPicturesPerUnit && parts_.decoder.HasPendingInput(); ++n) {
    Decode(nullptr, 0, layout, gotPicture);
    if (gotPicture) DrawPicture();
  }
}

// An empty unit decodes nothing (a length of 0 would continue the previous unit instead).
void CDecodeLoop::DecodeUnit(const FrameEntry& entry, unsigned layout, bool& gotPicture) {
  gotPicture = false;
  if (entry.bytes.empty()) return;
  Decode(entry.bytes.data(), int(entry.bytes.size()), layout, gotPicture);
}

void CDecodeLoop::Decode(const std::uint8_t* data, int length, unsigned layout,
                         bool& gotPicture) {
  gotPicture = parts_.decoder.Decode(data, length) == 1;
  if (!gotPicture) return;
  TakePicture(layout);
  // The picture is taken as the one of the unit just decoded: so it is with one decoder thread
  // and streams without reordering (cameras' live streams). A stream with B-frames yields an
  // earlier unit's picture, and its latency reads short by the reordering delay.
  picture_.arrivalNs = unitArrivalNs_;
  state_.havePicture = picture_.data != nullptr;
}

// The decoder's latest picture as the renderer takes it now: in draw mode YUV its planes as
// they are when the renderer takes planes (no conversion here; the surface copies the pixels
// it shows), else converted into the layout.
void CDecodeLoop::TakePicture(unsigned layout) {
  PictureView taken;
  taken.arrivalNs = picture_.arrivalNs;
  if (layout != LAYOUT_YUY2 || !parts_.renderer.TakesPlanarPictures() ||
      !parts_.decoder.LatestPlanes(taken)) {
    taken.data = parts_.decoder.ConvertPicture(layout);
    taken.width = parts_.decoder.PictureWidth();
    taken.height = parts_.decoder.PictureHeight();
  }
  picture_ = taken;
}

void CDecodeLoop::DrawPicture() {
  if (!picture_.data) return;
  // A picture drawn again (frozen, paused) whose form the renderer no longer takes (the motion
  // grid was switched on or off meanwhile) is taken from the decoder again in the other form;
  // one that cannot be had now is drawn as it is.
  const bool takesPlanes = parts_.renderer.TakesPlanarPictures();
  if (picture_.planar && !takesPlanes) {
    const PictureView planes = picture_;
    TakePicture(LAYOUT_YUY2);
    if (!picture_.data) picture_ = planes;
  } else if (!picture_.planar && takesPlanes && OutputLayout() == LAYOUT_YUY2) {
    PictureView planes;
    planes.arrivalNs = picture_.arrivalNs;
    if (parts_.decoder.LatestPlanes(planes)) picture_ = planes;
  }
  parts_.renderer.Draw(picture_, state_.drawWidth, state_.drawHeight);
}

}  // namespace media
