#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string LogRoot() {
  if (const char* v = std::getenv("VANTREL_LOG_ROOT"); v && *v) return v;
  if (const char* v = std::getenv("XDG_STATE_HOME"); v && *v) return v;
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty()) h = "/tmp";
  CreateDirectoryIgnoringFailure(h + "/.local");
  CreateDirectoryIgnoringFailure(h + "/.local/state");
  return h + "/.local/state";
}

void CreateDirectoryIgnoringFailure(const std::string& path) { (void)mkdir(path.c_str(), 0755); }

}  // namespace platform
