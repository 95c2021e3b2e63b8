#include "platform/recording_backend.h"

#include "platform/messages.h"

namespace platform {
namespace {

class RecordingContext : public PaintContext {
 public:
  explicit RecordingContext(std::vector<PaintOp>& ops) : ops_(ops) {}
  void FillRect(const RECT& rect, COLORREF colour) override {
    PaintOp op;
    op.kind = PaintOp::Fill;
    op.rect = rect;
    op.colour = colour;
    ops_.push_back(op);
  }
  void TextOut(int x, int y, std::string_view text, COLORREF colour, bool transparent) override {
    PaintOp op;
    op.kind = PaintOp::Text;
    op.x = x;
    op.y = y;
    op.text = std::string(text);
    op.colour = colour;
    op.transparent = transparent;
    ops_.push_back(op);
  }

 private:
  std::vector<PaintOp>& ops_;
};

}  // namespace

void RecordingWindowBackend::Attached(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

void RecordingWindowBackend::Detached(HWND window) {
  std::lock_guard lock(mutex_);
  if (window_ == window) window_ = nullptr;
  captured_ = false;
}

void RecordingWindowBackend::Invalidate(bool erase) {
  std::lock_guard lock(mutex_);
  ++invalidations_;
  if (erase) ++erasing_;
}

void RecordingWindowBackend::Paint(const std::function<void(PaintContext&, const RECT&)>& draw) {
  std::vector<PaintOp> ops;
  RECT bounds;
  {
    std::lock_guard lock(mutex_);
    bounds = RECT{0, 0, size_.cx, size_.cy};
  }
  RecordingContext dc(ops);
  draw(dc, bounds);  // without the lock: the control may ask for the client size meanwhile
  std::lock_guard lock(mutex_);
  paints_.push_back(std::move(ops));
}

SIZE RecordingWindowBackend::ClientSize() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void RecordingWindowBackend::SetCapture() {
  std::lock_guard lock(mutex_);
  captured_ = true;
  ++captureCount_;
}

void RecordingWindowBackend::ReleaseCapture() {
  std::lock_guard lock(mutex_);
  captured_ = false;
}

void RecordingWindowBackend::TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items,
                                            POINT at) {
  std::lock_guard lock(mutex_);
  menus_.push_back(ShownMenu{owner, items, at});
}

void RecordingWindowBackend::ShowDialog(HWND, const DialogDescription& dialog) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(dialog);
}

bool RecordingWindowBackend::PresentPicture(const PackedPicture&) {
  std::lock_guard lock(mutex_);
  ++pictures_;
  return true;
}

void RecordingWindowBackend::ReleasePictures() {}

HWND RecordingWindowBackend::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}
int RecordingWindowBackend::invalidations() const {
  std::lock_guard lock(mutex_);
  return invalidations_;
}
int RecordingWindowBackend::erasingInvalidations() const {
  std::lock_guard lock(mutex_);
  return erasing_;
}
std::vector<std::vector<PaintOp>> RecordingWindowBackend::paints() const {
  std::lock_guard lock(mutex_);
  return paints_;
}
std::vector<PaintOp> RecordingWindowBackend::LastPaint() const {
  std::lock_guard lock(mutex_);
  return paints_.empty() ? std::vector<PaintOp>{} : paints_.back();
}
bool RecordingWindowBackend::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}
int RecordingWindowBackend::captureCount() const {
  std::lock_guard lock(mutex_);
  return captureCount_;
}
std::vector<ShownMenu> RecordingWindowBackend::menus() const {
  std::lock_guard lock(mutex_);
  return menus_;
}
std::vector<DialogDescription> RecordingWindowBackend::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}
int RecordingWindowBackend::picturesPresented() const {
  std::lock_guard lock(mutex_);
  return pictures_;
}
void RecordingWindowBackend::SetClientSize(SIZE size) {
  std::lock_guard lock(mutex_);
  size_ = size;
}

bool RecordingWindowBackend::ChooseMenuCommand(UINT id) {
  HWND owner = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (menus_.empty()) return false;
    owner = menus_.back().owner;
  }
  return PostMessage(owner, WM_COMMAND, id, 0) != 0;
}

}  // namespace platform
