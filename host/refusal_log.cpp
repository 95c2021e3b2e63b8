/*
 * Bounds and escapes the lines written for refused requests. Refused counts lines in one-second
 * windows under the mutex and tallies the excess in leftOut_. WriteLeftOut reports that tally as
 * one line when a new window opens or the log is destroyed. Escaped shapes each copied field, and
 * the writer given at construction receives every finished line.
 */
#include "refusal_log.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::host {

RefusalLog::RefusalLog(Writer writer, std::size_t linesPerSecond)
    : writer_(std::move(writer)), linesPerSecond_(linesPerSecond) {}

// Refusals held back in the last window still get their count line when the log ends.
RefusalLog::~RefusalLog() {
  platform::MutexLock lock(mutex_);
  WriteLeftOut();
}

void RefusalLog::WriteLeftOut() {
  if (leftOut_ == 0) return;
  writer_("corvane-host: " + std::to_string(leftOut_) +
          (leftOut_ == 1 ? " more refusal" : " more refusals") + " not logged\n");
  leftOut_ = 0;
}

void RefusalLog::Refused(std::string_view method, std::string_view path, std::string_view origin,
                         std::string_view reason, Clock::time_point now) {
  platform::MutexLock lock(mutex_);
  // A window opens at the first line ever, or once a second has passed since windowStart_. With
  // ten lines a second, fourteen refusals within one second give ten lines and leftOut_ = 4; the
  // next refusal a second later first writes "4 more refusals not logged".
  if (linesInWindow_ == 0 || now - windowStart_ >= std::chrono::seconds(1)) {
    WriteLeftOut();
    windowStart_ = now;
    linesInWindow_ = 0;
  }
  if (linesInWindow_ >= linesPerSecond_) {
    ++leftOut_;
    return;
  }
  ++linesInWindow_;
  writer_("corvane-host: 403 " + Escaped(method, 16) + ' ' + Escaped(path) + " origin=\"" +
          Escaped(origin) + "\": " + Escaped(reason) + '\n');
}

std::string RefusalLog::Escaped(std::string_view text, std::size_t maxBytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Only the first maxBytes input bytes are looked at, and each may grow to four output bytes (tab
  // becomes \x09).
  const std::size_t n = text.size() < maxBytes ? text.size() : maxBytes;
  out.reserve(n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // A field of 200 bytes is cut to its first 160, escaped, plus "...".
  if (text.size() > maxBytes) out += "...";
  return out;
}

void WriteToStderr(std::string_view line) {
  // write(2) may take part of the line, so the rest is written again until all is out.
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no reader (EPIPE), a full disk, a closed descriptor: dropped
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

RefusalLog& StderrRefusalLog() {
  // Built on first use; its destructor at exit writes any held-back count.
  static RefusalLog log(WriteToStderr);
  return log;
}

}  // namespace corvane::host
