// The completion threads' io_context: every socket of every slot is served here.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

class CompletionEngine {
 public:
  explicit CompletionEngine(int threads)
      : io(threads), work(boost::asio::make_work_guard(io)) {}

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
};
