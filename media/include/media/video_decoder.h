// The video decoder object of a stream receiver: decodes whole access units of H.264, H.265 or
// MPEG-4 Part 2 with the run-time bound libavcodec and converts the latest picture into the
// renderer's pixel layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/decode_loop_ports.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace media {

struct CodecEntryPoints;

// Codec identifiers the decode worker passes to Open: those of the libavcodec major version
// the control is built against (checked against its headers).
constexpr int VIDEO_CODEC_H264 = 27;
constexpr int VIDEO_CODEC_MPEG4 = 12;
constexpr int VIDEO_CODEC_HEVC = 173;

// Pictures larger than this are not converted; libavcodec is told the same limit.
constexpr int kMaxPictureSide = 8192;
constexpr std::int64_t kMaxPicturePixels = 8192LL * 4352;
// Longer access units are discarded whole.
constexpr std::size_t kMaxAccessUnitBytes = 16u << 20;

class CVideoDecoder final : public VideoDecoderPort {
 public:
  CVideoDecoder();
  ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // 1 when the decoder for codecId was opened, else 0 (also when libavcodec or one of its
  // entry points is missing: the stream is then simply not shown). Width and height are the
  // size the stream announced; the output buffer is sized from them.
  int Open(int width, int height, int codecId) override;

  // With length > 0 starts a new access unit (the rest of the previous one is dropped); with
  // length 0 continues the current one. 1 when a picture was completed. Any decoder error
  // drops the rest of the access unit, so a drain loop always ends.
  int Decode(const std::uint8_t* data, int length) override;

  // 1 when an H.264 access unit may still yield pictures: call Decode(nullptr, 0) again.
  int HasPendingInput() const override;

  // The latest picture in the given layout (colour_convert.h), in a buffer owned by the
  // decoder, or null when the last Decode completed no picture. Rows are PictureWidth() x
  // bytes per pixel apart. A layout outside the five leaves the buffer as it was.
  std::uint8_t* ConvertPicture(unsigned layout) override;
  // The latest picture's planes as they are (see VideoDecoderPort::LatestPlanes).
  bool LatestPlanes(PictureView& view) const override;
  // The same into a newly allocated buffer that becomes the caller's; returns its size in
  // bytes, 0 (and no buffer) when no picture is ready.
  std::size_t ConvertPictureCopy(std::unique_ptr<std::uint8_t[]>& out, unsigned layout);

  void Close();

  // Size of the latest picture (the libavcodec context may change it while decoding).
  int PictureWidth() const override;
  int PictureHeight() const override;
  std::uint32_t CpuFeatures() const { return cpuFeatures_; }
  bool IsOpen() const { return context_ != nullptr; }

 private:
  bool NextPacket(const std::uint8_t*& data, int& size);
  void DropAccessUnit();
  bool EnsureOutputCapacity(std::size_t bytes);
  bool PictureConvertible() const;
  // The picture held is 8-bit 4:2:0 of a sane size with whole planes.
  bool PlanesUsable() const;
  void ConvertInto(std::uint8_t* dst, unsigned layout) const;

  // Decode worker only (Open and Close also on the control's thread after the worker ended).
  const CodecEntryPoints* entries_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;  // splits access units into pictures
  AVPacket* packet_ = nullptr;
  AVFrame* picture_ = nullptr;   // latest decoded picture
  AVFrame* incoming_ = nullptr;  // receives the next one
  int codecId_ = 0;
  std::unique_ptr<std::uint8_t[]> output_;
  std::size_t outputCapacity_ = 0;
  std::uint32_t cpuFeatures_ = 0;

  // The current access unit, copied with the zero padding libavcodec's readers may touch.
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t inputCapacity_ = 0;
  const std::uint8_t* inputCursor_ = nullptr;
  int inputRemaining_ = 0;
  bool parserFlushPending_ = false;  // the parser still holds the access unit's last picture
  int parserStalls_ = 0;  // parser calls in a row that neither consumed nor completed anything
  int pictureReady_ = 0;
};

}  // namespace media
