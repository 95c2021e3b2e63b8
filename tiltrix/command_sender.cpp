#include "command_sender.h"

#include "tcp_link.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tiltrix {

namespace {

bool SameTarget(const Target* a, const Target* b) {
  return a != nullptr && b != nullptr && a->port == b->port && a->host == b->host;
}

}  // namespace

CommandSender::CommandSender() : abortFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  worker_ = std::thread([this] { Run(); });
}

CommandSender::~CommandSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (abortFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(abortFd_, &one, sizeof one);
  }
  worker_.join();
  if (abortFd_ >= 0) close(abortFd_);
}

void CommandSender::Queue(const Frame& frame, std::shared_ptr<const Target> target, bool stop) {
  {
    std::lock_guard lock(mutex_);
    if (count_ == queue_.size()) {  // the oldest goes: the newest command is what the user wants
      queue_[head_].target.reset();
      head_ = (head_ + 1) % queue_.size();
      --count_;
    }
    Item& slot = queue_[(head_ + count_) % queue_.size()];
    slot.frame = frame;
    slot.target = std::move(target);
    slot.stop = stop;
    ++count_;
  }
  wake_.notify_one();
}

void CommandSender::Run() {
  TcpLink link(abortFd_);
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || count_ > 0; };
      // While a stop is owed the worker wakes by itself to try again.
      if (owedStop_.target) {
        wake_.wait_until(lock, owedStopRetryAt_, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (stopping_) break;
      if (count_ > 0) {
        item = std::move(queue_[head_]);
        head_ = (head_ + 1) % queue_.size();
        --count_;
      }
    }
    if (owedStop_.target) {
      if (item.stop && SameTarget(item.target.get(), owedStop_.target.get())) {
        owedStop_ = Item{};  // this newer stop takes its place
      } else if (!DeliverOwedStop(link) && item.target &&
                 SameTarget(item.target.get(), owedStop_.target.get())) {
        // No connection to that camera just now: this command cannot go either.
        DropQueuedFor(item.target.get());
        continue;
      }
    }
    if (!item.target) continue;  // woken to retry the owed stop only
    if (!Deliver(link, item)) {
      KeepIfStop(item);
      DropQueuedFor(item.target.get());
    }
  }
  FlushOnStop(link);
}

void CommandSender::KeepIfStop(const Item& item) {
  if (!item.stop) return;
  owedStop_ = item;
  owedStopRetryAt_ = std::chrono::steady_clock::now() + kOwedStopRetry;
}

bool CommandSender::DeliverOwedStop(TcpLink& link) {
  if (Deliver(link, owedStop_)) {
    owedStop_ = Item{};
    return true;
  }
  owedStopRetryAt_ = std::chrono::steady_clock::now() + kOwedStopRetry;
  return false;
}

bool CommandSender::Deliver(TcpLink& link, const Item& item) {
  if (!SameTarget(connectedTo_.get(), item.target.get()) || !link.StillOpen()) {
    if (!Reconnect(link, item.target)) return false;
  }
  if (link.Send(item.frame.bytes.data(), item.frame.size, kSendTimeout)) return true;
  // The peer went away between the check and the write: one new connection for this frame.
  if (!Reconnect(link, item.target)) return false;
  if (link.Send(item.frame.bytes.data(), item.frame.size, kSendTimeout)) return true;
  link.Close();
  connectedTo_.reset();
  // Connected but not writable: a movement is lost and the queue is not dropped; a stop is
  // reported undelivered, so that it is kept.
  return !item.stop;
}

bool CommandSender::Reconnect(TcpLink& link, const std::shared_ptr<const Target>& target) {
  connectedTo_.reset();
  if (!link.Open(target->host, target->port)) return false;
  connectedTo_ = target;
  return true;
}

void CommandSender::FlushOnStop(TcpLink& link) {
  if (!link.open()) return;
  const auto deadline = std::chrono::steady_clock::now() + kFlushOnStopTimeout;
  if (owedStop_.target && SameTarget(connectedTo_.get(), owedStop_.target.get()) &&
      !link.Send(owedStop_.frame.bytes.data(), owedStop_.frame.size, kFlushOnStopTimeout)) {
    return;
  }
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (count_ == 0) return;
      item = std::move(queue_[head_]);
      head_ = (head_ + 1) % queue_.size();
      --count_;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !SameTarget(connectedTo_.get(), item.target.get())) return;
    if (!link.Send(item.frame.bytes.data(), item.frame.size, left)) return;
  }
}

void CommandSender::DropQueuedFor(const Target* target) {
  std::lock_guard lock(mutex_);
  while (count_ > 0 && SameTarget(queue_[head_].target.get(), target)) {
    KeepIfStop(queue_[head_]);
    queue_[head_].target.reset();
    head_ = (head_ + 1) % queue_.size();
    --count_;
  }
}

}  // namespace tiltrix
