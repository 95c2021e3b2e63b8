// The picture surface of a control window: pictures go to the window backend (the page through
// the host, or a recorder in tests), which scales them to the draw size at the client origin.
#pragma once

#include "media/picture_surface.h"

namespace platform {
class WindowBackend;
}

namespace media {

class WindowBackendSurface final : public PictureSurface {
 public:
  // backend may be null (a control without a window backend): nothing is shown.
  explicit WindowBackendSurface(platform::WindowBackend* backend) : backend_(backend) {}

  int Depth() const override;
  bool Present(const platform::PackedPicture& picture) override;
  bool TakesPlanarPictures() const override;
  bool TakesUnits(std::uint32_t codec) const override;
  bool DrawsMotionCells() const override;
  void ShowMotionCells(bool shown, int width, int height, bool yuv, const int* rects,
                       std::size_t count) override;
  bool PresentUnit(const UnitView& unit, int drawWidth, int drawHeight) override;

 private:
  platform::WindowBackend* const backend_;  // outlives every live view of its control
};

}  // namespace media
