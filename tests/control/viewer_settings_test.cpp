// The draw mode in the registry store and the snapshot folder.
#include "control_fixture.h"
#include "snapshot_file.h"
#include "viewer_settings.h"

#include <fstream>

using namespace platform;
using controltest::ControlTest;

namespace {

struct DrawModeCase {
  const char* name;
  std::function<void(RegistryStore&)> before;  // what the store holds first
  std::int32_t mode;                           // read by the settings
  std::optional<DWORD> stored;                 // "DrawMode" afterwards (nullopt: not a DWORD)
};

}  // namespace

TEST_F(ControlTest, DrawModeIsCreatedReadAndRepaired) {
  const DrawModeCase cases[] = {
      {"FreshKey", [](RegistryStore&) {}, 0, 0u},
      {"StoredRgb", [](RegistryStore& r) { r.SetDword("Software\\ZMV", "DrawMode", 1); }, 1, 1u},
      {"StoredSevenKept", [](RegistryStore& r) { r.SetDword("Software\\ZMV", "DrawMode", 7); }, 7, 7u},
      {"UnreadableRewritten", [](RegistryStore& r) { r.SetString("Software\\ZMV", "DrawMode", "1"); }, 0, 0u},
      {"KeyWithoutValue", [](RegistryStore& r) { r.CreateKey("Software\\ZMV"); }, 0, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryStore store;
    store.DeleteKeyTree("Software");
    c.before(store);
    CViewerSettings settings;
    EXPECT_TRUE(settings.keyOpen());
    EXPECT_EQ(settings.GetDrawMode(), c.mode);
    DWORD stored = 99;
    EXPECT_EQ(store.GetDword("Software\\ZMV", "DrawMode", &stored), RegStatus::Ok);
    EXPECT_EQ(stored, *c.stored);
  }
}

TEST_F(ControlTest, DrawModeOfSevenChecksNeitherMenuItem) {
  RegistryStore().SetDword("Software\\ZMV", "DrawMode", 7);
  MakeLive();
  Send(WM_RBUTTONUP);
  ASSERT_EQ(backend_.menus().size(), 1u);
  const auto modes = backend_.menus()[0].items[4].submenu;
  EXPECT_FALSE(modes[0].checked);
  EXPECT_FALSE(modes[1].checked);
}

TEST_F(ControlTest, CorruptStoreCountsAsMissing) {
  const std::string file = DefaultRegistryPath();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file) << "corvane-registry 1\nK @Software\\ZMV\nD @DrawMode 1\n";  // torn
  CViewerSettings settings;
  EXPECT_EQ(settings.GetDrawMode(), 0);
  EXPECT_TRUE(std::filesystem::exists(file + ".corrupt"));
}

TEST_F(ControlTest, WithoutAStoreTheModeLivesInMemory) {
  std::ofstream((home_ / "notadir").string()) << "x";
  CViewerSettings settings((home_ / "notadir" / "registry").string());
  EXPECT_FALSE(settings.keyOpen());
  EXPECT_EQ(settings.GetDrawMode(), 0);
  settings.SetDrawMode(1);
  EXPECT_EQ(settings.GetDrawMode(), 1);
}

TEST_F(ControlTest, SnapshotFolderLiesInThePicturesFolder) {
  std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  std::filesystem::create_directories(home_ / "home" / "Bilder");
  CViewerSettings settings;
  const auto expected = home_ / "home" / "Bilder" / "ZodiduzAderu - Snapshot";
  EXPECT_EQ(settings.GetSnapshotFolder(), expected.string());
  EXPECT_TRUE(std::filesystem::is_directory(expected));
}

TEST_F(ControlTest, SnapshotFolderIsOneLevelOnly) {
  std::filesystem::remove_all(home_ / "home" / "Pictures");
  CViewerSettings settings;  // the missing pictures folder is not made
  EXPECT_EQ(settings.GetSnapshotFolder(), (home_ / "home" / "Pictures" / "ZodiduzAderu - Snapshot").string());
  EXPECT_FALSE(std::filesystem::exists(home_ / "home" / "Pictures"));
}

TEST_F(ControlTest, SnapshotNamesCountUpWithinOneSecond) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t t = 1236261789;  // 2009-03-05 14:03:09 UTC
  const std::string folder = home_.string();
  EXPECT_EQ(SnapshotFileName(t, 0), "20090305-140309.jpg");
  EXPECT_EQ(NextSnapshotPath(folder, t), folder + "/20090305-140309.jpg");
  std::ofstream(folder + "/20090305-140309.jpg") << "x";
  EXPECT_EQ(NextSnapshotPath(folder, t), folder + "/20090305-140309(1).jpg");
  std::filesystem::create_directory(folder + "/20090305-140309(1).jpg");  // a folder counts too
  EXPECT_EQ(NextSnapshotPath(folder, t), folder + "/20090305-140309(2).jpg");
}
