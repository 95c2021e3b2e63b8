// A window backend without a screen: it records every operation so that tests can check what a
// control drew, which menu it opened and which dialog it showed, and lets a test pick a menu
// command as a user would.
//
//   RecordingWindowBackend backend(SIZE{320, 240});
//   ole->DoVerb(OLEIVERB_INPLACEACTIVATE, site, &backend, &window);
//   ... PostMessage(window, WM_PAINT, 0, 0); pump ...
//   auto paint = backend.LastPaint();             // [FillRect ..., TextOut ...]
//   backend.ChooseMenuCommand(0x8002);            // posts WM_COMMAND to the menu's owner
#pragma once

#include "platform/window_backend.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PaintOp {
  enum Kind { Fill, Text } kind = Fill;
  RECT rect;                 // Fill
  int x = 0, y = 0;          // Text
  std::string text;          // Text
  COLORREF colour = 0;
  bool transparent = false;  // Text
  friend bool operator==(const PaintOp&, const PaintOp&) = default;
};

struct ShownMenu {
  HWND owner = nullptr;
  std::vector<MenuItem> items;
  POINT at;
};

class RecordingWindowBackend : public WindowBackend {
 public:
  explicit RecordingWindowBackend(SIZE clientSize = SIZE{320, 240}) : size_(clientSize) {}

  void Attached(HWND window) override;
  void Detached(HWND window) override;
  void Invalidate(bool erase) override;
  void Paint(const std::function<void(PaintContext&, const RECT&)>& draw) override;
  SIZE ClientSize() const override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items, POINT at) override;
  void ShowDialog(HWND owner, const DialogDescription& dialog) override;
  int DisplayDepth() const override { return 32; }
  bool PresentPicture(const PackedPicture& picture) override;
  void ReleasePictures() override;

  // What happened so far.
  HWND window() const;
  int invalidations() const;
  int erasingInvalidations() const;
  std::vector<std::vector<PaintOp>> paints() const;
  std::vector<PaintOp> LastPaint() const;
  bool captured() const;
  int captureCount() const;  // SetCapture calls
  std::vector<ShownMenu> menus() const;
  std::vector<DialogDescription> dialogs() const;
  int picturesPresented() const;
  void SetClientSize(SIZE size);

  // Posts WM_COMMAND (wParam = id) to the owner of the last menu, as a user's choice does.
  bool ChooseMenuCommand(UINT id);

 private:
  mutable std::mutex mutex_;
  HWND window_ = nullptr;
  SIZE size_;
  int invalidations_ = 0;
  int erasing_ = 0;
  std::vector<std::vector<PaintOp>> paints_;
  bool captured_ = false;
  int captureCount_ = 0;
  std::vector<ShownMenu> menus_;
  std::vector<DialogDescription> dialogs_;
  int pictures_ = 0;
};

}  // namespace platform
