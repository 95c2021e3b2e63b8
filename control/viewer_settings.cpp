#include "viewer_settings.h"

#include "platform/paths.h"
#include "platform/user_dirs.h"

CViewerSettings::CViewerSettings(std::string registryFile) : store_(std::move(registryFile)) {
  MakeSnapshotFolder();
  OpenKeyAndReadDrawMode();
}

void CViewerSettings::MakeSnapshotFolder() {
  snapshotFolder_ = platform::SnapshotFolder();
  // One level only: a missing pictures folder makes later snapshot files fail, quietly.
  platform::CreateDirectoryIgnoringFailure(snapshotFolder_);
}

void CViewerSettings::OpenKeyAndReadDrawMode() {
  bool created = false;
  if (store_.CreateKey(kKey, &created) != platform::RegStatus::Ok) {
    drawMode_ = 0;  // no store: mode 0 for the whole session, menu changes kept in memory
    return;
  }
  keyOpen_ = true;
  if (!created) {
    platform::DWORD stored = 0;
    if (store_.GetDword(kKey, kDrawModeValue, &stored) == platform::RegStatus::Ok) {
      drawMode_ = static_cast<std::int32_t>(stored);
      return;
    }
  }
  // A fresh key, or a value that is missing or not a DWORD: 0, written back.
  (void)store_.SetDword(kKey, kDrawModeValue, 0);
  drawMode_ = 0;
}

void CViewerSettings::SetDrawMode(std::int32_t mode) {
  std::lock_guard lock(lock_);
  if (keyOpen_) (void)store_.SetDword(kKey, kDrawModeValue, static_cast<platform::DWORD>(mode));
  drawMode_ = mode;
}
