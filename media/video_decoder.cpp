#include "media/video_decoder.h"

#include <cstring>
#include <mutex>
#include <new>

#include "codec_entry_points.h"
#include "media/codec_binding.h"
#include "media/colour_convert.h"
#include "media/cpu_features.h"

namespace media {
namespace {

static_assert(VIDEO_CODEC_H264 == AV_CODEC_ID_H264);
static_assert(VIDEO_CODEC_MPEG4 == AV_CODEC_ID_MPEG4);
static_assert(VIDEO_CODEC_HEVC == AV_CODEC_ID_HEVC);

// Serialises the opening of decoders across every control of the process.
std::mutex& DecoderLock() {
  static std::mutex lock;
  return lock;
}

// A parser or decoder that neither consumes input nor yields output would otherwise keep a
// drain loop busy; no real access unit needs this many steps.
constexpr int kMaxStepsPerCall = 4096;
constexpr int kMaxParserStalls = 2;

}  // namespace

CVideoDecoder::CVideoDecoder() {
  CodecBinding::Bind();
  cpuFeatures_ = DetectCpuFeatures() | CPU_ALWAYS;
  SelectConversionRoutines(cpuFeatures_);
}

CVideoDecoder::~CVideoDecoder() {
  Close();
  CodecBinding::Unbind();
}

int CVideoDecoder::Open(int width, int height, int codecId) {
  std::lock_guard lock(DecoderLock());
  Close();
  entries_ = CodecBinding::Entries();
  if (!entries_) return 0;
  const CodecEntryPoints& e = *entries_;

  codec_ = e.avcodec_find_decoder(static_cast<AVCodecID>(codecId));
  if (!codec_) return 0;
  context_ = e.avcodec_alloc_context3(codec_);
  picture_ = e.av_frame_alloc();
  incoming_ = e.av_frame_alloc();
  packet_ = e.av_packet_alloc();
  if (!context_ || !picture_ || !incoming_ || !packet_) {
    Close();
    return 0;
  }
  // Without a parser (a codec that has none) access units go to the decoder whole.
  parser_ = e.av_parser_init(codecId);

  const bool sizeValid = width > 0 && height > 0 && width <= kMaxPictureSide &&
                         height <= kMaxPictureSide &&
                         std::int64_t(width) * height <= kMaxPicturePixels;
  if (sizeValid) {
    context_->width = width;
    context_->height = height;
  }
  context_->max_pixels = kMaxPicturePixels;
  // Frame threads would hold pictures back; the decode worker is the only thread.
  context_->thread_count = 1;
  if (e.avcodec_open2(context_, codec_, nullptr) < 0) {
    Close();
    return 0;
  }
  codecId_ = codecId;
  if (sizeValid && !EnsureOutputCapacity(std::size_t(width) * height * 4)) {
    Close();
    return 0;
  }
  return 1;
}

void CVideoDecoder::Close() {
  if (entries_) {
    const CodecEntryPoints& e = *entries_;
    if (parser_) e.av_parser_close(parser_);
    if (packet_) e.av_packet_free(&packet_);
    if (incoming_) e.av_frame_free(&incoming_);
    if (picture_) e.av_frame_free(&picture_);
    if (context_) e.avcodec_free_context(&context_);
  }
  parser_ = nullptr;
  packet_ = nullptr;
  incoming_ = picture_ = nullptr;
  context_ = nullptr;
  codec_ = nullptr;
  codecId_ = 0;
  output_.reset();
  outputCapacity_ = 0;
  inputCursor_ = nullptr;
  inputRemaining_ = 0;
  parserFlushPending_ = false;
  pictureReady_ = 0;
}

void CVideoDecoder::DropAccessUnit() {
  inputRemaining_ = 0;
  parserStalls_ = 0;
  if (parserFlushPending_) {
    // Empty the parser so that the next access unit starts clean; its output is dropped.
    std::uint8_t* out = nullptr;
    int outSize = 0;
    entries_->av_parser_parse2(parser_, context_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                               AV_NOPTS_VALUE, 0);
    parserFlushPending_ = false;
  }
}

// The next piece of the access unit for the decoder: what the parser completed, or (no
// parser) the whole unit. False when the unit is used up or the parser failed.
bool CVideoDecoder::NextPacket(const std::uint8_t*& data, int& size) {
  const CodecEntryPoints& e = *entries_;
  data = nullptr;
  size = 0;
  if (!parser_) {
    if (inputRemaining_ <= 0) return false;
    data = inputCursor_;
    size = inputRemaining_;
    inputCursor_ += inputRemaining_;
    inputRemaining_ = 0;
    return true;
  }
  std::uint8_t* out = nullptr;
  if (inputRemaining_ > 0) {
    const int consumed = e.av_parser_parse2(parser_, context_, &out, &size, inputCursor_,
                                            inputRemaining_, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // After the flush of the previous unit a parser may first report the end of that
    // (already delivered) picture without consuming anything; more than that is a stall.
    const bool stalled = consumed == 0 && size == 0;
    parserStalls_ = stalled ? parserStalls_ + 1 : 0;
    if (consumed < 0 || consumed > inputRemaining_ || parserStalls_ > kMaxParserStalls) {
      DropAccessUnit();
      return false;
    }
    inputCursor_ += consumed;
    inputRemaining_ -= consumed;
  } else if (parserFlushPending_) {
    // The parser sees a picture's end only at the start of the next one; the access unit is
    // complete, so its last picture is taken out now instead of one unit later.
    e.av_parser_parse2(parser_, context_, &out, &size, nullptr, 0, AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
    parserFlushPending_ = false;
  } else {
    return false;
  }
  data = out;
  return true;
}

int CVideoDecoder::Decode(const std::uint8_t* data, int length) {
  if (!context_ || !picture_) return 0;
  const CodecEntryPoints& e = *entries_;
  if (length > 0) {
    DropAccessUnit();
    if (!data || std::size_t(length) > kMaxAccessUnitBytes) return pictureReady_ = 0;
    const std::size_t padded = std::size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (inputCapacity_ < padded) {
      input_.reset(new (std::nothrow) std::uint8_t[padded]);
      inputCapacity_ = input_ ? padded : 0;
      if (!input_) return pictureReady_ = 0;
    }
    std::memcpy(input_.get(), data, std::size_t(length));
    std::memset(input_.get() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    inputCursor_ = input_.get();
    inputRemaining_ = length;
    parserStalls_ = 0;
    parserFlushPending_ = parser_ != nullptr;
  }
  pictureReady_ = 0;
  for (int step = 0; step < kMaxStepsPerCall; ++step) {
    // Pictures the decoder already holds come first.
    const int received = e.avcodec_receive_frame(context_, incoming_);
    if (received == 0) {
      e.av_frame_unref(picture_);
      e.av_frame_move_ref(picture_, incoming_);
      return pictureReady_ = 1;
    }
    if (received != AVERROR(EAGAIN)) {
      DropAccessUnit();
      return 0;
    }
    const std::uint8_t* piece = nullptr;
    int size = 0;
    if (!NextPacket(piece, size)) return 0;
    if (size <= 0) continue;
    packet_->data = const_cast<std::uint8_t*>(piece);
    packet_->size = size;
    const int sent = e.avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
      DropAccessUnit();
      return 0;
    }
  }
  DropAccessUnit();
  return 0;
}

int CVideoDecoder::HasPendingInput() const {
  const bool parsed = codecId_ == VIDEO_CODEC_H264 || codecId_ == VIDEO_CODEC_HEVC;
  return parsed && (inputRemaining_ > 0 || parserFlushPending_) ? 1 : 0;
}

int CVideoDecoder::PictureWidth() const { return picture_ ? picture_->width : 0; }
int CVideoDecoder::PictureHeight() const { return picture_ ? picture_->height : 0; }

bool CVideoDecoder::EnsureOutputCapacity(std::size_t bytes) {
  if (outputCapacity_ >= bytes) return true;
  output_.reset(new (std::nothrow) std::uint8_t[bytes]);
  outputCapacity_ = output_ ? bytes : 0;
  return output_ != nullptr;
}

// Only 8-bit 4:2:0 pictures of a sane size can be converted; others are not shown.
bool CVideoDecoder::PictureConvertible() const { return pictureReady_ && PlanesUsable(); }

bool CVideoDecoder::PlanesUsable() const {
  if (!picture_ || !picture_->buf[0]) return false;
  const AVFrame& f = *picture_;
  if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) return false;
  if (f.width <= 0 || f.height <= 0 || f.width > kMaxPictureSide || f.height > kMaxPictureSide)
    return false;
  if (!f.data[0] || !f.data[1] || !f.data[2]) return false;
  return f.linesize[0] >= f.width && f.linesize[1] >= (f.width + 1) / 2 &&
         f.linesize[2] == f.linesize[1];
}

void CVideoDecoder::ConvertInto(std::uint8_t* dst, unsigned layout) const {
  const AVFrame& f = *picture_;
  const YuvPlanes planes{f.data[0], f.data[1], f.data[2], f.linesize[0], f.linesize[1]};
  media::ConvertPicture(planes, dst, f.width * BytesPerPixel(layout), f.width, f.height, layout);
}

bool CVideoDecoder::LatestPlanes(PictureView& view) const {
  // The picture stays in picture_ until the next one replaces it, also after a Decode call
  // that completed nothing, so a frozen view keeps showing it.
  if (!PlanesUsable()) return false;
  const AVFrame& f = *picture_;
  view.planar = true;
  view.data = f.data[0];
  view.stride = f.linesize[0];
  view.chroma[0] = f.data[1];
  view.chroma[1] = f.data[2];
  view.chromaStride = f.linesize[1];
  view.width = f.width;
  view.height = f.height;
  return true;
}

std::uint8_t* CVideoDecoder::ConvertPicture(unsigned layout) {
  if (!PictureConvertible()) return nullptr;
  // The stream may grow past the size announced at Open: the buffer follows the picture.
  if (!EnsureOutputCapacity(std::size_t(picture_->width) * picture_->height * 4)) return nullptr;
  ConvertInto(output_.get(), layout);
  return output_.get();
}

std::size_t CVideoDecoder::ConvertPictureCopy(std::unique_ptr<std::uint8_t[]>& out,
                                              unsigned layout) {
  out.reset();
  if (!PictureConvertible()) return 0;
  const std::size_t size =
      std::size_t(picture_->height) * picture_->width * std::size_t(BytesPerPixel(layout));
  out.reset(new (std::nothrow) std::uint8_t[size]());
  if (!out) return 0;
  ConvertInto(out.get(), layout);
  return size;
}

}  // namespace media
