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

  const std::size_t capacity = std::size_t(width) * std::size_t(height) * 3;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[capacity]);
  if (!buffer) return 0;

  unsigned char* out = buffer.get();
  unsigned long size = capacity;
  // NOREALLOC: the library writes into our buffer and fails instead of growing it.
  const int rc = tjCompress2(compressor.handle, pixels, width, width * 3, height, TJPF_BGR, &out,
                             &size, TJSAMP_422, kJpegQuality, TJFLAG_NOREALLOC);
  if (rc != 0 || out != buffer.get() || size == 0 || size > capacity) return 0;

  outData = std::move(buffer);
  outSize = size;
  return 1;
}

}  // namespace media
