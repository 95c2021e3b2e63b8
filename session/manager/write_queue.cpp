#include "manager/write_queue.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;

bool SlotWriteQueue::Push(std::string bytes, WriteKind kind) {
  {
    vantrel::MutexLock lock(mutex_);
    if (closed_ || entry_->closed || !entry_->isStream()) return false;
    if (kind == WriteKind::kRequest) {
      if (requests_ > 0) return false;
      ++requests_;
    } else if (kind == WriteKind::kRtcp) {
      if (reports_ > 0) return false;
      ++reports_;
    } else {
      talkBackBytes_ += bytes.size();
    }
    queue_.push_back(Message{std::move(bytes), kind});
    if (writing_) return true;
    writing_ = true;
  }
  asio::post(entry_->strand, [self = shared_from_this()] { self->WriteFront(); });
  return true;
}

void SlotWriteQueue::WriteFront() {
  const std::string* front = nullptr;
  {
    vantrel::MutexLock lock(mutex_);
    if (closed_ || entry_->closed || queue_.empty()) {
      writing_ = false;
      return;
    }
    // Deque elements keep their address while others are pushed behind them.
    front = &queue_.front().bytes;
  }
  auto done = asio::bind_executor(
      entry_->strand, [self = shared_from_this()](const boost::system::error_code& ec,
                                                  std::size_t) { self->Written(ec); });
  if (entry_->tls) {
    asio::async_write(entry_->tls->stream(), asio::buffer(*front), std::move(done));
  } else {
    asio::async_write(*entry_->tcp, asio::buffer(*front), std::move(done));
  }
}

void SlotWriteQueue::Written(const boost::system::error_code& ec) {
  WriteKind kind = WriteKind::kRequest;
  bool more = false;
  {
    vantrel::MutexLock lock(mutex_);
    if (!queue_.empty()) {
      kind = queue_.front().kind;
      if (kind == WriteKind::kRequest) {
        --requests_;
      } else if (kind == WriteKind::kRtcp) {
        --reports_;
      } else {
        talkBackBytes_ -= queue_.front().bytes.size();
      }
      queue_.pop_front();
    }
    if (ec) {
      // The connection is broken: nothing behind the failed message can follow it whole.
      queue_.clear();
      talkBackBytes_ = 0;
      requests_ = 0;
      reports_ = 0;
    }
    more = !queue_.empty() && !closed_;
    writing_ = more;
  }
  room_.notify_all();
  if (ec && !entry_->closed && onError_) onError_(kind, ec);
  if (more) WriteFront();
}

bool SlotWriteQueue::WaitForRoom(std::size_t limit, std::chrono::milliseconds timeout) {
  vantrel::MutexLock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && talkBackBytes_ > limit) {
    if (room_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return !closed_ && talkBackBytes_ <= limit;
}

void SlotWriteQueue::Close() {
  {
    vantrel::MutexLock lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

bool SlotWriteQueue::Idle() {
  vantrel::MutexLock lock(mutex_);
  return !writing_ && queue_.empty();
}
