// The HTTP connections the listener holds, bounded in total and per peer address.
//
// Usage (network thread):
//   ConnectionTable table({.total = 256, .perPeer = 128});
//   std::vector<ConnectionTable::Closer> evicted;
//   const auto id = table.Admit(peer, closer, &evicted);   // 0: refused, close the socket
//   for (auto& close : evicted) close();                   // made room
//   table.SetIdle(id, true);    // waiting for a request (or writing its answer)
//   table.SetIdle(id, false);   // a request in work (an /api call waiting for the UI thread)
//   table.Remove(id);           // gone, or became a page's WebSocket (those are pages, bounded
//                               // by the page count)
//
// A full table makes room by closing an idle connection: of the same peer when that peer is at
// its own bound, else of the peer that holds the most; the one idle the longest. A flood of
// connections that never send a request pushes out its own oldest, while a connection whose
// request comes at once is served.
// With no idle connection to close, the new one is refused. When descriptors run out,
// EvictIdle closes connections idle for a while so that the listener can take the ones that
// wait.
#pragma once

#include "platform/mutex.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::host {

class ConnectionTable {
 public:
  struct Limits {
    std::size_t total = 256;
    std::size_t perPeer = 128;
  };
  using Closer = std::function<void()>;

  explicit ConnectionTable(Limits limits) : limits_(limits) {}

  // A new connection from peer, idle until SetIdle says otherwise. Returns its id, or 0 when it
  // is refused. The closers of connections pushed out to make room are appended to evicted
  // (they are out of the table already); the caller runs them outside any lock of its own.
  std::uint64_t Admit(const std::string& peer, Closer close, std::vector<Closer>* evicted);
  void SetIdle(std::uint64_t id, bool idle);
  void Remove(std::uint64_t id);
  // Takes up to n of the longest-idle connections out, of those idle for at least minIdle (a
  // connection accepted a moment ago has its request on the way); their closers are appended
  // to evicted.
  std::size_t EvictIdle(std::size_t n, std::chrono::milliseconds minIdle,
                        std::vector<Closer>* evicted);

  // The bound in total from now on (the per-peer bound never exceeds it); existing connections
  // are not closed for it.
  void SetTotal(std::size_t total);

  std::size_t size() const;
  std::size_t PeerCount(const std::string& peer) const;

 private:
  struct Entry {
    std::string peer;
    Closer close;
    std::uint64_t idleStamp = 0;  // 0 while busy; else the order in which it became idle
    std::chrono::steady_clock::time_point idleSince{};
  };
  using IdleKey = std::pair<std::uint64_t, std::uint64_t>;  // (stamp, id)

  void EraseLocked(std::map<std::uint64_t, Entry>::iterator it, std::vector<Closer>* evicted)
      REQUIRES(mutex_);
  bool EvictOldestLocked(const std::string* peer, std::vector<Closer>* evicted) REQUIRES(mutex_);
  bool EvictFromLargestPeerLocked(std::vector<Closer>* evicted) REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  Limits limits_ GUARDED_BY(mutex_);
  std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  std::uint64_t nextStamp_ GUARDED_BY(mutex_) = 1;
  std::map<std::uint64_t, Entry> entries_ GUARDED_BY(mutex_);
  std::set<IdleKey> idle_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::size_t> perPeer_ GUARDED_BY(mutex_);
};

}  // namespace corvane::host
