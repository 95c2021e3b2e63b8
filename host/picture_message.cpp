// The picture messages: header, packed and planar pixels, and the pick at the draw size for
// pictures shown smaller than they are (eight samples at a time by byte shuffles where the CPU
// has them).
#include "picture_message.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_PICK_SHUFFLES 1
#endif

namespace corvane::host {
namespace {

// The size a picture is sent at; stride 0: as it is.
struct ScaledSize {
  int width = 0, height = 0, stride = 0;
};

ScaledSize ScaledForPage(const platform::PackedPicture& p) {
  const bool yuy2 = p.layout == platform::PICTURE_YUY2, bgra = p.layout == platform::PICTURE_BGRA32;
  if (!yuy2 && !bgra) return {};
  if (p.drawWidth <= 0 || p.drawHeight <= 0 || p.drawWidth >= p.width || p.drawHeight >= p.height)
    return {};
  if (yuy2 && (p.drawWidth % 2 != 0 || p.width % 2 != 0)) return {};  // whole pairs only
  const int bytesPerPixel = yuy2 ? 2 : 4;
  if (std::size_t(p.stride) < std::size_t(p.width) * bytesPerPixel) return {};
  return {p.drawWidth, p.drawHeight, p.drawWidth * bytesPerPixel};
}

// Nearest source pixel, as the page's shader picks it: x = dx * width / drawWidth. A YUY2 pair
// takes its two lumas from the two source pixels and its chroma from the first one's pair.
void ScaleNearest(const platform::PackedPicture& p, const ScaledSize& to, std::uint8_t* out) {
  const bool yuy2 = p.layout == platform::PICTURE_YUY2;
  for (int dy = 0; dy < to.height; ++dy) {
    const std::uint8_t* row =
        p.data + std::size_t(std::int64_t(dy) * p.height / to.height) * std::size_t(p.stride);
    std::uint8_t* d = out + std::size_t(dy) * std::size_t(to.stride);
    if (yuy2) {
      for (int dx = 0; dx < to.width; dx += 2, d += 4) {
        const int x0 = int(std::int64_t(dx) * p.width / to.width);
        const int x1 = int(std::int64_t(dx + 1) * p.width / to.width);
        const std::uint8_t* pair = row + (x0 >> 1) * 4;
        d[0] = row[(x0 >> 1) * 4 + (x0 & 1) * 2];
        d[1] = pair[1];
        d[2] = row[(x1 >> 1) * 4 + (x1 & 1) * 2];
        d[3] = pair[3];
      }
    } else {
      for (int dx = 0; dx < to.width; ++dx, d += 4) {
        std::memcpy(d, row + std::size_t(std::int64_t(dx) * p.width / to.width) * 4, 4);
      }
    }
  }
}

// The size of a planar picture's chroma planes.
int Half(int side) { return (side + 1) / 2; }

std::size_t PlanarBytes(int width, int height) {
  return std::size_t(width) * std::size_t(height) +
         2 * std::size_t(Half(width)) * std::size_t(Half(height));
}

bool PlanarPictureValid(const platform::PackedPicture& p) {
  return p.data && p.chroma[0] && p.chroma[1] && p.width > 0 && p.height > 0 &&
         p.width <= kMaxPictureSide && p.height <= kMaxPictureSide && p.stride >= p.width &&
         p.chromaStride >= Half(p.width) && PlanarBytes(p.width, p.height) <= kMaxPictureBytes;
}

// Picks `count` samples of a row one by one: out[x] = row[columns[x]].
void PickScalar(const std::uint8_t* row, const int* columns, int count, std::uint8_t* out) {
  int x = 0;
  // Four picks make one store: about a fifth less time than a store per pick.
  for (; std::endian::native == std::endian::little && x + 4 <= count; x += 4) {
    const std::uint32_t four = std::uint32_t(row[columns[x]]) |
                               std::uint32_t(row[columns[x + 1]]) << 8 |
                               std::uint32_t(row[columns[x + 2]]) << 16 |
                               std::uint32_t(row[columns[x + 3]]) << 24;
    std::memcpy(out + x, &four, 4);
  }
  for (; x < count; ++x) out[x] = row[columns[x]];
}

#ifdef CORVANE_PICK_SHUFFLES
bool CanShuffle() {
  static const bool can = __builtin_cpu_supports("ssse3");
  return can;
}

// A row's picks, eight at a time by two byte shuffles over the 32 source bytes from each run's
// first column; a run that does not fit in those bytes is picked one by one.
// The same bytes of the next row are asked for along the way: they are rarely in the nearer
// caches, and the picks would otherwise wait on each of its lines in turn.
__attribute__((target("ssse3"))) void PickShuffled(const std::uint8_t* row,
                                                   const std::uint8_t* next, const int* columns,
                                                   const PickRun* runs, int width,
                                                   std::uint8_t* out) {
  int x = 0;
  for (; x + PickRun::kSamples <= width; x += PickRun::kSamples, ++runs) {
    _mm_prefetch(reinterpret_cast<const char*>(next + columns[x]), _MM_HINT_T0);
    if (runs->first < 0) {
      PickScalar(row, columns + x, PickRun::kSamples, out + x);
      continue;
    }
    const std::uint8_t* at = row + runs->first;
    const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs->low)));
    const __m128i high =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs->high)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(low, high));
  }
  PickScalar(row, columns + x, width - x, out + x);
}
#endif

