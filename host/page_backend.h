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
//   {"op":"release"}                            the live view ended
// Pictures go as binary messages (picture_message.h). At most one is in flight until the page
// acknowledges it; a newer picture replaces one that is waiting, so a slow page drops pictures
// instead of building latency. A picture that finds nothing in flight is written at once by the
// presenting thread from the decoder's planes, with no copy into a message first (the socket
// permitting; else it waits as a copy).
//
// Picture latency: from the arrival of the picture's unit at the stream receiver to the page's
// acknowledgement, which the page sends right after drawing it; both ends on the host's steady
// clock, so the page needs no clock of its own. The first picture after the decode loop starts
// is timed the same way.
#pragma once

#include "hosted_control.h"
#include "json_writer.h"
#include "picture_message.h"

#include "platform/window_backend.h"

#include <array>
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
  void ReleasePictures() override;
  void PicturesStarting() override;

  // UI thread: true when id is an enabled item of the menu shown last; one choice per menu.
  bool TakeMenuCommand(std::uint32_t id);
  // Any thread.
  void PictureAcknowledged(std::uint32_t seq) override;
  // Any thread: {"presented":n,"sent":n,"replaced":n,"acknowledged":n,"firstSentMs":x|null,
  // "firstDrawnMs":x|null,"latencyMs":[[ms,count],...]}, counted since the control was made;
  // latencies in whole milliseconds (the last bucket holds everything longer).
  void WritePictureStats(JsonWriter& w);

 private:
  void SendPictureLocked();
  std::shared_ptr<std::string>* FillTarget();
  void Sent();

  const std::uint32_t control_;
  const std::shared_ptr<PageOutbox> outbox_;
  const platform::SIZE size_;
  // UI thread only:
  platform::HWND window_ = nullptr;
  bool paintPosted_ = false;
  std::set<std::uint32_t> menuCommands_;

  std::mutex pictureMutex_;
  // Two buffers that take turns: one may be in flight (held by the socket too), the other is
  // filled; a buffer is refilled only when nobody else holds it. GUARDED_BY(pictureMutex_)
  std::shared_ptr<std::string> buffers_[2];
  std::shared_ptr<std::string> waiting_;  // filled, not yet sent; GUARDED_BY(pictureMutex_)
  std::uint32_t waitingSeq_ = 0;          // GUARDED_BY(pictureMutex_)
  bool inFlight_ = false;                 // GUARDED_BY(pictureMutex_)
  std::uint32_t inFlightSeq_ = 0;         // GUARDED_BY(pictureMutex_)
  std::uint32_t nextSeq_ = 1;             // GUARDED_BY(pictureMutex_)
  PictureMessageBuilder messages_;        // GUARDED_BY(pictureMutex_)
  // A picture sent at once: its header and pieces; GUARDED_BY(pictureMutex_)
  std::array<char, kPictureHeaderBytes> header_{};
  std::vector<std::string_view> pieces_;

  // Measurements; GUARDED_BY(pictureMutex_). Fixed storage: nothing is allocated per picture.
  static constexpr std::size_t kLatencyBuckets = 2001;  // 0..1999 ms, then 2000 ms and more
  std::int64_t waitingArrivalNs_ = 0;
  std::int64_t inFlightArrivalNs_ = 0;
  std::int64_t startedNs_ = 0;       // the decode loop started; 0 before
  std::int64_t firstSentNs_ = 0;     // after startedNs_
  std::int64_t firstDrawnNs_ = 0;
  std::uint64_t presented_ = 0, sent_ = 0, replaced_ = 0, acknowledged_ = 0;
  std::array<std::uint32_t, kLatencyBuckets> latency_{};
};

}  // namespace corvane::host
