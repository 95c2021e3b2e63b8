// Self-registration in the registry store.
#include "corvane/ids.h"
#include "registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace platform;

namespace {

// Each test gets its own folder, named from the process id and the test name and removed both
// before and after, so parallel runs and leftovers from earlier runs never share a registry file.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("corvane-reg-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    file_ = (dir_ / "registry").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Collects each key's path as stored in the snapshot; the snapshot's map key is not used.
  static std::set<std::string> Keys(RegistryStore& store) {
    std::set<std::string> keys;
    for (const auto& [lower, key] : store.Snapshot().keys) keys.insert(key.path);
    return keys;
  }
  // Fails the test, naming the key and value, when the read does not succeed, and still returns
  // whatever v holds; tests use the empty name for a key's unnamed value.
  static std::string String(RegistryStore& store, const std::string& key, const char* name = "") {
    std::string v;
    EXPECT_EQ(store.GetString(key, name, &v), RegStatus::Ok) << key << " " << name;
    return v;
  }

  std::filesystem::path dir_;
  std::string file_;
};

// Key paths below which registration writes; kCat1 and kCat2 are the two category keys under
// Component Categories.
const std::string kCtl = "CLSID\\{FE4F5263-11D5-4724-95BA-A978983B6369}";
const std::string kPage = "CLSID\\{DDC012F8-A786-4584-856D-044BC1F49414}";
const std::string kLib = "TypeLib\\{DE2BA9C8-CF2E-41DF-8B64-441C516B64AE}";
const std::string kCat1 = "Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const std::string kCat2 = "Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

// A store whose writes below one key fail.
class FailingStore : public RegistryStore {
 public:
  // Only SetString is overridden, so other writes such as SetDword still reach the real store.
  FailingStore(std::string file, std::string failBelow)
      : RegistryStore(std::move(file)), failBelow_(std::move(failBelow)) {}
  RegStatus SetString(std::string_view key, std::string_view name, std::string_view value) override {
    // A case-sensitive prefix test: failBelow_ "CLSID" fails that key and every key below it.
    if (key.starts_with(failBelow_)) return RegStatus::IoError;
    return RegistryStore::SetString(key, name, value);
  }

 private:
  std::string failBelow_;
};

}  // namespace

