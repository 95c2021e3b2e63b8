// Starts a program of ours (the demo camera, vantrel-cli) for a test and ends it by its id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  // Starts argv[0] with its standard output on a pipe (read with ReadLine/ReadAll); its
  // standard error on stderrFd when one is given, and with env instead of ours when given.
  bool Start(const std::vector<std::string>& argv, int stderrFd = -1,
             const std::vector<std::string>* env = nullptr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
      for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    const int rc =
        posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      return false;
    }
    out_ = out[0];
    return true;
  }

  // One line of its output, waiting at most timeoutMs. False at the end or on time-out.
  bool ReadLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
  }

  // Everything it writes until it exits; returns its exit status (-1 when killed or on time-out).
  int Wait(std::string* output, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        Kill();
        break;
      }
      if (!ReadSome(static_cast<int>(left))) break;
    }
    if (output) *output = buffer_;
    return Reap();
  }

  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    Reap();
  }

  pid_t pid() const { return pid_; }

 private:
  bool ReadSome(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int Reap() {
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The demo camera (the GStreamer RTSP server) on 127.0.0.1 and an ephemeral port.
class DemoCamera {
 public:
  bool Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {CORVANE_BINARY_DIR "/bin/demo-camera", "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.Start(argv)) return false;
    std::string line;
    while (process_.ReadLine(line, 20000)) {
      if (line.rfind("READY ", 0) == 0) {
        port_ = static_cast<unsigned short>(std::stoi(line.substr(6)));
        return true;
      }
    }
    return false;
  }
  unsigned short port() const { return port_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  unsigned short port_ = 0;
};

}  // namespace testsupport
