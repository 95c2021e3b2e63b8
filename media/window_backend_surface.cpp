#include "media/window_backend_surface.h"

#include "media/colour_convert.h"
#include "platform/window_backend.h"

namespace media {

static_assert(platform::PICTURE_YUY2 == LAYOUT_YUY2 && platform::PICTURE_BGRA32 == LAYOUT_BGRA &&
              platform::PICTURE_BGR24 == LAYOUT_BGR && platform::PICTURE_RGB555 == LAYOUT_RGB555 &&
              platform::PICTURE_RGB565 == LAYOUT_RGB565 && platform::PICTURE_I420 == LAYOUT_I420);

int WindowBackendSurface::Depth() const { return backend_ ? backend_->DisplayDepth() : 32; }

bool WindowBackendSurface::TakesPlanarPictures() const {
  return backend_ && backend_->TakesPlanarPictures();
}

bool WindowBackendSurface::Present(const SurfacePicture& picture) {
  if (!backend_) return false;
  platform::PackedPicture packed;
  packed.data = picture.bytes;
  packed.bytes = picture.size;
  packed.width = picture.width;
  packed.height = picture.height;
  packed.layout = picture.layout;
  if (picture.layout == LAYOUT_I420) {
    packed.stride = picture.stride;
    packed.chroma[0] = picture.chroma[0];
    packed.chroma[1] = picture.chroma[1];
    packed.chromaStride = picture.chromaStride;
  } else {
    packed.stride = picture.width * BytesPerPixel(picture.layout);
  }
  packed.drawWidth = picture.drawWidth;
  packed.drawHeight = picture.drawHeight;
  packed.arrivalNs = picture.arrivalNs;
  return backend_->PresentPicture(packed);
}

}  // namespace media
