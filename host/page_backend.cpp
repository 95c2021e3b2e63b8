/*
 * Turns a hosted control's window operations into JSON text messages for the page. Each message is
 * opened by Begin with the op name and control number, then sent whole through the shared outbox.
 * Painting runs the control's draw callback against JsonPaintContext, which appends one entry per
 * fill or text call to the paint message's "ops" array. Invalidate posts at most one WM_PAINT
 * until Paint runs, and only once Attached has given it a window. A popup menu records the ids of
 * its enabled leaf items so that TakeMenuCommand accepts one of them once; picture calls are
 * passed on to the PictureSender.
 */
#include "page_backend.h"

#include "json_writer.h"

#include "platform/messages.h"

#include <cstring>
#include <utility>

namespace corvane::host {
namespace {

// Each channel becomes two lowercase hex digits, high nibble first: a channel of 200 (0xC8) gives
// "c8", so pure red is written "#ff0000".
std::string Colour(platform::COLORREF c) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "#";
  for (unsigned v : {platform::GetRValue(c), platform::GetGValue(c), platform::GetBValue(c)}) {
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

// Writes into a writer that must already be inside an array; each call adds one complete object,
// so the draw callback may call them in any order and any number of times.
class JsonPaintContext : public platform::PaintContext {
 public:
  explicit JsonPaintContext(JsonWriter& w) : w_(w) {}
  void FillRect(const platform::RECT& r, platform::COLORREF colour) override {
    // The rectangle goes out as [left, top, right, bottom], continued on the next statement.
    w_.BeginObject().Key("fill").BeginArray().Integer(r.left).Integer(r.top).Integer(r.right);
    w_.Integer(r.bottom).EndArray().Key("color").String(Colour(colour)).EndObject();
  }
  void TextOut(int x, int y, std::string_view text, platform::COLORREF colour,
               bool transparent) override {
    w_.BeginObject().Key("text").String(text).Key("x").Integer(x).Key("y").Integer(y);
    w_.Key("color").String(Colour(colour)).Key("transparent").Bool(transparent).EndObject();
  }

 private:
  JsonWriter& w_;
};

// The returned writer still has its object open; every caller adds its own members and closes it
// with EndObject before Take.
JsonWriter Begin(std::string_view op, std::uint32_t control) {
  JsonWriter w;
  w.BeginObject().Key("op").String(op).Key("ctl").Integer(control);
  return w;
}

// Submenus recurse into a nested "items" array. Only enabled items without a submenu go into
// `enabled`, so a submenu header or a disabled item is never accepted as a command. Separators
// carry only their flag and no id.
void WriteItems(JsonWriter& w, const std::vector<platform::MenuItem>& items,
                std::set<std::uint32_t>& enabled) {
  w.BeginArray();
  for (const auto& item : items) {
    w.BeginObject();
    if (item.separator) {
      w.Key("separator").Bool(true).EndObject();
      continue;
    }
    w.Key("id").Integer(item.id).Key("label").String(item.label);
    w.Key("enabled").Bool(item.enabled).Key("checked").Bool(item.checked);
    if (!item.submenu.empty()) {
      w.Key("items");
      WriteItems(w, item.submenu, enabled);
    } else if (item.enabled) {
      enabled.insert(item.id);
    }
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

PageBackend::PageBackend(std::uint32_t control, std::shared_ptr<PageOutbox> outbox,
                         platform::SIZE size)
    : control_(control), outbox_(outbox), size_(size), pictures_(control, std::move(outbox)) {}

void PageBackend::Attached(platform::HWND window) { window_ = window; }

void PageBackend::Detached(platform::HWND window) {
  if (window_ == window) window_ = nullptr;
}

void PageBackend::Resize(platform::SIZE size) {
  // An unchanged size is neither stored nor repainted; a new one is what the next Paint reports
  // and draws into.
  if (size.cx == size_.cx && size.cy == size_.cy) return;
  size_ = size;
  Invalidate(true);
}

void PageBackend::Invalidate(bool) {
  // Many invalidations before the next paint make one paint, as a window's update region does.
  if (paintPosted_ || !window_) return;
  // If the post fails, paintPosted_ stays false, so the next Invalidate tries again.
  paintPosted_ = platform::PostMessage(window_, platform::WM_PAINT, 0, 0) != 0;
}

void PageBackend::Paint(
    const std::function<void(platform::PaintContext&, const platform::RECT&)>& draw) {
  // Cleared before drawing, so an invalidation made during the draw posts a fresh paint.
  paintPosted_ = false;
  JsonWriter w = Begin("paint", control_);
  w.Key("width").Integer(size_.cx).Key("height").Integer(size_.cy).Key("ops").BeginArray();
  JsonPaintContext context(w);
  // The draw rectangle is the whole client area from the origin, e.g. {0, 0, 640, 480} for a
  // 640x480 canvas.
  draw(context, platform::RECT{0, 0, size_.cx, size_.cy});
  outbox_->SendText(w.EndArray().EndObject().Take());
}

void PageBackend::SetCapture() {
  outbox_->SendText(Begin("capture", control_).Key("on").Bool(true).EndObject().Take());
}

void PageBackend::ReleaseCapture() {
  outbox_->SendText(Begin("capture", control_).Key("on").Bool(false).EndObject().Take());
}

void PageBackend::TrackPopupMenu(platform::HWND, const std::vector<platform::MenuItem>& items,
                                 platform::POINT at) {
  // Only the latest menu's commands count; ids of an earlier menu are dropped even if none was
  // chosen.
  menuCommands_.clear();
  JsonWriter w = Begin("menu", control_);
  w.Key("x").Integer(at.x).Key("y").Integer(at.y).Key("items");
  WriteItems(w, items, menuCommands_);
  outbox_->SendText(w.EndObject().Take());
}

bool PageBackend::TakeMenuCommand(std::uint32_t id) {
  if (menuCommands_.count(id) == 0) return false;
  // Clearing on a match allows one choice per menu: the same id a second time returns false.
  menuCommands_.clear();
  return true;
}

void PageBackend::ShowDialog(platform::HWND, const platform::DialogDescription& dialog) {
  JsonWriter w = Begin("dialog", control_);
  w.Key("kind").String(dialog.kind).Key("caption").String(dialog.caption).Key("lines").BeginArray();
  for (const auto& line : dialog.lines) w.String(line);
  w.EndArray().Key("ok").String(dialog.okLabel);
  w.Key("width").Integer(dialog.width).Key("height").Integer(dialog.height);
  outbox_->SendText(w.EndObject().Take());
}

bool PageBackend::PresentPicture(const platform::PackedPicture& p) {
  return pictures_.PresentPicture(p);
}

bool PageBackend::PresentUnit(const platform::CompressedUnit& unit) {
  return pictures_.PresentUnit(unit);
}

// Any thread (the control's when the cells change, the decode worker at a new picture size).
void PageBackend::ShowMotionCells(const platform::MotionOverlay& overlay) {
  JsonWriter w = Begin("cells", control_);
  w.Key("shown").Bool(overlay.shown).Key("width").Integer(overlay.width);
  w.Key("height").Integer(overlay.height).Key("yuv").Bool(overlay.yuv).Key("rects").BeginArray();
  // Rects are flat, five integers per cell (x, y, w, h, mark), so cell k covers indexes 5k to
  // 5k+4. A null rects pointer sends an empty array whatever the count.
  for (std::size_t k = 0; overlay.rects && k < overlay.count; ++k) {
    w.BeginArray();
    for (int v = 0; v < 5; ++v) w.Integer(overlay.rects[5 * k + v]);
    w.EndArray();
  }
  outbox_->SendText(w.EndArray().EndObject().Take());
}

void PageBackend::PictureAcknowledged(std::uint32_t seq) { pictures_.Acknowledged(seq); }

void PageBackend::PicturesStarting() { pictures_.Starting(); }

void PageBackend::ReleasePictures() {
  // The picture sender is released before the page is told "release".
  pictures_.Release();
  outbox_->SendText(Begin("release", control_).EndObject().Take());
}

}  // namespace corvane::host
