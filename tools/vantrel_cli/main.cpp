// vantrel-cli: opens one session on channel 0, prints the notifications, the per-second figures
// and (with --frames) every delivered unit, and can dump what arrives to files.
#include "cli_options.h"
#include "vantrel/vantrel.h"

#include "platform/messages.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Gives the name printed in text output for a codec kind; JSON output prints the kind number
// instead.
const char* KindName(std::uint32_t kind) {
  switch (kind) {
    case LIVE_CODEC_MPEG4: return "mpeg4";
    case LIVE_CODEC_H264: return "h264";
    case LIVE_CODEC_H265: return "h265";
    case LIVE_CODEC_PCM: return "pcm";
    case LIVE_CODEC_JPEG: return "jpeg";
    case LIVE_CODEC_PCMU: return "pcmu";
    case LIVE_CODEC_PCMA: return "pcma";
    default: return "unknown";
  }
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Lines of both threads (the main thread and the library's completion threads) stay whole.
std::mutex g_output;

void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints one whole line under g_output and flushes it at once, so a reader of the pipe sees each
// event as it happens and lines from different threads never interleave.
void Line(const char* format, ...) {
  std::lock_guard lock(g_output);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Receives the delivered units; runs on the library's completion threads.
class Receiver final : public _IStreamReceiver {
 public:
  // Keeps only a reference to the options, so they must outlive the receiver, as main's parsed
  // options do.
  explicit Receiver(const CliOptions& options) : options_(options) {}
  ~Receiver() {
    for (auto& [kind, file] : files_) std::fclose(file);
  }

  // Counts each unit by kind under mutex_. Only the four video kinds add to frames_, bytes_ and
  // the last seen size, so audio units show up only in the per-kind counts of the summary.
  void OnFrame(const LIVE_FRAME* f) override {
    std::lock_guard lock(mutex_);
    ++units_[f->kind];
    const bool video = f->kind == LIVE_CODEC_MPEG4 || f->kind == LIVE_CODEC_H264 ||
                       f->kind == LIVE_CODEC_H265 || f->kind == LIVE_CODEC_JPEG;
    if (video) {
      ++frames_;
      bytes_ += f->length;
      width_ = f->width;
      height_ = f->height;
    }
    if (options_.frames) {
      if (options_.json) {
        Line("{\"event\":\"frame\",\"kind\":%u,\"length\":%u,\"width\":%d,\"height\":%d,"
             "\"frame_type\":%d,\"timestamp\":%u}",
             f->kind, f->length, f->width, f->height, f->frameType, f->timestamp);
      } else {
        Line("frame kind=%s length=%u size=%dx%d frame_type=%d timestamp=%u", KindName(f->kind),
             f->length, f->width, f->height, f->frameType, f->timestamp);
      }
    }
    if (!options_.dumpDir.empty()) Dump(*f);
  }

  std::uint64_t frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Sums the units of every kind, audio included; main uses this for its exit status.
  std::uint64_t totalUnits() {
    std::lock_guard lock(mutex_);
    std::uint64_t n = 0;
    for (auto& [k, v] : units_) n += v;
    return n;
  }
  // Builds the per-kind list in map order, that is by ascending kind number; JSON keys are the
  // kind numbers as strings, and text uses KindName.
  void PrintSummary() {
    std::lock_guard lock(mutex_);
    std::string units;
    for (auto& [kind, n] : units_) {
      if (!units.empty()) units += ",";
      // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for the
      // operator+ chain of a literal and a temporary here.
      if (options_.json) {
        units.append("\"").append(std::to_string(kind)).append("\":");
      } else {
        units.append(KindName(kind)).append("=");
      }
      units.append(std::to_string(n));
    }
    if (options_.json) {
      Line("{\"event\":\"summary\",\"frames\":%llu,\"bytes\":%llu,\"units\":{%s},\"width\":%d,"
           "\"height\":%d}",
           static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(bytes_),
           units.c_str(), width_, height_);
    } else {
      Line("summary frames=%llu bytes=%llu units={%s} size=%dx%d",
           static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(bytes_),
           units.c_str(), width_, height_);
    }
  }

 private:
  // Each JPEG picture gets a file of its own, numbered by the JPEG count that OnFrame has already
  // raised, so the first is picture-000001.jpg. Every other kind is appended to one file per kind,
  // opened on its first unit.
  void Dump(const LIVE_FRAME& f) {
    if (f.kind == LIVE_CODEC_JPEG) {
      char name[64];
      std::snprintf(name, sizeof name, "/picture-%06llu.jpg",
                    static_cast<unsigned long long>(units_[f.kind]));
      if (FILE* out = std::fopen((options_.dumpDir + name).c_str(), "wb")) {
        std::fwrite(f.data, 1, f.length, out);
        std::fclose(out);
      }
      return;
    }
    // The reference into files_ lets the open below store the handle straight in the map.
    FILE*& file = files_[f.kind];
    if (!file) {
      static const std::map<std::uint32_t, const char*> kNames = {
          {LIVE_CODEC_MPEG4, "/video.m4v"}, {LIVE_CODEC_H264, "/video.h264"},
          {LIVE_CODEC_H265, "/video.h265"},
          {LIVE_CODEC_PCM, "/audio.pcm"},   {LIVE_CODEC_PCMU, "/audio.ulaw"},
          {LIVE_CODEC_PCMA, "/audio.alaw"}};
      auto name = kNames.find(f.kind);
      // A kind with no file name in kNames is not dumped.
      if (name == kNames.end()) return;
      file = std::fopen((options_.dumpDir + name->second).c_str(), "wb");
      // When the open fails the handle stays null, so the next unit of that kind tries to open the
      // file again.
      if (!file) return;
    }
    std::fwrite(f.data, 1, f.length, file);
  }

  const CliOptions& options_;
  std::mutex mutex_;
  // Units delivered per kind, audio included.
  std::map<std::uint32_t, std::uint64_t> units_;
  std::map<std::uint32_t, FILE*> files_;
  // Video units and their bytes only.
  std::uint64_t frames_ = 0, bytes_ = 0;
  // Size of the last video unit.
  int width_ = 0, height_ = 0;
};

// The session's drops by kind and reason, printed with the figures whenever they grew.
void PrintDrops(const CliOptions& o, const std::vector<LiveDropCount>& drops) {
  std::string list;
  for (const LiveDropCount& d : drops) {
    // Entries are separated by commas in JSON and by spaces in text, where each reads
    // kind:"reason"=count.
    if (!list.empty()) list += o.json ? "," : " ";
    char count[24];
    std::snprintf(count, sizeof count, "%llu", d.count);
    if (o.json) {
      list.append("{\"kind\":").append(std::to_string(d.kind)).append(",\"reason\":\"");
      list.append(JsonEscape(d.reason)).append("\",\"count\":").append(count).append("}");
    } else {
      list.append(KindName(d.kind)).append(":\"").append(d.reason).append("\"=").append(count);
    }
  }
  if (o.json) {
    Line("{\"event\":\"drops\",\"drops\":[%s]}", list.c_str());
  } else {
    Line("drops %s", list.c_str());
  }
}

// Sum of all drop counts; main compares it with the total it printed last and prints the drops
// only when it changed.
unsigned long long DropTotal(const std::vector<LiveDropCount>& drops) {
  unsigned long long total = 0;
  for (const LiveDropCount& d : drops) total += d.count;
  return total;
}

// The method a session plays with, as --method names it.
const char* MethodName(int method) {
  // Any other value, LIVE_METHOD_AUTO among them, prints as none.
  switch (method) {
    case LIVE_METHOD_UDP: return "udp";
    case LIVE_METHOD_TCP: return "tcp";
    case LIVE_METHOD_HTTP: return "http";
    default: return "none";
  }
}

// In JSON an error is an event line on standard output; in text it goes to standard error, still
// under g_output so it cannot cut into another thread's line.
void PrintError(const CliOptions& o, const std::string& message) {
  if (o.json) {
    Line("{\"event\":\"error\",\"message\":\"%s\"}", JsonEscape(message).c_str());
  } else {
    std::lock_guard lock(g_output);
    std::fprintf(stderr, "error: %s\n", message.c_str());
  }
}

// Prints only connect and closed messages and ignores all others; wParam carries the channel and
// lParam the result or the reason.
void PrintNotification(const CliOptions& o, const MSG& msg) {
  if (msg.message == LIVE_MSG_CONNECT) {
    if (o.json) {
      Line("{\"event\":\"connect\",\"channel\":%lu,\"lparam\":%ld}",
           static_cast<unsigned long>(msg.wParam), static_cast<long>(msg.lParam));
    } else {
      Line("connect channel=%lu lparam=%ld", static_cast<unsigned long>(msg.wParam),
           static_cast<long>(msg.lParam));
    }
  } else if (msg.message == LIVE_MSG_CLOSED) {
    if (o.json) {
      Line("{\"event\":\"closed\",\"channel\":%lu,\"reason\":%ld}",
           static_cast<unsigned long>(msg.wParam), static_cast<long>(msg.lParam));
    } else {
      Line("closed channel=%lu reason=%ld", static_cast<unsigned long>(msg.wParam),
           static_cast<long>(msg.lParam));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto parsed = ParseCliOptions(argc, argv, error);
  // A usage error prints the reason and the usage on standard error and exits with 2.
  if (!parsed) {
    std::fprintf(stderr, "vantrel-cli: %s\n%s", error.c_str(), kCliUsage);
    return 2;
  }
  const CliOptions& o = *parsed;
  if (o.help) {
    std::fputs(kCliUsage, stdout);
    return 0;
  }
  // Creates the dump directory; the result of mkdir is not checked, so an existing directory is
  // reused.
  if (!o.dumpDir.empty()) mkdir(o.dumpDir.c_str(), 0755);

  // SIGINT/SIGTERM end the run like the time limit: a thread waits for them and posts WM_QUIT.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The signals are blocked before the thread starts, so the new thread inherits the mask and
  // sigwait takes them instead of the default action ending the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // The main thread's queue is set up before its id goes to the signal thread and to Connect,
  // which post to it.
  EnsureMessageQueue();
  const DWORD mainThread = GetCurrentThreadId();
  std::thread([stopSignals, mainThread] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    PostThreadMessage(mainThread, WM_QUIT, 0, 0);
  }).detach();

  // The receiver and the options it refers to outlive the session, which is disconnected before
  // main returns.
  Receiver receiver(o);
  CVantrel manager;
  manager.Initialize(1, 2);
  const std::string server = o.ServerString();
  LiveConnectOptions connectOptions;
  connectOptions.tls = o.tls;
  connectOptions.verifyCertificate = !o.insecure;
  connectOptions.caFile = o.caFile;
  connectOptions.trustedFingerprint = o.trustFingerprint;
  // The main thread's id is the target of the notifications, so connect and closed messages arrive
  // in the loop below; with --async the outcome is expected as LIVE_MSG_CONNECT.
  const int connected =
      manager.Connect(server.c_str(), o.port, 0, &receiver, nullptr, o.user.c_str(),
                      o.password.c_str(), o.method, o.async ? 1 : 0,
                      static_cast<long>(mainThread), connectOptions);
  // A failure the call reports at once is printed with the library's last connect error for
  // channel 0.
  if (!connected) {
    PrintError(o, manager.GetLastConnectError(0));
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  auto nextStats = start + std::chrono::seconds(1);
  // In async mode nothing counts as playing until a LIVE_MSG_CONNECT with lParam 0 arrives, so no
  // figures are printed before it.
  bool playing = !o.async, closed = false, failed = false;
  unsigned long long dropsShown = 0;
  unsigned statsShown = 0;
  // Ends on the time limit, a WM_QUIT from the signal thread, a closed session, or a failed async
  // connect.
  while (!closed && !failed) {
    const auto now = Clock::now();
    if (now >= end) break;
    // Once a second, while playing, prints the figures; every fifth time it also prints the
    // reception report, and it prints the drops whenever their total differs from the one printed
    // last.
    if (now >= nextStats) {
      unsigned short frames = 0;
      unsigned long bytes = 0;
      if (playing && manager.GetVideoInfo(0, &frames, &bytes)) {
        if (o.json) Line("{\"event\":\"stats\",\"frames\":%u,\"bytes\":%lu}", frames, bytes);
        else Line("stats frames=%u bytes=%lu", frames, bytes);
        // Every 5 s, with the receiver reports: what they tell the server.
        if (++statsShown % 5 == 0) {
          const LiveReception r = manager.GetReception(0);
          if (o.json) {
            Line("{\"event\":\"reception\",\"received\":%llu,\"lost\":%lld,\"jitter\":%lu,"
                 "\"reports\":%llu,\"late\":%llu,\"duplicates\":%llu,\"method\":\"%s\"}",
                 r.received, r.lost, r.jitter, r.reports, r.late, r.duplicates,
                 MethodName(r.method));
          } else {
            Line("reception received=%llu lost=%lld jitter=%lu reports=%llu late=%llu "
                 "duplicates=%llu method=%s",
                 r.received, r.lost, r.jitter, r.reports, r.late, r.duplicates,
                 MethodName(r.method));
          }
        }
        const std::vector<LiveDropCount> drops = manager.GetDropCounts(0);
        if (DropTotal(drops) != dropsShown) {
          PrintDrops(o, drops);
          dropsShown = DropTotal(drops);
        }
      }
      // nextStats steps by exactly one second from the start rather than from now, so the figures
      // keep their rhythm when a round runs late; the continue rechecks the time before waiting.
      nextStats += std::chrono::seconds(1);
      continue;
    }
    // Waits until the next figures or the end, whichever comes first. The extra millisecond makes
    // up for truncation: a wait of 0.4 ms would truncate to 0, and the loop would wake early and
    // spin.
    const auto wait = std::min(end, nextStats) - now;
    WaitMessageFor(static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1));
    MSG msg;
    // Drains every queued message before going back to the time checks.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        closed = true;
        break;
      }
      PrintNotification(o, msg);
      if (msg.message == LIVE_MSG_CONNECT) {
        // lParam 0 means the async connect succeeded; any other value ends the run as a failure.
        playing = msg.lParam == 0;
        if (!playing) {
          PrintError(o, manager.GetLastConnectError(0));
          failed = true;
        }
      } else if (msg.message == LIVE_MSG_CLOSED) {
        closed = true;
      }
    }
  }
  // Messages still queued after the disconnect, including any it posted, are printed before the
  // summary.
  manager.Disconnect(0);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) PrintNotification(o, msg);
  receiver.PrintSummary();
  // Exits with 0 only when no connect failed and at least one unit of any kind arrived; a run cut
  // short by a signal still succeeds if units came.
  return !failed && receiver.totalUnits() > 0 ? 0 : 1;
}
