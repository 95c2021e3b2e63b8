#include "media/jpeg_encoder.h"

#include <turbojpeg.h>

#include <new>

namespace media {
namespace {

// Frees the TurboJPEG instance on every path.
struct CompressorHandle {
  tjhandle handle = tjInitCompress();
  ~CompressorHandle() {
    if (handle) tjDestroy(handle);
  }
};

}  // namespace

int EncodeJpeg(const std::uint8_t* pixels, int width, int height,
               std::unique_ptr<std::uint8_t[]>& outData, std::size_t& outSize) {
  outData.reset();
  outSize = 0;
  if (!pixels || width <= 0 || height <= 0 || width > kMaxJpegSide || height > kMaxJpegSide)
    return 0;

  CompressorHandle compressor;
  if (!compressor.handle) return 0;

  // With NOREALLOC the library takes the buffer to be as large as its worst case (tjBufSize,
  // about 4 bytes per pixel for 4:2:2) whatever size it is told, so a buffer of only
  // width * height * 3 bytes could be written past. The buffer gets the worst-case size; a
  // stream longer than width * height * 3 bytes is still refused.
  const std::size_t limit = std::size_t(width) * std::size_t(height) * 3;
  const unsigned long worstCase = tjBufSize(width, height, TJSAMP_422);
  if (worstCase == static_cast<unsigned long>(-1) || worstCase < limit) return 0;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[worstCase]);
  if (!buffer) return 0;

  unsigned char* out = buffer.get();
  unsigned long size = worstCase;
  const int rc = tjCompress2(compressor.handle, pixels, width, width * 3, height, TJPF_BGR, &out,
                             &size, TJSAMP_422, kJpegQuality, TJFLAG_NOREALLOC);
  if (rc != 0 || out != buffer.get() || size == 0 || size > limit) return 0;

  outData = std::move(buffer);
  outSize = size;
  return 1;
}

}  // namespace media
