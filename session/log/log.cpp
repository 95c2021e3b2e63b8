#include "log/log.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sync/mutex.h"
#include <vector>

namespace {

// Process-wide log state, shared by every manager.
struct LogState {
  vantrel::Mutex mutex;
  std::string path GUARDED_BY(mutex);
  int fd GUARDED_BY(mutex) = -1;
};

LogState* g_state = nullptr;
std::once_flag g_stateOnce;

// Outlives static destructors (threads may still log while they run); freed only as the module
// goes, after every other destructor of it.
LogState& state() {
  std::call_once(g_stateOnce, [] { g_state = new LogState; });
  return *g_state;
}

__attribute__((destructor(101))) void ReleaseLogState() {
  if (!g_state) return;
  {
    vantrel::MutexLock lock(g_state->mutex);
    if (g_state->fd >= 0) close(g_state->fd);
  }
  delete g_state;
  g_state = nullptr;
}

// Opens the file for this process alone: the exclusive lock is the counterpart of read-only
// sharing, so a second process that loads the library the same day cannot interleave its lines
// (they are dropped, as before).
int OpenLogFile(const std::string& path, bool create) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return;  // write failures are ignored
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string LogDirectory() { return platform::LogRoot() + "/Log_TESK/Vantrel"; }

std::string LogFilePath(const std::tm& t) {
  char name[32];
  std::snprintf(name, sizeof name, "/%04d%02d%02d.txt", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return LogDirectory() + name;
}

void CreateLogDirectory() {
  platform::CreateDirectoryIgnoringFailure(platform::LogRoot());
  platform::CreateDirectoryIgnoringFailure(platform::LogRoot() + "/Log_TESK");
  platform::CreateDirectoryIgnoringFailure(LogDirectory());
}

void WriteLog(const char* format, ...) {
  const std::tm now = platform::LocalTime(std::time(nullptr));

  // Format before taking the lock; the message buffer is exactly the needed size.
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    va_end(args);
    return;
  }
  char stamp[32];
  const int stampLength =
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d\t", now.tm_year + 1900,
                    now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  std::vector<char> line(static_cast<size_t>(stampLength) + static_cast<size_t>(needed) + 3);
  std::memcpy(line.data(), stamp, static_cast<size_t>(stampLength));
  std::vsnprintf(line.data() + stampLength, static_cast<size_t>(needed) + 1, format, args);
  va_end(args);
  line[static_cast<size_t>(stampLength + needed)] = '\r';
  line[static_cast<size_t>(stampLength + needed) + 1] = '\n';
  const size_t lineLength = static_cast<size_t>(stampLength + needed) + 2;

  const std::string path = LogFilePath(now);
  auto& s = state();
  vantrel::MutexLock lock(s.mutex);
  if (path != s.path) {
    s.path = path;
    if (s.fd >= 0) close(s.fd);
    s.fd = OpenLogFile(path, true);
  } else if (s.fd < 0) {
    s.fd = OpenLogFile(path, false);
  }
  if (s.fd < 0) return;
  lseek(s.fd, 0, SEEK_END);
  WriteAll(s.fd, line.data(), lineLength);
}

void CloseLog() {
  auto& s = state();
  vantrel::MutexLock lock(s.mutex);
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}
