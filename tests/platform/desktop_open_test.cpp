// The folder opener: xdg-open starts with the default signal mask and handlers, also when the
// caller blocks SIGINT/SIGTERM (as corvane-host does for sigwait) and ignores SIGPIPE.
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The hex mask of one "SigBlk:"-style line of /proc/<pid>/status text.
std::uint64_t MaskOf(const std::string& status, const std::string& field) {
  const auto at = status.find(field + ":");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

TEST(DesktopOpen, XdgOpenGetsTheDefaultSignalMaskAndHandlers) {
  char pattern[] = "/tmp/corvane-desktop-open-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  int status[2];
  ASSERT_EQ(pipe(status), 0);
  fcntl(status[0], F_SETFD, FD_CLOEXEC);  // the write end is inherited by the stand-in
  // A stand-in for xdg-open that reports its own signal state on the inherited pipe.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status >&"
                                  << status[1] << "\n";
  chmod((dir / "xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);

  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  struct sigaction ignore {}, savedPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipe);

  const bool started = platform::OpenFolderInDesktop(dir.string());

  sigaction(SIGPIPE, &savedPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  setenv("PATH", savedPath.c_str(), 1);
  close(status[1]);
  ASSERT_TRUE(started);

  std::string text;
  for (;;) {  // until the stand-in has ended (end of the pipe)
    pollfd p{status[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "xdg-open stand-in did not report";
    char chunk[512];
    const ssize_t n = read(status[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(status[0]);
  std::filesystem::remove_all(dir);

  ASSERT_NE(text.find("SigBlk:"), std::string::npos) << text;
  EXPECT_EQ(MaskOf(text, "SigBlk"), 0u) << text;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) {
    EXPECT_EQ(MaskOf(text, "SigIgn") & Bit(signal), 0u) << "ignored: " << signal << "\n" << text;
  }
}

}  // namespace