// The runs of `columns` (non-decreasing, each below sourceWidth): a run's 32 source bytes from
// its first column must lie inside the row, and its picks within them.
void PlanRuns(const std::vector<int>& columns, int sourceWidth, std::vector<PickRun>& runs) {
  runs.clear();
  for (std::size_t x = 0; x + PickRun::kSamples <= columns.size(); x += PickRun::kSamples) {
    PickRun run;
    run.first = columns[x];
    if (columns[x + PickRun::kSamples - 1] - run.first >= 32 || run.first + 32 > sourceWidth) {
      run.first = -1;
    } else {
      // A shuffle index with its top bit set gives 0, so each sample comes from one half.
      std::memset(run.low, 0x80, sizeof run.low);
      std::memset(run.high, 0x80, sizeof run.high);
      for (int i = 0; i < PickRun::kSamples; ++i) {
        const int offset = columns[x + std::size_t(i)] - run.first;
        if (offset < 16) run.low[i] = std::uint8_t(offset);
        else run.high[i] = std::uint8_t(offset - 16);
      }
    }
    runs.push_back(run);
  }
}

// Copies rows of `width` samples, or picks `columns` of each row when given (with their runs).
void CopyPlane(const std::uint8_t* src, int srcStride, const int* rows, int height,
               const int* columns, const PickRun* runs, int width, std::uint8_t* out) {
  for (int y = 0; y < height; ++y, out += width) {
    const std::uint8_t* row = src + std::ptrdiff_t(rows ? rows[y] : y) * srcStride;
    if (!columns) {
      std::memcpy(out, row, std::size_t(width));
      continue;
    }
#ifdef CORVANE_PICK_SHUFFLES
    if (CanShuffle()) {
      const std::uint8_t* next =
          y + 1 < height ? src + std::ptrdiff_t(rows[y + 1]) * srcStride : row;
      PickShuffled(row, next, columns, runs, width, out);
      continue;
    }
#endif
    (void)runs;
    PickScalar(row, columns, width, out);
  }
}

}  // namespace

void WritePictureHeader(char* h, std::uint32_t control, std::uint32_t seq, std::uint32_t layout,
                        int width, int height, int stride, int drawWidth, int drawHeight,
                        std::size_t payload) {
  std::memcpy(h, "CVP1", 4);
  const std::uint32_t fields[] = {control,
                                  seq,
                                  layout,
                                  static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height),
                                  static_cast<std::uint32_t>(stride),
                                  static_cast<std::uint32_t>(drawWidth),
                                  static_cast<std::uint32_t>(drawHeight),
                                  static_cast<std::uint32_t>(payload)};
  for (std::size_t i = 0; i < std::size(fields); ++i) PutLittleEndian32(h + 4 + 4 * i, fields[i]);
}

PictureMessageBuilder::~PictureMessageBuilder() {
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

bool PictureMessageBuilder::Valid(const platform::PackedPicture& p) {
  if (p.layout == platform::PICTURE_I420) return PlanarPictureValid(p);
  return p.data && p.width > 0 && p.height > 0 && p.stride > 0 && p.bytes <= kMaxPictureBytes &&
         p.bytes >= static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.height);
}

