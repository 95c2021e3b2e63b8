// Stand-ins for what the decode loop drives: a decoder that "decodes" a unit into a picture
// whose first byte is the unit's first byte (its id in the tests), a renderer and a surface
// that record what they were given, a clock the test sets, and recorders for the player and
// the window notifications.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/decode_loop_ports.h"
#include "vantrel/live_types.h"
#include "media/picture_surface.h"

namespace media::testing {

class StandInDecoder final : public VideoDecoderPort {
 public:
  struct OpenCall {
    int width, height, codecId;
  };

  int Open(int width, int height, int codecId) override {
    opens.push_back({width, height, codecId});
    if (!openResult) return 0;
    open_ = true;
    width_ = realWidth ? realWidth : width;
    height_ = realHeight ? realHeight : height;
    buffer_.assign(std::size_t(width_ > 0 ? width_ : 1) * (height_ > 0 ? height_ : 1) * 4, 0);
    return 1;
  }
  int Decode(const std::uint8_t* data, int length) override {
    if (!open_) return 0;
    if (length > 0) {
      decoded.push_back(data[0]);
      current_ = data[0];
      pending_ = extraPicturesPerUnit;
      return 1;
    }
    if (pending_ == 0) return 0;
    --pending_;
    decoded.push_back(current_);
    return 1;
  }
  int HasPendingInput() const override { return pending_ > 0 ? 1 : 0; }
  std::uint8_t* ConvertPicture(unsigned layout) override {
    layouts.push_back(layout);
    buffer_[0] = current_;
    return buffer_.data();
  }
  // Planes of the latest picture: the luma's first byte is its unit's id, as in a converted one.
  bool LatestPlanes(PictureView& view) const override {
    ++planeRequests;
    if (!open_ || !planesResult || current_ == 0) return false;
    planes_[0] = current_;
    view.planar = true;
    view.data = planes_.data();
    view.stride = width_;
    view.chroma[0] = view.chroma[1] = planes_.data();
    view.chromaStride = (width_ + 1) / 2;
    view.width = width_;
    view.height = height_;
    return true;
  }
  int PictureWidth() const override { return width_; }
  int PictureHeight() const override { return height_; }
  // What a snapshot copies: the latest picture's first byte.
  std::uint8_t CopyPicture() const { return buffer_.empty() ? 0 : buffer_[0]; }

  // Settings.
  int openResult = 1;
  int realWidth = 0, realHeight = 0;  // 0: the size given to Open
  int extraPicturesPerUnit = 0;       // pictures a unit yields after the first (H.264 drain)
  bool planesResult = true;           // LatestPlanes has the picture's planes

  // What happened.
  std::vector<OpenCall> opens;
  std::vector<std::uint8_t> decoded;  // unit ids, one per picture completed
  std::vector<unsigned> layouts;       // of ConvertPicture
  mutable int planeRequests = 0;       // LatestPlanes calls

 private:
  bool open_ = false;
  int width_ = 0, height_ = 0;
  std::uint8_t current_ = 0;
  int pending_ = 0;
  std::vector<std::uint8_t> buffer_;
  mutable std::vector<std::uint8_t> planes_ = std::vector<std::uint8_t>(1);
};

class RecordingRenderer final : public VideoRendererPort {
 public:
  struct SetupCall {
    int width, height, drawMode;
  };
  struct DrawCall {
    std::uint8_t id;  // first byte of the picture: the unit it was decoded from
    int width, height, drawWidth, drawHeight;
    std::int64_t arrivalNs;
    bool planar;
  };

