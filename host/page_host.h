// The pages connected to the host and the hand-over of their messages to the UI thread.
//
// Usage (network threads):
//   PageHost pages(apartment, factory);
//   auto page = pages.OpenPage();
//   pages.Handle(page, message, [conn](std::string reply) { conn->Send(reply); });
//   pages.ClosePage(page);      // the socket went away: every control gets its Close sequence
//
// A page may have at most kMaxPendingPerPage messages waiting for the UI thread; past that it
// gets an error reply at once, so a page flooding calls delays nobody but itself.
#pragma once

#include "apartment.h"
#include "page.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvane::host {

class PageHost {
 public:
  static constexpr int kMaxPendingPerPage = 64;
  static constexpr std::size_t kMaxPages = 256;
  static constexpr std::size_t kMaxControlsPerPage = 16;

  // Called with the reply text on the UI thread, or at once on the calling thread when the
  // message is refused before reaching it.
  using Reply = std::function<void(std::string)>;

  PageHost(Apartment& apartment, ControlFactory& factory);
  ~PageHost();

  std::shared_ptr<Page> OpenPage();  // null when kMaxPages are open
  std::shared_ptr<Page> FindPage(const std::string& id) const;
  void Handle(const std::shared_ptr<Page>& page, PageMessage message, Reply reply);
  void ClosePage(const std::shared_ptr<Page>& page);
  // Closes every page and waits until their controls are closed.
  void CloseAll();
  std::size_t PageCount() const;

  static std::string ErrorReply(std::uint64_t id, std::string_view error);

 private:
  void Run(Page& page, const PageMessage& message, const Reply& reply);  // UI thread
  void RunCreate(Page& page, const PageMessage& message, const Reply& reply);
  static void CloseControls(Page& page);

  Apartment& apartment_;
  ControlFactory& factory_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Page>> pages_;  // GUARDED_BY(mutex_)
};

}  // namespace corvane::host