void PictureMessageBuilder::Fill(const platform::PackedPicture& p, std::uint32_t control,
                                 std::uint32_t seq, std::string& message) {
  if (p.layout == platform::PICTURE_I420) return FillPlanar(p, control, seq, message);
  // A picture larger than its draw size in both directions goes to the page already at the
  // draw size: the page would pick the same nearest pixels, and the socket and the page carry
  // a fraction of the bytes (a 1080-line picture shown at 480 lines: a sixth).
  const ScaledSize scaled = ScaledForPage(p);
  const bool isScaled = scaled.stride != 0;
  const std::size_t payload =
      isScaled ? std::size_t(scaled.stride) * std::size_t(scaled.height) : p.bytes;
  message.resize(kPictureHeaderBytes + payload);
  WritePictureHeader(message.data(), control, seq, p.layout, isScaled ? scaled.width : p.width,
              isScaled ? scaled.height : p.height, isScaled ? scaled.stride : p.stride,
              p.drawWidth, p.drawHeight, payload);
  auto* out = reinterpret_cast<std::uint8_t*>(message.data() + kPictureHeaderBytes);
  if (isScaled) ScaleNearest(p, scaled, out);
  else std::memcpy(out, p.data, p.bytes);
}

// The picture as Fill sends it, then its pixels turned into RGBA in place of its own bytes.
void PictureMessageBuilder::FillRgba(const platform::PackedPicture& p, std::uint32_t control,
                                     std::uint32_t seq, std::string& message) {
  const std::uint32_t layout = p.layout;
  if (layout != platform::PICTURE_I420 && layout != platform::PICTURE_YUY2 &&
      layout != platform::PICTURE_BGRA32) {
    return Fill(p, control, seq, message);
  }
  Fill(p, control, seq, scratch_);
  const auto field = [this](int index) {
    std::uint32_t v = 0;
    std::memcpy(&v, scratch_.data() + 4 + 4 * index, 4);
    return int(v);
  };
  const int width = field(3), height = field(4), stride = field(5);
  const std::size_t payload = std::size_t(width) * std::size_t(height) * 4;
  message.resize(kPictureHeaderBytes + payload);
  WritePictureHeader(message.data(), control, seq, kPictureRgba, width, height, width * 4, p.drawWidth,
              p.drawHeight, payload);
  const auto* in = reinterpret_cast<const std::uint8_t*>(scratch_.data() + kPictureHeaderBytes);
  auto* out = reinterpret_cast<std::uint8_t*>(message.data() + kPictureHeaderBytes);
  // libyuv names layouts by their 32-bit words: its ABGR is R, G, B, A in memory, its ARGB
  // is B, G, R, A.
  if (layout == platform::PICTURE_I420) {
    const int cw = Half(width), ch = Half(height);
    const std::uint8_t* u = in + std::size_t(stride) * std::size_t(height);
    libyuv::I420ToABGR(in, stride, u, cw, u + std::size_t(cw) * std::size_t(ch), cw, out,
                       width * 4, width, height);
  } else if (layout == platform::PICTURE_YUY2) {
    libyuv::YUY2ToARGB(in, stride, out, width * 4, width, height);
    libyuv::ARGBToABGR(out, width * 4, out, width * 4, width, height);
  } else {
    libyuv::ARGBToABGR(in, stride, out, width * 4, width, height);
    // The decoder's BGRA leaves the fourth byte 0; a canvas would take that as transparent.
    for (std::size_t at = 3; at < payload; at += 4) out[at] = 0xFF;
  }
}

