// Load driver: for N sessions of one pre-encoded H.264 stream from the local GStreamer RTSP
// server (the demo camera serving a clip, so the server spends little CPU), runs our receiver,
// ffmpeg (-c copy -f null) and gst-launch (rtspsrc ! rtph264depay ! fakesink) one after the
// other, each as one process receiving all N streams, and reports the client's CPU seconds per
// stream-second while every stream flows, peak resident memory (from wait4), and frames lost
// where the client lets us count them (-1: not measured).
// The CPU time is taken over a window of S seconds that starts once the client receives every
// stream (our receiver: all sessions connected; ffmpeg: its output started, which it does only
// after opening every input, one after the other; gst-launch: every stream's progressreport
// spoke), so that neither a client's start nor its end counts, nor time spent still opening
// inputs. How long the start took is shown apart.
// A figure is only worth something when the client really received every stream, so each
// client reports what it got per stream: our receiver its frames per channel, ffmpeg its
// packets muxed per output stream (-loglevel verbose, at exit), gst-launch the position a
// progressreport behind each depayloader reached. A client that ended early, did not get every
// stream going, or has a stream with less than 80 % of the window's frames is reported as
// failed.
//   bench_load [--seconds S] [--sizes 1,16] [--method udp|tcp]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string output;
  bool endedEarly = false;  // it had exited before it was told to stop
};

// Without `logFile` the child's standard output is read through a pipe and its errors are
// dropped; with it, both go to that file (a peer's chatter could fill a pipe nobody reads
// during the run and stall it).
Child Spawn(const std::vector<std::string>& argv, const std::string& logFile = {}) {
  Child c;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  if (logFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  c.out = pipeFds[0];
  return c;
}

// Reads the child's output until a line containing `word` or the time limit.
bool WaitForWord(Child& c, const char* word, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (c.output.find(word) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(c.out, buffer, sizeof buffer);
    if (n <= 0) return false;
    c.output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Ends the child (SIGINT, then SIGKILL after 10 s) and returns its resource use.
rusage Finish(Child& c) {
  rusage usage{};
  if (c.pid <= 0) return usage;
  int status = 0;
  if (wait4(c.pid, &status, WNOHANG, &usage) == c.pid) {
    c.endedEarly = true;
    if (c.out >= 0) close(c.out);
    c.pid = -1;
    return usage;
  }
  kill(c.pid, SIGINT);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    char buffer[4096];
    pollfd p{c.out, POLLIN, 0};
    bool waited = false;
    if (c.out >= 0 && poll(&p, 1, 100) > 0) {
      const ssize_t n = read(c.out, buffer, sizeof buffer);
      if (n > 0) {
        c.output.append(buffer, static_cast<std::size_t>(n));
      } else {
        close(c.out);  // nothing more will come: wait without spinning on the closed pipe
        c.out = -1;
      }
      waited = true;
    }
    if (!waited && c.out < 0) poll(nullptr, 0, 100);
    const pid_t done = wait4(c.pid, &status, WNOHANG, &usage);
    if (done == c.pid) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(c.pid, SIGKILL);
      wait4(c.pid, &status, 0, &usage);
      break;
    }
  }
  if (c.out >= 0) close(c.out);
  c.pid = -1;
  return usage;
}

// CPU time of a running process, all its threads (also those that ended) together; -1 once it
// is gone.
double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) {
    return -1;
  }
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Result {
  std::string client;
  int n;
  double cpuPerStreamSecond;
  long peakRssKb;
  long framesLost;
  int streamsReceived;  // streams that got most of the measured window's frames
  double startupSeconds;  // until every stream was coming in
  std::string failure;  // empty when the figure counts
};

