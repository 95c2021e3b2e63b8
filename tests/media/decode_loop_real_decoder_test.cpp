// The decode loop with the real decoder and renderer: a 1080-line H.264 stream is coded with
// 1088 lines, which the stream record announces; what is converted and shown has the 1080
// lines the decoder gives, and nothing reads past them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clip_maker.h"
#include "decode_loop_stand_ins.h"
#include "media/colour_convert.h"
#include "media/decode_loop.h"
#include "media/video_decoder.h"
#include "media/video_renderer.h"

namespace media {
namespace {

using namespace testing;

// Each case pairs a draw mode with the layout it should produce and that layout's bytes per pixel,
// so Yuy2 expects 1920*1080*2 = 4,147,200 bytes and Bgra 8,294,400.
struct SizeCase {
  const char* name;
  int drawMode;
  unsigned layout;
  int bytesPerPixel;
};

class DecodeLoopRealDecoder : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecodeLoopRealDecoder, ShowsA1080LineStreamAtItsOwnSize) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = MakeTempDir();
  // Without B-frames (-bf 0) each of the three units yields its picture in order.
  const std::vector<Bytes> units = SplitH264(MakeClip(
      dir, "hd.h264", "0x3080C0", 1920, 1080, 3,
      "-c:v libx264 -preset ultrafast -bf 0 -x264-params aud=1 -f h264"));
  // The units are held in memory, so the clip's directory can go at once.
  std::system(("rm -rf " + dir).c_str());
  ASSERT_EQ(units.size(), 3u);

  CFrameQueue queue;
  LiveViewState state;
  state.drawWidth = 960;
  state.drawHeight = 540;
  CVideoDecoder decoder;
  RecordingSurface surface(32);
  CVideoRenderer renderer;
  renderer.AttachSurface(&surface);
  renderer.ShowMotionCells(true);
  renderer.SetMotionCells(~0ull);
  RecordingPlayer player;
  SettableDrawMode drawMode;
  drawMode.mode = GetParam().drawMode;
  // The start mode matches the current one, so the first key frame is not taken as a draw-mode
  // change.
  state.drawModeAtStart = drawMode.mode;
  RecordingPoster poster;
  FakeClock clock;
  CDecodeLoop loop(DecodeLoopParts{queue, state, decoder, renderer, player, drawMode, poster,
                                   clock, 0, VIDEO_CODEC_MPEG4, VIDEO_CODEC_H264});
  for (std::size_t i = 0; i < units.size(); ++i) {
    LIVE_FRAME f{};
    f.kind = LIVE_CODEC_H264;
    // 10 marks an H.264 key frame and 11 any other frame.
    f.frameType = i == 0 ? 10 : 11;
    f.width = 1920;
    f.height = 1088;  // as the sequence parameters code it
    f.arrivalTime = clock.now;
    f.data = units[i].data();
    f.length = std::uint32_t(units[i].size());
    queue.Push(f);
  }
  std::uint8_t end[] = {0};
  LIVE_FRAME filler{};
  // A unit is only processed once its successor is queued; this discarded JPEG unit lets the third
  // H.264 unit through.
  filler.kind = LIVE_CODEC_JPEG;
  filler.data = end;
  filler.length = 1;
  queue.Push(filler);
  // RunOnce returns false once nothing more can be processed.
  while (loop.RunOnce()) {
  }

  ASSERT_GE(surface.presented.size(), 3u);
  const platform::PackedPicture& p = surface.presented.back();
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  EXPECT_EQ(p.layout, GetParam().layout);
  EXPECT_EQ(p.bytes, std::size_t(1920) * 1080 * GetParam().bytesPerPixel);
  // The state keeps the 1088 coded lines announced with the units, while the presented picture has
  // the decoder's 1080.
  EXPECT_EQ(state.pictureHeight.load(), 1088);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeLoopRealDecoder,
                         ::testing::Values(SizeCase{"Yuy2", 0, LAYOUT_YUY2, 2},
                                           SizeCase{"Bgra", 1, LAYOUT_BGRA, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace media