namespace {

// Limited-range samples (BT.601: luma 16-235, chroma 16-240 about 128) to full range, in place.
void ExpandToFullRange(std::uint8_t* planes, std::size_t lumaBytes, std::size_t chromaBytes) {
  static const auto tables = [] {
    std::array<std::array<std::uint8_t, 256>, 2> t{};
    for (int v = 0; v < 256; ++v) {
      const int luma = ((v - 16) * 255 * 2 + 219) / (219 * 2);
      const int chroma = 128 + ((v - 128) * 255 * 2 + (v >= 128 ? 224 : -224)) / (224 * 2);
      t[0][std::size_t(v)] = std::uint8_t(std::clamp(luma, 0, 255));
      t[1][std::size_t(v)] = std::uint8_t(std::clamp(chroma, 0, 255));
    }
    return t;
  }();
  for (std::size_t k = 0; k < lumaBytes; ++k) planes[k] = tables[0][planes[k]];
  std::uint8_t* chroma = planes + lumaBytes;
  for (std::size_t k = 0; k < chromaBytes; ++k) chroma[k] = tables[1][chroma[k]];
}

}  // namespace

// The picture as Fill sends it (at the draw size when smaller), then compressed by TurboJPEG
// straight from its planes (I420) or pixels (BGRA) into the message after the header.
bool PictureMessageBuilder::FillJpeg(const platform::PackedPicture& p, std::uint32_t control,
                                     std::uint32_t seq, std::string& message) {
  const std::uint32_t layout = p.layout;
  if (layout != platform::PICTURE_I420 && layout != platform::PICTURE_BGRA32) {
    FillRgba(p, control, seq, message);
    return false;
  }
  if (!jpeg_) jpeg_ = tjInitCompress();
  if (!jpeg_) {
    FillRgba(p, control, seq, message);
    return false;
  }
  Fill(p, control, seq, scratch_);
  const auto field = [this](int index) {
    std::uint32_t v = 0;
    std::memcpy(&v, scratch_.data() + 4 + 4 * index, 4);
    return int(v);
  };
  const int width = field(3), height = field(4), stride = field(5);
  const auto* in = reinterpret_cast<const std::uint8_t*>(scratch_.data() + kPictureHeaderBytes);
  const bool planar = layout == platform::PICTURE_I420;
  const int subsampling = TJSAMP_420;
  const unsigned long room = tjBufSize(width, height, subsampling);
  if (room == static_cast<unsigned long>(-1)) {
    FillRgba(p, control, seq, message);
    return false;
  }
  message.resize(kPictureHeaderBytes + room);
  auto* out = reinterpret_cast<unsigned char*>(message.data() + kPictureHeaderBytes);
  unsigned long bytes = room;
  // NOREALLOC: the encoder writes into the message's own bytes and never past `room`.
  const int flags = TJFLAG_NOREALLOC | TJFLAG_FASTDCT;
  int rc;
  if (planar) {
    const int cw = Half(width), ch = Half(height);
    // The decoder's planes are limited range (luma 16-235, chroma 16-240); a JPEG's are full
    // range, as its decoder reads them: stretched first, else white shows grey.
    ExpandToFullRange(reinterpret_cast<std::uint8_t*>(scratch_.data() + kPictureHeaderBytes),
                      std::size_t(stride) * std::size_t(height),
                      2 * std::size_t(cw) * std::size_t(ch));
    const unsigned char* planes[3] = {in, in + std::size_t(stride) * std::size_t(height),
                                      in + std::size_t(stride) * std::size_t(height) +
                                          std::size_t(cw) * std::size_t(ch)};
    const int strides[3] = {stride, cw, cw};
    rc = tjCompressFromYUVPlanes(static_cast<tjhandle>(jpeg_), planes, width, strides, height,
                                 subsampling, &out, &bytes, kPageJpegQuality, flags);
  } else {
    rc = tjCompress2(static_cast<tjhandle>(jpeg_), in, width, stride, height, TJPF_BGRX, &out,
                     &bytes, subsampling, kPageJpegQuality, flags);
  }
  if (rc != 0 || bytes > room) {
    FillRgba(p, control, seq, message);
    return false;
  }
  message.resize(kPictureHeaderBytes + bytes);
  WritePictureHeader(message.data(), control, seq, kPictureJpeg, width, height, 0, p.drawWidth,
                     p.drawHeight, bytes);
  return true;
}

namespace {

bool PlanarScaled(const platform::PackedPicture& p) {
  return p.drawWidth > 0 && p.drawHeight > 0 && p.drawWidth < p.width && p.drawHeight < p.height;
}

// Rows of `width` bytes: one piece when they follow each other, else a piece per row.
void AddRows(const std::uint8_t* plane, int stride, int width, int height,
             std::vector<std::string_view>& pieces) {
  const auto* bytes = reinterpret_cast<const char*>(plane);
  if (stride == width) {
    pieces.emplace_back(bytes, std::size_t(width) * std::size_t(height));
    return;
  }
  for (int y = 0; y < height; ++y) {
    pieces.emplace_back(bytes + std::ptrdiff_t(y) * stride, std::size_t(width));
  }
}

}  // namespace