// The key set is compared for equality, so any extra key written by registration fails the test as
// much as a missing one.
TEST_F(RegistrationTest, WritesTheClassesTypeLibraryAndCategories) {
  RegistryStore store(file_);
  ASSERT_EQ(RegisterCorvane(store, "/opt/corvane/libcorvane.so"), S_OK);

  const std::set<std::string> expected = {
      "CLSID", kCtl, kCtl + "\\ProgID", kCtl + "\\InprocServer32", kCtl + "\\ToolboxBitmap32",
      kCtl + "\\Control", kCtl + "\\MiscStatus", kCtl + "\\MiscStatus\\1", kCtl + "\\TypeLib",
      kCtl + "\\Version", kCtl + "\\Implemented Categories",
      kCtl + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
      kCtl + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}",
      kPage, kPage + "\\ProgID", kPage + "\\InprocServer32",
      "CORVANE.NetworkCtrl.1", "CORVANE.NetworkCtrl.1\\CLSID",
      "CORVANE.NetworkPropPage.1", "CORVANE.NetworkPropPage.1\\CLSID",
      "TypeLib", kLib, kLib + "\\1.0", kLib + "\\1.0\\0", kLib + "\\1.0\\0\\linux",
      kLib + "\\1.0\\FLAGS", kLib + "\\1.0\\HELPDIR",
      "Interface", "Interface\\{BC322BD5-6359-47D4-9926-363FE6A11024}",
      "Interface\\{BC322BD5-6359-47D4-9926-363FE6A11024}\\TypeLib",
      "Interface\\{A222643E-744A-46F8-85FE-02883EC5C2E3}",
      "Interface\\{A222643E-744A-46F8-85FE-02883EC5C2E3}\\TypeLib",
      "Component Categories", kCat1, kCat2};
  EXPECT_EQ(Keys(store), expected);

  EXPECT_EQ(String(store, kCtl), "Vuvevid Adedivi");
  EXPECT_EQ(String(store, kCtl + "\\InprocServer32"), "/opt/corvane/libcorvane.so");
  EXPECT_EQ(String(store, kCtl + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(String(store, kCtl + "\\MiscStatus\\1"), "131473");  // 0x20191
  EXPECT_EQ(String(store, kCtl + "\\TypeLib"), "{DE2BA9C8-CF2E-41DF-8B64-441C516B64AE}");
  EXPECT_EQ(String(store, kCtl + "\\Version"), "1.0");
  EXPECT_EQ(String(store, kCtl + "\\ProgID"), "CORVANE.NetworkCtrl.1");
  EXPECT_EQ(String(store, "CORVANE.NetworkCtrl.1\\CLSID"), "{FE4F5263-11D5-4724-95BA-A978983B6369}");
  EXPECT_EQ(String(store, kPage), "Network Property Page");
  EXPECT_EQ(String(store, kPage + "\\InprocServer32"), "/opt/corvane/libcorvane.so");
  // The category descriptions are stored under the value name "409", not as the key's unnamed
  // value.
  EXPECT_EQ(String(store, kCat1, "409"), "Controls that are safely scriptable");
  EXPECT_EQ(String(store, kCat2, "409"), "Controls safely initializable from persistent data");
}

// The store is seeded with keys of other software, one under CLSID, which must survive both
// registration and unregistration.
TEST_F(RegistrationTest, UnregisterRemovesExactlyWhatRegistrationWrote) {
  RegistryStore store(file_);
  store.SetDword("Software\\ZMV", "DrawMode", 1);
  store.SetString("CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", "", "/other.so");
  const auto before = Keys(store);
  ASSERT_EQ(RegisterCorvane(store, "/opt/libcorvane.so"), S_OK);
  ASSERT_EQ(UnregisterCorvane(store), S_OK);
  // The category descriptions are shared by every control and stay.
  auto expected = before;
  // "CLSID" needs no insert: it was already in before, as the parent of the seeded class key,
  // while TypeLib and Interface only came with registration and stay.
  expected.insert({"Component Categories", kCat1, kCat2, "TypeLib", "Interface"});
  EXPECT_EQ(Keys(store), expected);
  EXPECT_EQ(UnregisterCorvane(store), S_OK);  // again: nothing left to remove is no error
}

TEST_F(RegistrationTest, FailuresMapToTheirStep) {
  {
    // A plain file named "file" makes dir/file/registry a path that cannot be created, so both
    // registration and unregistration report the type-library step.
    std::filesystem::create_directories(dir_);
    std::ofstream((dir_ / "file").string()) << "x";
    RegistryStore unwritable((dir_ / "file" / "registry").string());
    EXPECT_EQ(RegisterCorvane(unwritable, "/opt/libcorvane.so"), SELFREG_E_TYPELIB);
    EXPECT_EQ(UnregisterCorvane(unwritable), SELFREG_E_TYPELIB);
  }
  // Failing writes below CLSID map to SELFREG_E_CLASS, below TypeLib to SELFREG_E_TYPELIB, and an
  // empty module path also to SELFREG_E_TYPELIB.
  FailingStore classes(file_, "CLSID");
  EXPECT_EQ(RegisterCorvane(classes, "/opt/libcorvane.so"), SELFREG_E_CLASS);
  FailingStore typelib(file_, "TypeLib");
  EXPECT_EQ(RegisterCorvane(typelib, "/opt/libcorvane.so"), SELFREG_E_TYPELIB);
  RegistryStore store(file_);
  EXPECT_EQ(RegisterCorvane(store, ""), SELFREG_E_TYPELIB);  // the module's path is unknown
}

// Category writes fail here, yet RegisterCorvane still returns S_OK and leaves no Implemented
// Categories key on the class.
TEST_F(RegistrationTest, CategoryFailureIsNotReportedAndLeavesNoMark) {
  FailingStore store(file_, "Component Categories");
  ASSERT_EQ(RegisterCorvane(store, "/opt/libcorvane.so"), S_OK);
  EXPECT_FALSE(store.KeyExists(kCtl + "\\Implemented Categories"));
}

TEST(CategoryDescription, CutToOneHundredTwentySevenCharacters) {
  EXPECT_EQ(CategoryDescriptionText("Controls that are safely scriptable"), "Controls that are safely scriptable");
  EXPECT_EQ(CategoryDescriptionText(std::string(127, 'x')), std::string(127, 'x'));
  EXPECT_EQ(CategoryDescriptionText(std::string(200, 'x')), std::string(127, 'x'));
  std::string korean;
  for (int i = 0; i < 130; ++i) korean += "일";
  const std::string cut = CategoryDescriptionText(korean);
  // Each character is three bytes in UTF-8: 130 characters (390 bytes) become 127 characters, 381
  // bytes, so the cut counts characters and never splits one.
  EXPECT_EQ(cut.size(), 127u * 3);  // whole characters only
}