  int Setup(int width, int height, int drawMode, int& depth) override {
    setups.push_back({width, height, drawMode});
    if (!setupResult || width <= 0 || height <= 0) return 0;  // as the real renderer
    depth_ = drawMode == 1 ? rgbDepth : 16;
    depth = depth_;
    return 1;
  }
  int Draw(const PictureView& picture, int drawWidth, int drawHeight) override {
    std::lock_guard lock(lock_);
    draws.push_back({picture.data ? picture.data[0] : std::uint8_t(0xFF), picture.width,
                     picture.height, drawWidth, drawHeight, picture.arrivalNs, picture.planar});
    drawn_.notify_all();
    return drawWidth == 0 && drawHeight == 0 ? -1 : 0;
  }
  int Depth() const override { return depth_; }
  bool TakesPlanarPictures() const override { return takesPlanes; }
  bool TakesUnits(std::uint32_t codec) const override {
    return takesUnits && (codec == LIVE_CODEC_H264 || codec == LIVE_CODEC_JPEG);
  }
  int ShowUnit(const UnitView& unit, int drawWidth, int drawHeight) override {
    units.push_back({unit.data ? unit.data[0] : std::uint8_t(0xFF), unit.key, unit.follows,
                     drawWidth, drawHeight});
    return drawWidth == 0 && drawHeight == 0 ? -1 : 0;
  }
  void PrepareUnits(const UnitView& unit, int drawWidth, int drawHeight) override {
    prepared.push_back({unit.data ? unit.data[0] : std::uint8_t(0xFF), unit.key, unit.follows,
                        drawWidth, drawHeight});
    preparedSize = {unit.width, unit.height};
  }
  void PrepareKeyFrame(const UnitView& unit, int drawWidth, int drawHeight) override {
    keysAhead.push_back({unit.data ? unit.data[0] : std::uint8_t(0xFF), unit.key, unit.follows,
                         drawWidth, drawHeight});
  }
  struct UnitCall {
    std::uint8_t id;  // first byte of the unit; 0xFF: a hold (no unit)
    bool key, follows;
    int drawWidth, drawHeight;
  };

  // Blocks until `count` draws were recorded (the concurrency test).
  void WaitForDraws(std::size_t count) {
    std::unique_lock lock(lock_);
    drawn_.wait(lock, [&] { return draws.size() >= count; });
  }
  std::vector<std::uint8_t> DrawnIds() {
    std::lock_guard lock(lock_);
    std::vector<std::uint8_t> ids;
    for (const DrawCall& d : draws) ids.push_back(d.id);
    return ids;
  }

  int setupResult = 1;
  int rgbDepth = 32;
  bool takesPlanes = false;
  bool takesUnits = false;
  std::vector<UnitCall> units;
  std::vector<UnitCall> prepared;
  std::vector<UnitCall> keysAhead;
  std::pair<int, int> preparedSize{0, 0};
  std::vector<SetupCall> setups;
  std::vector<DrawCall> draws;

 private:
  int depth_ = 0;
  std::mutex lock_;
  std::condition_variable drawn_;
};

class RecordingSurface final : public PictureSurface {
 public:
  explicit RecordingSurface(int depth = 32) : depth_(depth) {}
  int Depth() const override { return depth_; }
  bool MakeStage(int drawWidth, int drawHeight) override {
    stages.push_back({drawWidth, drawHeight});
    return stageResult;
  }
  bool Present(const platform::PackedPicture& p) override {
    presented.push_back(p);
    lastBytes.assign(p.data, p.data + p.bytes);
    return presentResult;
  }
  bool TakesPlanarPictures() const override { return planar; }
  bool TakesUnits(std::uint32_t codec) const override { return takesUnits && codec == LIVE_CODEC_H264; }
  bool PresentUnit(const UnitView& unit, int drawWidth, int drawHeight) override {
    unitsPresented.push_back({unit.prepare, unit.key, drawWidth, drawHeight});
    return true;
  }

  struct UnitPresented {
    bool prepare, key;
    int drawWidth, drawHeight;
  };
  std::vector<UnitPresented> unitsPresented;
  bool takesUnits = false;
  struct Size {
    int width, height;
  };
  bool stageResult = true;
  bool presentResult = true;
  bool planar = false;
  std::vector<Size> stages;
  std::vector<platform::PackedPicture> presented;
  std::vector<std::uint8_t> lastBytes;

 private:
  int depth_;
};

class FakeClock final : public SecondsClock {
 public:
  std::uint32_t NowSeconds() override { return now; }
  std::uint32_t now = 1000;
};

class RecordingPlayer final : public PcmSink {
 public:
  void PlayBlock(const std::uint8_t* data, std::size_t length) override {
    blocks.emplace_back(data, data + length);
  }
  void FollowFormat(std::uint32_t sampleRate, unsigned bitsPerSample) override {
    formats.emplace_back(sampleRate, bitsPerSample);
  }
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::pair<std::uint32_t, unsigned>> formats;
};

class RecordingPoster final : public StatusPoster {
 public:
  struct Posted {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Posted&) const = default;
  };
  void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
    posts.push_back({message, wParam, lParam});
  }
  std::vector<Posted> posts;
};

class SettableDrawMode final : public DrawModeSource {
 public:
  int GetDrawMode() const override { return mode; }
  int mode = 0;
};

}  // namespace media::testing