constexpr int kClipFramesPerSecond = 25;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Our receiver: "per-channel=f0,f1,..." frames delivered on each channel.
std::vector<long> ReceiverCounts(const std::string& output) {
  std::vector<long> counts;
  const auto at = output.find("per-channel=");
  if (at == std::string::npos) return counts;
  const char* p = output.c_str() + at + 12;
  while (*p >= '0' && *p <= '9') {
    char* end = nullptr;
    counts.push_back(std::strtol(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  return counts;
}

// ffmpeg: "Output stream #0:<k> (video): <packets> packets muxed", one H.264 access unit a
// packet.
std::vector<long> FfmpegCounts(const std::string& log, int n) {
  std::vector<long> counts(static_cast<std::size_t>(n), 0);
  for (int k = 0; k < n; ++k) {
    const std::string key = "Output stream #0:" + std::to_string(k) + " (video): ";
    const auto at = log.find(key);
    if (at != std::string::npos) counts[k] = std::atol(log.c_str() + at + key.size());
  }
  return counts;
}

// gst-launch: the last "s<k> (hh:mm:ss): <seconds> / ..." line of each stream's
// progressreport, which reports only while buffers pass it; seconds of stream count as frames.
std::vector<long> GstCounts(const std::string& log, int n) {
  std::vector<long> counts(static_cast<std::size_t>(n), 0);
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    int k = -1;
    int h = 0, m = 0, sec = 0;
    long position = 0;
    if (std::sscanf(line.c_str(), "s%d (%d:%d:%d): %ld /", &k, &h, &m, &sec, &position) == 5 &&
        k >= 0 && k < n) {
      counts[k] = position * kClipFramesPerSecond;
    }
  }
  return counts;
}

constexpr int kStartLimitSeconds = 90;

// Until the peer is past opening its inputs (ffmpeg opens them one after the other, each taking
// about a second to probe) and every stream flows; false after kStartLimitSeconds.
bool WaitForAllStreams(const std::string& client, const std::string& logFile, int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kStartLimitSeconds);
  while (std::chrono::steady_clock::now() < end) {
    const std::string log = ReadFile(logFile);
    if (client == "ffmpeg") {
      // Printed once every input is open and the output has started.
      if (log.find("Output #0") != std::string::npos) return true;
    } else {
      bool all = true;
      for (int k = 0; k < n && all; ++k) {
        all = log.find("s" + std::to_string(k) + " (") != std::string::npos;
      }
      if (all) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  std::vector<int> sizes = {1, 16};
  std::string method = "udp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (char* t = std::strtok(argv[++i], ","); t; t = std::strtok(nullptr, ",")) {
        sizes.push_back(std::atoi(t));
      }
    } else if (a == "--method" && i + 1 < argc) {
      method = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_load [--seconds S] [--sizes 1,16] [--method udp|tcp]\n");
      return 2;
    }
  }
  const std::string bin = CORVANE_BINARY_DIR "/bin";
  const std::string clip = CORVANE_BINARY_DIR "/bench-load-clip.mkv";
  struct stat st {};
  if (stat(clip.c_str(), &st) != 0) {
    // About 2 Mbit/s of H.264 at 704 x 480, 25 frames a second, key frame every second.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=704x480:rate=25,noise=alls=12:allf=t' "
        "-t 90 -c:v libx264 -preset veryfast -b:v 2M -maxrate 2M -bufsize 1M -g 25 -bf 0 "
        "-pix_fmt yuv420p '" + clip + "'";
    std::fprintf(stderr, "making the load clip...\n");
    if (std::system(make.c_str()) != 0) return 1;
  }
  const std::string mount = "( filesrc location=" + clip +
                            " ! matroskademux ! h264parse config-interval=-1 ! "
                            "rtph264pay name=pay0 pt=96 mtu=1400 )";

  std::vector<Result> results;
  for (int n : sizes) {
    for (const std::string client : {"vantrel", "ffmpeg", "gstreamer"}) {
      Child camera = Spawn({bin + "/demo-camera", "--port", "0", "--mount", "/load", mount});
      if (!WaitForWord(camera, "\n", 20000)) {
        std::fprintf(stderr, "demo camera did not start\n");
        return 1;
      }
      const std::string url =
          "rtsp://127.0.0.1:" + std::to_string(std::atoi(camera.output.c_str() + 6)) + "/load";
      std::vector<std::string> command;
      if (client == "vantrel") {
        command = {bin + "/bench_receiver", std::to_string(n), url, method};
      } else if (client == "ffmpeg") {
        // Verbose only for the per-stream figures printed at exit; nothing more while it runs.
        command = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "verbose",
                   "-nostats"};
        for (int i = 0; i < n; ++i) {
          for (const char* o : {"-rtsp_transport", method.c_str(), "-i"}) command.push_back(o);
          command.push_back(url);
        }
        for (int i = 0; i < n; ++i) {
          command.push_back("-map");
          command.push_back(std::to_string(i));
        }
        for (const char* o : {"-c", "copy", "-f", "null", "-"}) command.push_back(o);
      } else {
        command = {"gst-launch-1.0", "-q"};
        for (int i = 0; i < n; ++i) {
          for (const std::string& o :
               {std::string("rtspsrc"), "location=" + url,
                std::string("protocols=") + (method == "tcp" ? "tcp" : "udp"),
                std::string("!"), std::string("rtph264depay"), std::string("!"),
                std::string("progressreport"), "name=s" + std::to_string(i),
                std::string("update-freq=2"), std::string("!"), std::string("fakesink"),
                std::string("sync=false")}) {
            command.push_back(o);
          }
        }
      }
      const std::string logFile =
          client == "vantrel" ? std::string() : std::string(CORVANE_BINARY_DIR "/bench-load-") +
                                                    client + ".log";
      Child c = Spawn(command, logFile);
      const auto started = std::chrono::steady_clock::now();
      bool streaming = false;
      if (client == "vantrel") {
        streaming = WaitForWord(c, "ready", kStartLimitSeconds * 1000);
      } else {
        streaming = WaitForAllStreams(client, logFile, n);
      }
      const double startup =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const double cpuBefore = ProcessCpuSeconds(c.pid);
      if (streaming) std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const double cpuAfter = ProcessCpuSeconds(c.pid);
      const rusage usage = Finish(c);
      Finish(camera);
      long lost = -1;
      std::vector<long> counts;
      if (client == "vantrel") {
        const auto at = c.output.find("lost=");
        if (at != std::string::npos) lost = std::atol(c.output.c_str() + at + 5);
        counts = ReceiverCounts(c.output);
      } else if (client == "ffmpeg") {
        counts = FfmpegCounts(ReadFile(logFile), n);
      } else {
        counts = GstCounts(ReadFile(logFile), n);
      }
      // Counted over the client's whole life; the measured window alone brings more.
      const long needed = static_cast<long>(kClipFramesPerSecond) * seconds * 4 / 5;
      int received = 0;
      for (long count : counts) received += count >= needed ? 1 : 0;
      std::string failure;
      if (c.endedEarly || cpuBefore < 0 || cpuAfter < 0) {
        failure = "ended early";
      } else if (!streaming) {
        failure = "not receiving every stream after " + std::to_string(kStartLimitSeconds) + " s";
      } else if (received < n) {
        failure = std::to_string(n - received) + " of " + std::to_string(n) +
                  " streams short of " + std::to_string(needed) + " frames";
      }
      results.push_back({client, n, (cpuAfter - cpuBefore) / (static_cast<double>(n) * seconds),
                         usage.ru_maxrss, lost, received, startup, failure});
      std::fprintf(stderr, "%s N=%d %s\n", client.c_str(), n,
                   failure.empty() ? "done" : ("FAILED: " + failure).c_str());
    }
  }

  std::printf("%s, %d s\n", method.c_str(), seconds);
  std::printf("%-10s %4s %22s %14s %12s %9s %9s\n", "client", "N", "cpu s/stream-second",
              "peak RSS kB", "frames lost", "startup s", "received");
  for (const auto& r : results) {
    char figure[32];
    if (r.failure.empty()) {
      std::snprintf(figure, sizeof figure, "%.5f", r.cpuPerStreamSecond);
    } else {
      std::snprintf(figure, sizeof figure, "failed");
    }
    std::printf("%-10s %4d %22s %14ld %12ld %9.1f %6d/%-2d%s%s\n", r.client.c_str(), r.n,
                figure, r.peakRssKb, r.framesLost, r.startupSeconds, r.streamsReceived, r.n,
                r.failure.empty() ? "" : "  ", r.failure.c_str());
  }
  // A failed client's figure is "failed": it measured something other than N streams.
  for (const auto& r : results) {
    if (r.failure.empty()) {
      std::printf("load,%s,%d,%.5f,%ld,%ld\n", r.client.c_str(), r.n, r.cpuPerStreamSecond,
                  r.peakRssKb, r.framesLost);
    } else {
      std::printf("load,%s,%d,failed,%ld,%ld\n", r.client.c_str(), r.n, r.peakRssKb,
                  r.framesLost);
    }
  }
  return 0;
}
