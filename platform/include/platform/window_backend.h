// What a window shows and how it talks to the user: painting, mouse capture, popup menus,
// dialogs and the picture surface of the live view. A window created with a backend
// (CreateWindowEx(className, userData, backend)) reaches it through GetWindowBackend(window).
//
// Two backends exist: the page one in corvane-host (every operation becomes a message to the
// page that owns the control) and RecordingWindowBackend (recording_backend.h) for tests.
//
// Usage by a control, on the thread that owns the window (the UI thread):
//
//   backend->Invalidate(true);                       // the page asks for a paint later
//   // ... the host then posts WM_PAINT to the window; its procedure draws:
//   backend->Paint([&](PaintContext& dc, const RECT& bounds) {
//     dc.FillRect(bounds, RGB(0, 0, 0));
//     dc.TextOut(10, 10, "Connecting...", RGB(0, 255, 0), true);
//   });
//   backend->TrackPopupMenu(window, items, point);   // returns at once; the choice arrives
//                                                    // later as WM_COMMAND (wParam = id)
//   backend->ShowDialog(window, about);              // returns at once; modal in the page
//
// Usage by the live view's worker thread (any thread; these calls are thread-safe):
//
//   int depth = backend->DisplayDepth();
//   backend->PresentPicture(picture);                // may drop the picture when busy
//
// Lifetime: the backend outlives its window and every live view of the control using it; the
// host destroys it only after the control's Close has returned.
#pragma once

#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Drawing operations of one paint pass. Coordinates are client pixels.
class PaintContext {
 public:
  virtual void FillRect(const RECT& rect, COLORREF colour) = 0;
  // transparentBackground: the text is drawn over what is there (no background box).
  virtual void TextOut(int x, int y, std::string_view textUtf8, COLORREF colour,
                       bool transparentBackground) = 0;

 protected:
  ~PaintContext() = default;
};

// One entry of a popup menu. A separator carries nothing else; an entry with a submenu is a
// popup (its id is 0 and it cannot be chosen itself).
struct MenuItem {
  UINT id = 0;
  std::string label;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  std::vector<MenuItem> submenu;

  static MenuItem Separator() {
    MenuItem m;
    m.separator = true;
    return m;
  }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A simple dialog: a caption, static lines and one OK button. kind names the dialog for the
// page and for tests ("about", "properties"); width and height are in dialog units (0: the page
// chooses).
struct DialogDescription {
  std::string kind;
  std::string caption;
  std::vector<std::string> lines;
  std::string okLabel = "OK";
  int width = 0;
  int height = 0;
  friend bool operator==(const DialogDescription&, const DialogDescription&) = default;
};

// Layout flags of a packed picture.
constexpr std::uint32_t PICTURE_YUY2 = 8;
constexpr std::uint32_t PICTURE_BGRA32 = 64;
constexpr std::uint32_t PICTURE_BGR24 = 512;
constexpr std::uint32_t PICTURE_RGB555 = 1024;
constexpr std::uint32_t PICTURE_RGB565 = 2048;
// Planar 4:2:0: `data` is the luma plane (rows of `stride` bytes), `chroma[0]` (U, Cb) and
// `chroma[1]` (V, Cr) hold a sample per 2 x 2 pixels, (width + 1) / 2 x (height + 1) / 2 of
// them, in rows of `chromaStride` bytes; `bytes` is not used.
constexpr std::uint32_t PICTURE_I420 = 1;

// A picture to show: rows of `stride` bytes, top row first. The bytes belong to the caller
// and are valid only during PresentPicture. It is scaled to drawWidth x drawHeight at the
// client origin.
struct PackedPicture {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  std::uint32_t layout = PICTURE_YUY2;
  const std::uint8_t* chroma[2] = {nullptr, nullptr};  // PICTURE_I420 only
  int chromaStride = 0;                                // PICTURE_I420 only
  int drawWidth = 0;
  int drawHeight = 0;
  // Steady clock (std::chrono::steady_clock, nanoseconds) when the unit that made the picture
  // reached the stream receiver; 0 when unknown. The page's latency is measured from it.
  std::int64_t arrivalNs = 0;
};

// The motion-cell overlay drawn over the live view by the page itself: the grid and the marks
// as rectangles of picture pixels (x, y, width, height, mark: 1 for a mark, 0 for grid), drawn
// in order over the picture scaled as the picture is. The rectangles are valid only during
// the call.
struct MotionOverlay {
  bool shown = false;
  int width = 0;   // the picture's size
  int height = 0;
  bool yuv = false;  // draw mode YUV (the colours of zeroed samples) or RGB
  const int* rects = nullptr;  // 5 values a rectangle
  std::size_t count = 0;
};

// Compressed units a page decodes itself: H.264 access units (played as a stream), JPEG
// pictures (each on its own).
constexpr std::uint32_t UNIT_H264 = 1;
constexpr std::uint32_t UNIT_JPEG = 2;

// An access unit to show, for a backend whose page decodes its format: the bytes as the session
// library delivered them (H.264: Annex B; JPEG: a whole JFIF picture), valid only during
// PresentUnit. data null: nothing
// new; the last picture stays, shown at this draw size.
struct CompressedUnit {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  std::uint32_t codec = UNIT_H264;
  bool key = false;
  bool follows = false;  // the unit before it was presented too (else start at a key frame)
  // Nothing to show: a unit from before the stream's first key frame, whose parameter sets (if
  // it carries any, as the first unit of a session does) let the page make its decoder ready;
  // with key set, the stream's first key frame as soon as it arrived, which the page may take
  // in unseen: it is shown when the same unit (key, same rtpTimestamp) comes to be shown, and
  // dropped when another unit comes first.
  bool prepare = false;
  std::uint32_t rtpTimestamp = 0;  // 90 kHz
  int width = 0;   // the stream's picture size
  int height = 0;
  int drawWidth = 0;
  int drawHeight = 0;
  std::int64_t arrivalNs = 0;  // as PackedPicture::arrivalNs
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // Called by CreateWindowEx / DestroyWindow on the owning thread, so that the backend knows
  // where to post the commands the user chooses.
  virtual void Attached(HWND window) { (void)window; }
  virtual void Detached(HWND window) { (void)window; }

