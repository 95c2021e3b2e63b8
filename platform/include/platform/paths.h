// Folders of the system the libraries write to: the log root.
#pragma once

#include <string>

namespace platform {

// Root of the session library's log: $VANTREL_LOG_ROOT, else $XDG_STATE_HOME, else
// ~/.local/state. The library adds "/Log_TESK/Vantrel".
std::string LogRoot();

// Creates one directory level; an existing directory or any failure is ignored (the caller
// finds out when it opens a file there).
void CreateDirectoryIgnoringFailure(const std::string& path);

}  // namespace platform
