// What the decode loop uses and does not own. The stream receiver hands it the real objects
// (CVideoDecoder, CVideoRenderer, CWavePlayer, the settings, the control window, the system
// clock); tests hand it stand-ins that record what happened.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

struct PictureView;

// The video decoder as the loop drives it (video_decoder.h has the details).
class VideoDecoderPort {
 public:
  virtual int Open(int width, int height, int codecId) = 0;
  virtual int Decode(const std::uint8_t* data, int length) = 0;
  virtual int HasPendingInput() const = 0;
  // The latest picture in `layout`, or null; PictureWidth/Height give its real size.
  virtual std::uint8_t* ConvertPicture(unsigned layout) = 0;
  // The latest decoded picture's own planes (8-bit 4:2:0), no conversion: fills the planar
  // fields of `view` (see PictureView). False when there is none or it has another format. The
  // planes stay valid until the next Decode or Open.
  virtual bool LatestPlanes(PictureView& /*view*/) const { return false; }
  virtual int PictureWidth() const = 0;
  virtual int PictureHeight() const = 0;

 protected:
  ~VideoDecoderPort() = default;
};

// A picture to draw, at the decoder's own picture size: converted into the decoder's buffer
// (packed rows of width x bytes per pixel), or, planar, the decoder's planes themselves.
struct PictureView {
  std::uint8_t* data = nullptr;  // packed: the picture; planar: the luma plane
  int width = 0;
  int height = 0;
  std::int64_t arrivalNs = 0;  // FrameEntry::arrivalNs of the unit that completed the picture
  bool planar = false;
  int stride = 0;                                      // planar: luma row distance
  const std::uint8_t* chroma[2] = {nullptr, nullptr};  // planar: U, V at half size
  int chromaStride = 0;
};

// A compressed unit the loop decided to show, for a renderer whose surface shows that format
// itself (the page's own decoder): the unit as the session library delivered it.
struct UnitView {
  const std::uint8_t* data = nullptr;  // null: nothing new; the last picture stays shown
  std::size_t size = 0;
  std::uint32_t codec = 0;  // LIVE_CODEC of the unit
  bool key = false;
  // The unit before it in the stream was shown this way too: a surface that missed units (or
  // this is the first) starts again at a key frame.
  bool follows = false;
  // Nothing to show yet: a unit from before the stream's first key frame (PrepareUnits), or
  // with key set the key frame shown next (PrepareKeyFrame).
  bool prepare = false;
  std::uint32_t rtpTimestamp = 0;
  int width = 0;            // the stream's picture size, as set up at its key frame
  int height = 0;
  std::int64_t arrivalNs = 0;
};

// The renderer as the loop drives it (video_renderer.h has the details).
class VideoRendererPort {
 public:
  // 1 when set up for width x height in draw mode `drawMode`; depth receives the bits per
  // pixel of the pictures the renderer takes (16 for YUY2; 15, 16, 24 or 32 for RGB).
  virtual int Setup(int width, int height, int drawMode, int& depth) = 0;
  // 0 drawn, -1 nothing drawn, -2 no stage of that draw size.
  virtual int Draw(const PictureView& picture, int drawWidth, int drawHeight) = 0;
  // The depth of the current setup (0 when not set up).
  virtual int Depth() const = 0;
  // True when a picture of draw mode YUV may come as the decoder's planes (PictureView::planar)
  // instead of converted to YUY2: nothing is painted over it, and the surface takes planes.
  virtual bool TakesPlanarPictures() const { return false; }
  // True when the units of `codec` the loop shows go to the surface as they are (it decodes
  // them itself): the loop then hands each one to ShowUnit, still decodes it (snapshots read
  // the decoder's picture) and converts and draws nothing.
  virtual bool TakesUnits(std::uint32_t /*codec*/) const { return false; }
  // 0 shown, -1 nothing shown, -2 no stage of that draw size (as Draw).
  virtual int ShowUnit(const UnitView& /*unit*/, int /*drawWidth*/, int /*drawHeight*/) {
    return -1;
  }
  // Before the stream's first key frame (nothing set up yet): a unit that may carry the
  // stream's parameter sets (the session's first does), for a surface that would take the
  // stream's units to get its decoder ready. Nothing is shown.
  virtual void PrepareUnits(const UnitView& /*unit*/, int /*drawWidth*/, int /*drawHeight*/) {}
  // The key frame the loop will show first, as soon as it has arrived (the loop shows a unit
  // once its successor is there): a surface that plays the units itself may take it in and
  // decode it unseen. It shows it when ShowUnit brings the same unit (key, same RTP time) and
  // drops it when another unit comes first.
  virtual void PrepareKeyFrame(const UnitView& /*unit*/, int /*drawWidth*/, int /*drawHeight*/) {}

 protected:
  ~VideoRendererPort() = default;
};

// Linear PCM playback (the wave-out player).
class PcmSink {
 public:
  virtual void PlayBlock(const std::uint8_t* data, std::size_t length) = 0;
  // The stream's format (mono, 8 or 16 bits in the machine's order). A player that is open in
  // another format reopens in this one, keeping its volume; a closed player stays closed.
  virtual void FollowFormat(std::uint32_t sampleRate, unsigned bitsPerSample) = 0;

 protected:
  ~PcmSink() = default;
};

// The persisted draw mode: 0 YUV, 1 RGB (other stored values act as YUV).
class DrawModeSource {
 public:
  virtual int GetDrawMode() const = 0;

 protected:
  ~DrawModeSource() = default;
};

// Posts a stream notification to the control window; never blocks.
class StatusPoster {
 public:
  virtual void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

 protected:
  ~StatusPoster() = default;
};

// Calendar seconds, the scale of a frame's arrival time.
class SecondsClock {
 public:
  virtual std::uint32_t NowSeconds() = 0;

 protected:
  ~SecondsClock() = default;
};

// time(), as the library stamps arrival times.
class SystemSecondsClock final : public SecondsClock {
 public:
  std::uint32_t NowSeconds() override;
};

}  // namespace media