  // --- UI thread only ---
  // Asks for a paint of the whole client area; erase: clear it first. Coalesced by the page.
  virtual void Invalidate(bool erase) = 0;
  // Runs one paint pass: calls draw with a context and the client bounds, then shows the result.
  virtual void Paint(const std::function<void(PaintContext&, const RECT& bounds)>& draw) = 0;
  virtual SIZE ClientSize() const = 0;
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  // Shows the items as a popup at a client point. Returns at once; a chosen item is posted to
  // owner as WM_COMMAND with wParam = its id, lParam = 0. A dismissed menu posts nothing.
  virtual void TrackPopupMenu(HWND owner, const std::vector<MenuItem>& items, POINT at) = 0;
  // Shows a dialog, modal in the page; returns at once (the UI thread keeps running).
  virtual void ShowDialog(HWND owner, const DialogDescription& dialog) = 0;

  // --- any thread (thread-safe) ---
  // Bits per pixel of the display the pictures go to.
  virtual int DisplayDepth() const { return 32; }
  // Shows a picture. Returns false when it was dropped (no page, or the previous picture is
  // still pending).
  virtual bool PresentPicture(const PackedPicture& picture) {
    (void)picture;
    return false;
  }
  // True when the backend takes PICTURE_I420 pictures: the decoder's planes as they are, with
  // no packed copy made first.
  virtual bool TakesPlanarPictures() const { return false; }
  // True when the page decodes units of `codec` (UNIT_H264, UNIT_JPEG) itself: the live view then presents
  // them with PresentUnit instead of pictures. May change while a stream plays.
  virtual bool TakesUnits(std::uint32_t codec) const {
    (void)codec;
    return false;
  }
  // Shows one unit. False when it was not sent (the page waits for a key frame, or is gone).
  virtual bool PresentUnit(const CompressedUnit& unit) {
    (void)unit;
    return false;
  }
  // True when the backend draws the motion-cell overlay over the pictures itself (they then
  // come without it); ShowMotionCells gives it each change.
  virtual bool DrawsMotionCells() const { return false; }
  virtual void ShowMotionCells(const MotionOverlay& overlay) { (void)overlay; }
  // The live view ended: the page forgets its picture surface.
  virtual void ReleasePictures() {}
  // The decode loop starts (the connection stands): the first picture's delay counts from here.
  virtual void PicturesStarting() {}
};

}  // namespace platform
