/*
 * PageChannel holds a page's outgoing messages. Before Attach, text messages wait in a bounded
 * queue; after Attach each goes straight to the connection; after Detach all are dropped for good.
 * It also keeps a bounded list of granted snapshot names, and every member takes mutex_.
 */
#include "page.h"

#include <algorithm>

namespace corvane::host {

// The result is dropped, so text refused by a full queue or after Detach is lost silently.
void PageChannel::SendText(std::string json) {
  Send(std::make_shared<const std::string>(std::move(json)), false);
}

bool PageChannel::SendBinary(std::shared_ptr<const std::string> bytes) {
  return Send(std::move(bytes), true);
}

bool PageChannel::SendBinaryNow(std::span<const std::string_view> pieces,
                                const std::function<std::shared_ptr<const std::string>()>& whole) {
  // Under the lock, so that it stays behind what other threads sent before it.
  platform::MutexLock lock(mutex_);
  return !detached_ && connection_ && connection_->SendNow(pieces, whole);
}

bool PageChannel::Send(std::shared_ptr<const std::string> bytes, bool binary) {
  platform::MutexLock lock(mutex_);
  if (detached_) return false;
  if (connection_) {
    connection_->Deliver(std::move(bytes), binary);
    return true;
  }
  // Pictures are not kept for a page that cannot show them yet; a newer one will come.
  if (binary || early_.size() >= kMaxEarlyMessages || earlyBytes_ + bytes->size() > kMaxEarlyBytes) {
    return false;
  }
  earlyBytes_ += bytes->size();
  early_.emplace_back(std::move(bytes), binary);
  return true;
}

void PageChannel::Attach(std::shared_ptr<PageConnection> connection) {
  platform::MutexLock lock(mutex_);
  // Only the first Attach counts. The queue is replayed under the lock, so messages sent meanwhile
  // land behind it.
  if (detached_ || connection_) return;
  connection_ = std::move(connection);
  for (auto& [bytes, binary] : early_) connection_->Deliver(std::move(bytes), binary);
  early_.clear();
  earlyBytes_ = 0;
}

void PageChannel::Detach() {
  platform::MutexLock lock(mutex_);
  // Permanent: later Attach calls and sends are ignored.
  detached_ = true;
  connection_.reset();
  early_.clear();
  earlyBytes_ = 0;
}

bool PageChannel::attached() const {
  platform::MutexLock lock(mutex_);
  return connection_ != nullptr;
}

void PageChannel::GrantSnapshot(const std::string& name) {
  platform::MutexLock lock(mutex_);
  // A duplicate grant keeps its place; at the limit the oldest name is dropped.
  if (std::find(snapshots_.begin(), snapshots_.end(), name) != snapshots_.end()) return;
  if (snapshots_.size() >= kMaxSnapshotGrants) snapshots_.pop_front();
  snapshots_.push_back(name);
}

bool PageChannel::SnapshotGranted(const std::string& name) const {
  platform::MutexLock lock(mutex_);
  return std::find(snapshots_.begin(), snapshots_.end(), name) != snapshots_.end();
}

}  // namespace corvane::host
