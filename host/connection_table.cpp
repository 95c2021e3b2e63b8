#include "connection_table.h"

#include <algorithm>

namespace corvane::host {

std::uint64_t ConnectionTable::Admit(const std::string& peer, Closer close,
                                     std::vector<Closer>* evicted) {
  platform::MutexLock lock(mutex_);
  auto count = perPeer_.find(peer);
  if (count != perPeer_.end() && count->second >= std::min(limits_.perPeer, limits_.total) &&
      !EvictOldestLocked(&peer, evicted)) {
    return 0;
  }
  if (entries_.size() >= limits_.total && !EvictFromLargestPeerLocked(evicted)) return 0;
  const std::uint64_t id = nextId_++;
  const std::uint64_t stamp = nextStamp_++;
  entries_.emplace(id, Entry{peer, std::move(close), stamp, std::chrono::steady_clock::now()});
  idle_.emplace(stamp, id);
  ++perPeer_[peer];
  return id;
}

void ConnectionTable::SetIdle(std::uint64_t id, bool idle) {
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  if (entry.idleStamp != 0) idle_.erase({entry.idleStamp, id});
  entry.idleStamp = idle ? nextStamp_++ : 0;
  if (idle) {
    idle_.emplace(entry.idleStamp, id);
    entry.idleSince = std::chrono::steady_clock::now();
  }
}

void ConnectionTable::Remove(std::uint64_t id) {
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) EraseLocked(it, nullptr);
}

std::size_t ConnectionTable::EvictIdle(std::size_t n, std::chrono::milliseconds minIdle,
                                       std::vector<Closer>* evicted) {
  platform::MutexLock lock(mutex_);
  const auto before = std::chrono::steady_clock::now() - minIdle;
  std::size_t done = 0;
  // Oldest first: the first one too young ends the walk.
  while (done < n && !idle_.empty()) {
    auto it = entries_.find(idle_.begin()->second);
    if (it->second.idleSince > before) break;
    EraseLocked(it, evicted);
    ++done;
  }
  return done;
}

void ConnectionTable::SetTotal(std::size_t total) {
  platform::MutexLock lock(mutex_);
  limits_.total = total;
}

std::size_t ConnectionTable::size() const {
  platform::MutexLock lock(mutex_);
  return entries_.size();
}

std::size_t ConnectionTable::PeerCount(const std::string& peer) const {
  platform::MutexLock lock(mutex_);
  auto it = perPeer_.find(peer);
  return it == perPeer_.end() ? 0 : it->second;
}

void ConnectionTable::EraseLocked(std::map<std::uint64_t, Entry>::iterator it,
                                  std::vector<Closer>* evicted) {
  Entry& entry = it->second;
  if (entry.idleStamp != 0) idle_.erase({entry.idleStamp, it->first});
  auto count = perPeer_.find(entry.peer);
  if (count != perPeer_.end() && --count->second == 0) perPeer_.erase(count);
  if (evicted) evicted->push_back(std::move(entry.close));
  entries_.erase(it);
}

bool ConnectionTable::EvictFromLargestPeerLocked(std::vector<Closer>* evicted) {
  // The peer that holds the most connections gives one up (the browser of the user's pages
  // holds a few; a flood from one address many). Ties: the connection idle the longest.
  std::size_t most = 0;
  for (const auto& [stamp, id] : idle_) most = std::max(most, perPeer_[entries_.at(id).peer]);
  for (const auto& [stamp, id] : idle_) {
    auto it = entries_.find(id);
    if (perPeer_[it->second.peer] != most) continue;
    EraseLocked(it, evicted);
    return true;
  }
  return false;
}

bool ConnectionTable::EvictOldestLocked(const std::string* peer, std::vector<Closer>* evicted) {
  // Oldest first; for a peer's own bound, the oldest of that peer (a linear walk, bounded by
  // the table's size, and only when a peer is at its bound).
  for (const auto& [stamp, id] : idle_) {
    auto it = entries_.find(id);
    if (peer && it->second.peer != *peer) continue;
    EraseLocked(it, evicted);
    return true;
  }
  return false;
}

}  // namespace corvane::host
