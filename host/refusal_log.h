// The log of refused requests, bounded: any page or local process can cause a refusal, so
// neither the rate of lines nor what a line copies from the request is left to the requester.
//
// Usage:
//   RefusalLog log([](std::string_view line) { /* write the line */ });
//   log.Refused("GET", PathOf(target), origin, verdict.reason);   // never the query (token)
//
// At most `linesPerSecond` lines in any one-second window; refusals past that are counted, and
// the first refusal after the window (or the log's end) writes one line with their number.
// Method, path and origin are copied escaped (bytes outside printable ASCII, '"' and '\' as
// \xHH) and cut at kMaxFieldBytes; nothing else of the request is copied.
#pragma once

#include "platform/mutex.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::host {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(std::string_view line)>;  // one line, with its '\n'

  static constexpr std::size_t kMaxFieldBytes = 160;

  explicit RefusalLog(Writer writer, std::size_t linesPerSecond = 10);
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  void Refused(std::string_view method, std::string_view path, std::string_view origin,
               std::string_view reason, Clock::time_point now = Clock::now());

  // The text as one log field: printable ASCII as it is, everything else \xHH, at most
  // maxBytes of the input (then "...").
  static std::string Escaped(std::string_view text, std::size_t maxBytes = kMaxFieldBytes);

 private:
  void WriteLeftOut() REQUIRES(mutex_);

  Writer writer_;
  const std::size_t linesPerSecond_;
  platform::Mutex mutex_;
  Clock::time_point windowStart_ GUARDED_BY(mutex_){};
  std::size_t linesInWindow_ GUARDED_BY(mutex_) = 0;
  std::uint64_t leftOut_ GUARDED_BY(mutex_) = 0;
};

// The host's refusal log on standard error (written with write(2); a failed write is dropped).
RefusalLog& StderrRefusalLog();

// Writes `line` to the host's standard error with write(2); a failed write is dropped (no
// reader, a full disk, a closed descriptor).
void WriteToStderr(std::string_view line);

}  // namespace corvane::host
