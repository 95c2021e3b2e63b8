// The window backend of a control hosted for a page: painting, capture, menus and dialogs
// become JSON messages to the page, pictures become binary messages.
//
// Usage (host side, UI thread):
//   auto backend = std::make_unique<PageBackend>(ctl, outbox, SIZE{640, 480});
//   ole->DoVerb(OLEIVERB_INPLACEACTIVATE, site, backend.get(), &window);
//   ...
//   if (backend->TakeMenuCommand(id)) PostMessage(window, WM_COMMAND, id, 0);
//   backend->PictureAcknowledged(seq);          // the page drew picture seq
//   backend->WritePictureStats(writer);         // counts and latencies so far (a JSON object)
//   ole->Close(...); backend.reset();           // only after Close has returned
//
// Messages to the page (all carry "ctl"):
//   {"op":"paint","ops":[{"fill":[l,t,r,b],"color":"#000000"},
//                        {"text":"Connecting...","x":10,"y":10,"color":"#00ff00"}]}
//   {"op":"capture","on":true}
//   {"op":"menu","x":..,"y":..,"items":[{"id":32769,"label":"Play","enabled":true,
//                                        "checked":false,"items":[...]} | {"separator":true}]}
//   {"op":"dialog","kind":"about","caption":..,"lines":[..],"ok":"OK","width":..,"height":..}
//   {"op":"cells","shown":true,"width":704,"height":480,"yuv":true,
//    "rects":[[x,y,w,h,mark],...]}              the motion-cell overlay, in picture pixels
//   {"op":"release"}                            the live view ended
// What the live view shows goes through the control's PictureSender (picture_sender.h):
// pictures, or the compressed units where the page decodes them itself.
#pragma once

#include "hosted_control.h"
#include "json_writer.h"
#include "picture_sender.h"

#include "platform/window_backend.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {


class PageBackend : public platform::WindowBackend, public PictureAcks {
 public:
  PageBackend(std::uint32_t control, std::shared_ptr<PageOutbox> outbox, platform::SIZE size);

  void Attached(platform::HWND window) override;
  void Detached(platform::HWND window) override;
  void Invalidate(bool erase) override;
  void Paint(const std::function<void(platform::PaintContext&, const platform::RECT&)>& draw) override;
  platform::SIZE ClientSize() const override { return size_; }
  void SetCapture() override;
  void ReleaseCapture() override;
  void TrackPopupMenu(platform::HWND owner, const std::vector<platform::MenuItem>& items,
                      platform::POINT at) override;
  void ShowDialog(platform::HWND owner, const platform::DialogDescription& dialog) override;

  int DisplayDepth() const override { return 32; }
  bool PresentPicture(const platform::PackedPicture& picture) override;
  bool TakesPlanarPictures() const override { return true; }
  bool TakesUnits(std::uint32_t codec) const override { return pictures_.TakesUnits(codec); }
  bool PresentUnit(const platform::CompressedUnit& unit) override;
  bool DrawsMotionCells() const override { return true; }
  void ShowMotionCells(const platform::MotionOverlay& overlay) override;
  void ReleasePictures() override;
  void PicturesStarting() override;

  // UI thread: the window's client size changes (the page laid the canvas out anew); a new
  // size is painted again, as a window is after WM_SIZE.
  void Resize(platform::SIZE size);
  // UI thread: true when id is an enabled item of the menu shown last; one choice per menu.
  bool TakeMenuCommand(std::uint32_t id);
  // Any thread.
  void PictureAcknowledged(std::uint32_t seq) override;
  void UnitsAccepted(unsigned codecs) override { pictures_.AcceptUnits(codecs); }
  void PicturesAsRgba(bool on) override { pictures_.PicturesAsRgba(on); }
  // Any thread: the live view's counts and latencies (PictureSender::WriteStats).
  void WritePictureStats(JsonWriter& w) { pictures_.WriteStats(w); }
  // The clock of the answer time-out (steady nanoseconds); tests set their own before use.
  void SetAnswerClock(std::function<std::int64_t()> clock) {
    pictures_.SetAnswerClock(std::move(clock));
  }

 private:
  const std::uint32_t control_;
  const std::shared_ptr<PageOutbox> outbox_;
  platform::SIZE size_;  // UI thread
  // UI thread only:
  platform::HWND window_ = nullptr;
  bool paintPosted_ = false;
  std::set<std::uint32_t> menuCommands_;

  PictureSender pictures_;
};

}  // namespace corvane::host
