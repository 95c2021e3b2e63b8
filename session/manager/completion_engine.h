// The completion threads' io_contexts: one per completion thread, each run by that thread
// alone. A slot's sockets all live on one of them (slots are spread round-robin), so every
// completion of a slot runs on one thread, one at a time, and a packet never passes from one
// thread to another on its way in.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

class CompletionEngine {
 public:
  explicit CompletionEngine(int threads) {
    const int count = threads > 0 ? threads : 1;
    for (int i = 0; i < count; ++i) {
      // Hint 1: one thread runs it; posting from other threads stays safe.
      contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
      work_.push_back(boost::asio::make_work_guard(*contexts_.back()));
    }
  }

  std::size_t Count() const { return contexts_.size(); }
  boost::asio::io_context& At(std::size_t index) { return *contexts_[index]; }
  boost::asio::io_context& ForSlot(unsigned long channel) {
    return *contexts_[channel % contexts_.size()];
  }

  // Lets run() return on every context once the handlers queued so far are dealt with.
  void Stop() {
    work_.clear();
    for (auto& io : contexts_) io->stop();
  }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};
