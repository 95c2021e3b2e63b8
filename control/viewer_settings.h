// The control's one persisted setting (the draw mode, in the registry store under
// "Software\ZMV" / "DrawMode") and the snapshot folder.
#pragma once

#include "platform/registry.h"
#include "platform/user_dirs.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CViewerSettings {
 public:
  static constexpr const char* kKey = "Software\\ZMV";
  static constexpr const char* kDrawModeValue = "DrawMode";
  static constexpr const char* kSnapshotFolderName = platform::kSnapshotFolderName;

  // Works out and creates the snapshot folder, then opens the key and reads the draw mode.
  // registryFile empty: the user's default store.
  explicit CViewerSettings(std::string registryFile = {});
  CViewerSettings(const CViewerSettings&) = delete;
  CViewerSettings& operator=(const CViewerSettings&) = delete;

  // 0 = YUV, 1 = RGB; other stored values are kept as they are. Any thread, without the lock.
  std::int32_t GetDrawMode() const { return drawMode_.load(std::memory_order_relaxed); }
  // UI thread. Stores the mode (in the registry when the key could be opened).
  void SetDrawMode(std::int32_t mode);
  std::string GetSnapshotFolder() const { return snapshotFolder_; }
  bool keyOpen() const { return keyOpen_; }

 private:
  void MakeSnapshotFolder();
  void OpenKeyAndReadDrawMode();

  platform::RegistryStore store_;
  std::string snapshotFolder_;
  bool keyOpen_ = false;
  std::mutex lock_;  // serialises SetDrawMode
  std::atomic<std::int32_t> drawMode_{0};
};
