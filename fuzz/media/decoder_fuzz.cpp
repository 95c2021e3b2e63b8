// Arbitrary access units through the video decoder and the colour conversion.
//
// Input: one byte of options (bit 0: MPEG-4 instead of H.264; bits 1-3: layout), then access
// units, each as a 16-bit big-endian length followed by that many bytes. The seeds in
// fuzz/corpus/decoder/ are tiny ffmpeg clips (libx264 -bf 0 with access unit delimiters, and
// mpeg4 -f m4v) cut into access units in this form.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/colour_convert.h"
#include "media/video_decoder.h"

namespace {

constexpr unsigned kLayouts[8] = {media::LAYOUT_YUY2,   media::LAYOUT_BGRA,   media::LAYOUT_BGR,
                                  media::LAYOUT_RGB555, media::LAYOUT_RGB565, media::LAYOUT_BGRA,
                                  media::LAYOUT_YUY2,   0};
// A real drain loop stops on HasPendingInput; this bound only keeps a bug from hanging the run.
constexpr int kMaxDrainCalls = 64;

void Show(media::CVideoDecoder& decoder, unsigned layout) {
  if (std::uint8_t* picture = decoder.ConvertPicture(layout)) {
    // Touch the last byte of the picture so that a short buffer shows.
    const std::size_t size = std::size_t(decoder.PictureWidth()) * decoder.PictureHeight() *
                             media::BytesPerPixel(layout);
    volatile std::uint8_t last = picture[size - 1];
    (void)last;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One binding for the whole run, never destroyed: libavcodec is loaded once.
  static media::CVideoDecoder& decoder = *new media::CVideoDecoder;
  if (size < 1) return 0;
  const int codec = (data[0] & 1) ? media::VIDEO_CODEC_MPEG4 : media::VIDEO_CODEC_H264;
  const unsigned layout = kLayouts[(data[0] >> 1) & 7];
  if (decoder.Open(64, 48, codec) != 1) return 0;

  std::size_t at = 1;
  while (at + 2 <= size) {
    const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    const std::size_t take = length < size - at ? length : size - at;
    if (decoder.Decode(data + at, int(take)) == 1) Show(decoder, layout);
    at += take;
    for (int calls = 0; decoder.HasPendingInput() && calls < kMaxDrainCalls; ++calls)
      if (decoder.Decode(nullptr, 0) == 1) Show(decoder, layout);
  }
  std::unique_ptr<std::uint8_t[]> copy;
  decoder.ConvertPictureCopy(copy, media::LAYOUT_BGR);
  decoder.Close();
  return 0;
}
