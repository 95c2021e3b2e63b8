#include "platform/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Longest user-dirs.dirs that is read; the real file is a few hundred bytes.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxUserDirsBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string ConfigHome() {
  // Relative values are invalid by the base-directory rules and are ignored.
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/') return v;
  return HomeDir() + "/.config";
}

std::optional<std::string> ParseUserDirsEntry(std::string_view text, std::string_view name,
                                              const std::string& home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.remove_suffix(1);
    }
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.starts_with("$HOME")) {
      const std::string_view rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      path = home + std::string(rest);
    } else if (value.starts_with("/")) {
      path = std::string(value);
    } else {
      continue;
    }
    // Backslash escapes of the shell syntax: \" \\ \$ \`
    std::string unescaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '\\' && i + 1 < path.size()) ++i;
      unescaped += path[i];
    }
    while (unescaped.size() > 1 && unescaped.back() == '/') unescaped.pop_back();
    found = std::move(unescaped);  // the last assignment wins, as in the shell
  }
  return found;
}

std::string UserPicturesDir() {
  const std::string home = HomeDir();
  const std::string text = ReadSmallFile(ConfigHome() + "/user-dirs.dirs");
  if (auto dir = ParseUserDirsEntry(text, "XDG_PICTURES_DIR", home)) {
    // "$HOME/" alone means the home folder itself, which the convention treats as disabled.
    if (*dir != home) return *dir;
  }
  return home + "/Pictures";
}

std::string SnapshotFolder() { return UserPicturesDir() + "/" + kSnapshotFolderName; }

bool OpenFolderInDesktop(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "xdg-open";
  std::string target = path;
  char* argv[] = {arg0, target.data(), nullptr};
  pid_t pid = 0;
  // The caller may block SIGINT and SIGTERM (a program that takes them with sigwait) and
  // ignore SIGPIPE; the desktop's opener and what it starts get the default mask and handlers.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Reaped by a detached thread so that no zombie is left and the caller does not wait.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
