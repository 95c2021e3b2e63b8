// The pages connected to the host and the hand-over of their messages to the UI thread.
//
// Usage (network threads):
//   PageHost pages(apartment, factory);
//   auto page = pages.OpenPage();
//   pages.Handle(page, message, [conn](std::string reply) { conn->Send(reply); });
//   pages.ClosePage(page);      // the socket went away: every control gets its Close sequence
//
// A page may have at most kMaxPendingPerPage messages waiting for the UI thread; past that it
// gets an error reply at once, so a page flooding calls delays nobody but itself. The host holds
// at most kMaxPages pages, kMaxControlsPerPage controls per page and kMaxControls in all; a
// create past a bound gets an error reply that names it.
//
// Order: a page's messages run on the UI thread in the order the page sent them, also across
// its two channels. Its socket messages arrive in order and carry the page's numbers ("n"); a
// synchronous call names the last number sent before it ("after"). A call that arrives before
// those socket messages is held (no thread waits) until they have come, or until the caller's
// bound runs out:
//   if (auto ticket = pages.Handle(page, call, reply)) timer(bound, [=] { pages.Release(page, ticket); });
#pragma once

#include "apartment.h"
#include "page.h"

#include "platform/mutex.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::host {

class PageHost {
 public:
  static constexpr int kMaxPendingPerPage = 64;
  static constexpr std::size_t kMaxPages = 256;
  static constexpr std::size_t kMaxControlsPerPage = 16;
  // Across all pages: each live view holds a few threads and sockets, and one UI thread serves
  // them all.
  static constexpr std::size_t kMaxControls = 128;

  // Called with the reply text on the UI thread, or at once on the calling thread when the
  // message is refused before reaching it.
  using Reply = std::function<void(std::string)>;

  PageHost(Apartment& apartment, ControlFactory& factory);
  ~PageHost();

  std::shared_ptr<Page> OpenPage();  // null when kMaxPages are open
  std::shared_ptr<Page> FindPage(const std::string& id) const;
  // Returns the ticket of a message held for its "after" (0 when it went on at once or was
  // refused).
  std::uint64_t Handle(const std::shared_ptr<Page>& page, PageMessage message, Reply reply);
  // The bound of a hold ran out: the held message goes on now, and the socket messages it waited
  // for are no longer waited for by anything. Nothing when it went on already.
  void Release(const std::shared_ptr<Page>& page, std::uint64_t ticket);
  void ClosePage(const std::shared_ptr<Page>& page);
  // Closes every page and waits until their controls are closed.
  void CloseAll();
  std::size_t PageCount() const;

  static std::string ErrorReply(std::uint64_t id, std::string_view error);

 private:
  using Answers = std::vector<std::pair<Reply, std::string>>;  // given after the order lock
  // Submit: a message counted in page->pending goes to the UI thread. Arrived: the page's socket
  // messages up to `order` have come; what was held for them is submitted, in the order it came.
  void Submit(const std::shared_ptr<Page>& page, PageMessage message, Reply reply, Answers& answers)
      REQUIRES(page->orderMutex);
  void Arrived(const std::shared_ptr<Page>& page, std::uint64_t order, Answers& answers)
      REQUIRES(page->orderMutex);
  void Run(Page& page, const PageMessage& message, const Reply& reply);  // UI thread
  static bool AcknowledgeHere(Page& page, const PageMessage& message);
  void RunCreate(Page& page, const PageMessage& message, const Reply& reply);
  static void CloseControls(Page& page);
  std::size_t ControlCount() const;  // UI thread: the controls of the open pages

  Apartment& apartment_;
  ControlFactory& factory_;
  mutable platform::Mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Page>> pages_ GUARDED_BY(mutex_);
};

}  // namespace corvane::host
