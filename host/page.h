// One page connected to the host: its channel back to the browser and the controls it owns.
//
// Usage:
//   auto page = host.OpenPage();          // network thread
//   page->channel()->Attach(webSocket);   // messages queued before are sent now, in order
//   page->channel()->SendText(json);      // any thread, never blocks
//
// Threads: `controls` and `nextControl` belong to the user-interface thread; the channel has
// its own lock; `pending` and `closed` are atomics read by network threads; the ordering of
// the synchronous channel behind the socket has `orderMutex`.
#pragma once

#include "hosted_control.h"

#include "platform/mutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane::host {

// The browser end of a page: a WebSocket session. Deliver only queues (no blocking); SendNow
// writes what the socket takes without waiting (PageOutbox::SendBinaryNow).
class PageConnection {
 public:
  virtual ~PageConnection() = default;
  virtual void Deliver(std::shared_ptr<const std::string> bytes, bool binary) = 0;
  virtual bool SendNow(std::span<const std::string_view> pieces,
                       const std::function<std::shared_ptr<const std::string>()>& whole) {
    (void)pieces;
    (void)whole;
    return false;
  }
};

// Messages to a page. Until the page's WebSocket is attached they wait in a bounded queue
// (a legacy page creates its control before its socket is open, and onReconnect may come
// first); after Detach everything is dropped.
class PageChannel : public PageOutbox {
 public:
  static constexpr std::size_t kMaxEarlyMessages = 256;
  static constexpr std::size_t kMaxEarlyBytes = 1 << 20;

  void SendText(std::string json) override;
  bool SendBinary(std::shared_ptr<const std::string> bytes) override;
  bool SendBinaryNow(std::span<const std::string_view> pieces,
                     const std::function<std::shared_ptr<const std::string>()>& whole) override;
  void Attach(std::shared_ptr<PageConnection> connection);
  void Detach();
  bool attached() const;
  // Snapshots announced to this page (the newest kMaxSnapshotGrants); any thread.
  static constexpr std::size_t kMaxSnapshotGrants = 1024;
  void GrantSnapshot(const std::string& name) override;
  bool SnapshotGranted(const std::string& name) const;

 private:
  bool Send(std::shared_ptr<const std::string> bytes, bool binary);

  mutable platform::Mutex mutex_;
  std::shared_ptr<PageConnection> connection_ GUARDED_BY(mutex_);
  std::deque<std::pair<std::shared_ptr<const std::string>, bool>> early_ GUARDED_BY(mutex_);
  std::size_t earlyBytes_ GUARDED_BY(mutex_) = 0;
  bool detached_ GUARDED_BY(mutex_) = false;
  std::deque<std::string> snapshots_ GUARDED_BY(mutex_);  // oldest first
};

// A message of the synchronous channel that waits for the page's socket messages before it.
struct HeldMessage {
  std::uint64_t ticket = 0;
  PageMessage message;
  std::function<void(std::string)> reply;
};

class Page {
 public:
  explicit Page(std::string id) : id_(std::move(id)), channel_(std::make_shared<PageChannel>()) {}

  const std::string& id() const { return id_; }
  const std::shared_ptr<PageChannel>& channel() const { return channel_; }

  std::atomic<int> pending{0};     // messages handed to the UI thread and not yet run
  std::atomic<bool> closed{false};

  platform::Mutex orderMutex;
  std::uint64_t arrived GUARDED_BY(orderMutex) = 0;  // highest "n" of the socket's messages
  std::uint64_t nextTicket GUARDED_BY(orderMutex) = 1;
  std::deque<HeldMessage> held GUARDED_BY(orderMutex);  // in arrival order

  // The controls' acknowledgement targets, for the network threads (HostedControl::
  // PictureAckTarget); entered and removed by the UI thread with its controls.
  platform::Mutex ackMutex;
  std::map<std::uint32_t, std::shared_ptr<PictureAcks>> ackTargets GUARDED_BY(ackMutex);

  // User-interface thread only.
  std::map<std::uint32_t, std::unique_ptr<HostedControl>> controls;
  std::uint32_t nextControl = 1;

 private:
  const std::string id_;
  const std::shared_ptr<PageChannel> channel_;
};

}  // namespace corvane::host