bool PictureMessageBuilder::Pieces(const platform::PackedPicture& p, std::uint32_t control,
                                   std::uint32_t seq,
                                   std::array<char, kPictureHeaderBytes>& header,
                                   std::vector<std::string_view>& pieces) {
  pieces.clear();
  if (p.layout == platform::PICTURE_I420) {
    if (PlanarScaled(p)) return false;
    WritePictureHeader(header.data(), control, seq, p.layout, p.width, p.height, p.width, p.drawWidth,
                p.drawHeight, PlanarBytes(p.width, p.height));
    pieces.emplace_back(header.data(), header.size());
    AddRows(p.data, p.stride, p.width, p.height, pieces);
    for (const std::uint8_t* plane : p.chroma) {
      AddRows(plane, p.chromaStride, Half(p.width), Half(p.height), pieces);
    }
    return true;
  }
  if (ScaledForPage(p).stride != 0) return false;
  WritePictureHeader(header.data(), control, seq, p.layout, p.width, p.height, p.stride, p.drawWidth,
              p.drawHeight, p.bytes);
  pieces.emplace_back(header.data(), header.size());
  pieces.emplace_back(reinterpret_cast<const char*>(p.data), p.bytes);
  return true;
}

// The decoder's planes straight into the message: whole when shown at their size or larger,
// else at the draw size by nearest pixels (luma x = dx * width / drawWidth, likewise y; the
// chroma sample of each 2 x 2 block from the source block of its first pixel), so a 1080-line
// picture shown at 480 lines costs the socket and the page a fifth of its bytes.
void PictureMessageBuilder::FillPlanar(const platform::PackedPicture& p, std::uint32_t control,
                                       std::uint32_t seq, std::string& bytes) {
  const bool scaled = PlanarScaled(p);
  const int w = scaled ? p.drawWidth : p.width, h = scaled ? p.drawHeight : p.height;
  const int cw = Half(w), ch = Half(h);
  const std::size_t payload = PlanarBytes(w, h);
  bytes.resize(kPictureHeaderBytes + payload);
  WritePictureHeader(bytes.data(), control, seq, platform::PICTURE_I420, w, h, w, p.drawWidth,
              p.drawHeight, payload);
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.data() + kPictureHeaderBytes);
  const int *rows = nullptr, *columns = nullptr, *chromaRows = nullptr, *chromaColumns = nullptr;
  if (scaled) {
    // The picks depend on the sizes only: worked out again when they change, kept otherwise.
    if (pickFor_ != std::array<int, 4>{p.width, p.height, w, h}) {
      pickFor_ = {p.width, p.height, w, h};
      const auto pick = [](std::vector<int>& to, int count, int from, int shown, int step) {
        to.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
          to[std::size_t(i)] = int(std::int64_t(i) * step * from / shown) / step;
      };
      pick(pickRows_, h, p.height, h, 1);
      pick(pickColumns_, w, p.width, w, 1);
      pick(pickChromaRows_, ch, p.height, h, 2);
      pick(pickChromaColumns_, cw, p.width, w, 2);
      PlanRuns(pickColumns_, p.width, pickRuns_);
      PlanRuns(pickChromaColumns_, Half(p.width), pickChromaRuns_);
    }
    rows = pickRows_.data();
    columns = pickColumns_.data();
    chromaRows = pickChromaRows_.data();
    chromaColumns = pickChromaColumns_.data();
  }
  CopyPlane(p.data, p.stride, rows, h, columns, pickRuns_.data(), w, out);
  out += std::size_t(w) * std::size_t(h);
  for (const std::uint8_t* plane : p.chroma) {
    CopyPlane(plane, p.chromaStride, chromaRows, ch, chromaColumns, pickChromaRuns_.data(), cw,
              out);
    out += std::size_t(cw) * std::size_t(ch);
  }
}

}  // namespace corvane::host
