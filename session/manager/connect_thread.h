// The thread that runs the connect sequences of asynchronous connects: they block on the
// server's replies, so they run neither on a completion thread nor on the caller's. Work posted
// to it runs in order, one item at a time; Stop lets the item under way end and drops the rest.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <optional>
#include <thread>
#include <utility>

class ConnectThread {
 public:
  ConnectThread() : work_(boost::asio::make_work_guard(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ConnectThread() { Stop(); }
  ConnectThread(const ConnectThread&) = delete;
  ConnectThread& operator=(const ConnectThread&) = delete;

  // Safe from any thread; after Stop the work is dropped unrun.
  template <typename Work>
  void Post(Work&& work) {
    boost::asio::post(io_, std::forward<Work>(work));
  }

  void Stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  boost::asio::io_context io_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};
