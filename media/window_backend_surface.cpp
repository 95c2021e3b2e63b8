#include "media/window_backend_surface.h"

#include "media/colour_convert.h"
#include "platform/window_backend.h"

namespace media {

static_assert(platform::PICTURE_YUY2 == LAYOUT_YUY2 && platform::PICTURE_BGRA32 == LAYOUT_BGRA &&
              platform::PICTURE_BGR24 == LAYOUT_BGR && platform::PICTURE_RGB555 == LAYOUT_RGB555 &&
              platform::PICTURE_RGB565 == LAYOUT_RGB565);

int WindowBackendSurface::Depth() const { return backend_ ? backend_->DisplayDepth() : 32; }

bool WindowBackendSurface::ScalesByNearestPixels() const {
  return backend_ && backend_->ShowsNearestPixels();
}

bool WindowBackendSurface::Present(const SurfacePicture& picture) {
  if (!backend_) return false;
  platform::PackedPicture packed;
  packed.data = picture.bytes;
  packed.bytes = picture.size;
  packed.width = picture.width;
  packed.height = picture.height;
  packed.stride = picture.width * BytesPerPixel(picture.layout);
  packed.layout = picture.layout;
  packed.drawWidth = picture.drawWidth;
  packed.drawHeight = picture.drawHeight;
  packed.arrivalNs = picture.arrivalNs;
  return backend_->PresentPicture(packed);
}

}  // namespace media
