// The user's folders, as the XDG base-directory and user-dirs conventions name them, and
// opening a folder in the desktop's file manager.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $HOME, else the password database's home, else "/tmp".
std::string HomeDir();
// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
std::string ConfigHome();
// XDG_PICTURES_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures.
std::string UserPicturesDir();

// The folder of snapshots in the pictures folder: the control writes them there and the host
// serves them to the page from there.
inline constexpr const char* kSnapshotFolderName = "ZodiduzAderu - Snapshot";
std::string SnapshotFolder();

// Reads one XDG_<NAME>_DIR entry of a user-dirs.dirs text ("$HOME/..." or an absolute path,
// in double quotes). nullopt when absent or malformed.
std::optional<std::string> ParseUserDirsEntry(std::string_view fileText, std::string_view name,
                                              const std::string& home);

// Opens a folder with xdg-open when it is installed; does not wait for it. False when it could
// not be started. xdg-open gets no signal blocked and every handler at its default, whatever
// the caller blocks or ignores.
bool OpenFolderInDesktop(const std::string& path);

}  // namespace platform
