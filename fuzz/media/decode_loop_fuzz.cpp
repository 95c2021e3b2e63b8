// Arbitrary unit sequences through the frame queue and the decode loop, with the real decoder,
// renderer and motion grid: stream records (kind, frame type, announced size, arrival time)
// come from the network as much as the bytes do.
//
// Input: one byte of options (bit 0: draw mode RGB; bits 1-2: surface depth 15, 16, 24 or 32;
// bit 3: motion cells shown; bit 4: audio playing, 16-bit), then units, each as kind (1 byte),
// frame type (1), width (2, big-endian), height (2), seconds after the previous unit (1),
// length (2) and that many bytes. The seeds in fuzz/corpus/decode_loop/ are the decoder's
// seed clips in this form, one with an MPEG-4 status trailer, one with PCM.
#include <cstddef>
#include <cstdint>

#include "media/decode_loop.h"
#include "media/video_decoder.h"
#include "media/video_renderer.h"

namespace {

constexpr int kDepths[4] = {15, 16, 24, 32};
// Announced sizes are kept small so that a run does not spend its time allocating.
constexpr int kMaxSide = 1024;

class Surface final : public media::PictureSurface {
 public:
  int depth = 32;
  bool planar = false;
  int Depth() const override { return depth; }
  bool TakesPlanarPictures() const override { return planar; }
  bool Present(const platform::PackedPicture& p) override {
    // Touch the last byte: a picture shorter than its size shows.
    if (p.layout == media::LAYOUT_I420) {
      const std::size_t lastRow = std::size_t(p.height - 1), lastChromaRow = lastRow / 2;
      sink_ = p.data[lastRow * std::size_t(p.stride) + std::size_t(p.width - 1)];
      for (const std::uint8_t* plane : p.chroma)
        sink_ = plane[lastChromaRow * std::size_t(p.chromaStride) + std::size_t((p.width - 1) / 2)];
    } else if (p.bytes) {
      sink_ = p.data[p.bytes - 1];
    }
    return true;
  }

 private:
  volatile std::uint8_t sink_ = 0;
};

class Clock final : public media::SecondsClock {
 public:
  std::uint32_t now = 1000;
  std::uint32_t NowSeconds() override { return now; }
};

class DrawMode final : public media::DrawModeSource {
 public:
  int mode = 0;
  int GetDrawMode() const override { return mode; }
};

class NoPlayer final : public media::PcmSink {
 public:
  void PlayBlock(const std::uint8_t*, std::size_t) override {}
  void FollowFormat(std::uint32_t, unsigned) override {}
};

class NoPoster final : public media::StatusPoster {
 public:
  void Post(unsigned, std::uintptr_t, std::intptr_t) override {}
};

int Read16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One binding for the whole run, never destroyed: libavcodec is loaded once.
  static media::CVideoDecoder& decoder = *new media::CVideoDecoder;
  if (size < 1) return 0;
  decoder.Close();
  Surface surface;
  surface.depth = kDepths[(data[0] >> 1) & 3];
  surface.planar = (data[0] & 32) != 0;
  media::CVideoRenderer renderer;
  renderer.AttachSurface(&surface);
  renderer.ShowMotionCells(data[0] & 8);
  renderer.SetMotionCells(0x8142241818244281ull);
  DrawMode drawMode;
  drawMode.mode = data[0] & 1;
  Clock clock;
  NoPlayer player;
  NoPoster poster;
  media::CFrameQueue queue(1 << 20);
  media::LiveViewState state;
  state.drawModeAtStart = drawMode.mode;
  state.drawWidth = 320;
  state.drawHeight = 240;
  state.playing = (data[0] & 16) != 0;
  state.bitsPerSample = 16;
  media::CDecodeLoop loop(media::DecodeLoopParts{queue, state, decoder, renderer, player,
                                                 drawMode, poster, clock, 0,
                                                 media::VIDEO_CODEC_MPEG4,
                                                 media::VIDEO_CODEC_H264});

  std::size_t at = 1;
  while (at + 9 <= size) {
    const std::uint8_t* h = data + at;
    LIVE_FRAME f{};
    f.kind = h[0] % 6;
    f.frameType = h[1];
    f.width = Read16(h + 2) % (kMaxSide + 1);
    f.height = Read16(h + 4) % (kMaxSide + 1);
    clock.now += h[6];
    f.arrivalTime = clock.now - (h[6] & 3);
    const std::size_t length = std::size_t(Read16(h + 7));
    at += 9;
    const std::size_t take = length < size - at ? length : size - at;
    f.data = data + at;
    f.length = std::uint32_t(take);
    at += take;
    queue.Push(f);
    loop.RunOnce();
  }
  return 0;
}
