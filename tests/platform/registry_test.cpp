// The registry store: values and keys, the file format's integrity check, and what happens to
// a damaged file.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("registry-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    file_ = (dir_ / "corvane" / "registry").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& text) const {
    fs::create_directories(fs::path(file_).parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }

  fs::path dir_;
  std::string file_;
};

}  // namespace

TEST_F(RegistryStoreTest, ValuesSurviveReopeningAndKeepTheirType) {
  {
    RegistryStore reg(file_);
    bool created = false;
    ASSERT_EQ(reg.CreateKey("Software\\ZMV", &created), RegStatus::Ok);
    EXPECT_TRUE(created);
    EXPECT_EQ(reg.CreateKey("software\\zmv", &created), RegStatus::Ok);
    EXPECT_FALSE(created);  // names compare without case
    EXPECT_EQ(reg.SetDword("Software\\ZMV", "DrawMode", 7), RegStatus::Ok);
    EXPECT_EQ(reg.SetString("CLSID\\{X}\\InprocServer32", "", "/a b/lib%corvane.so\n"),
              RegStatus::Ok);
  }
  RegistryStore reg(file_);
  DWORD mode = 0;
  EXPECT_EQ(reg.GetDword("SOFTWARE\\zmv", "drawmode", &mode), RegStatus::Ok);
  EXPECT_EQ(mode, 7u);
  std::string path;
  EXPECT_EQ(reg.GetString("CLSID\\{X}\\InprocServer32", "", &path), RegStatus::Ok);
  EXPECT_EQ(path, "/a b/lib%corvane.so\n");
  EXPECT_EQ(reg.GetString("Software\\ZMV", "DrawMode", &path), RegStatus::WrongType);
  EXPECT_EQ(reg.GetDword("Software\\ZMV", "Other", &mode), RegStatus::NotFound);
  EXPECT_TRUE(reg.KeyExists("CLSID\\{X}"));  // parents are made with their children
  EXPECT_EQ(reg.EnumSubkeys("CLSID"), std::vector<std::string>{"{X}"});
  EXPECT_EQ(reg.EnumValues("Software\\ZMV"), std::vector<std::string>{"DrawMode"});
}

TEST_F(RegistryStoreTest, DeletingKeysAndValues) {
  RegistryStore reg(file_);
  reg.SetString("A\\B\\C", "v", "1");
  reg.SetString("A\\BC", "v", "1");
  EXPECT_EQ(reg.DeleteKey("A\\B"), RegStatus::HasSubkeys);
  EXPECT_EQ(reg.DeleteKeyTree("A\\B"), RegStatus::Ok);
  EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("A\\BC"));  // a sibling whose name starts alike stays
  EXPECT_EQ(reg.DeleteValue("A\\BC", "v"), RegStatus::Ok);
  EXPECT_EQ(reg.DeleteValue("A\\BC", "v"), RegStatus::NotFound);
  EXPECT_EQ(reg.DeleteKey("A\\BC"), RegStatus::Ok);
  EXPECT_EQ(reg.DeleteKey("A\\BC"), RegStatus::NotFound);
}

TEST_F(RegistryStoreTest, BadNamesAreRefused) {
  RegistryStore reg(file_);
  for (const char* key : {"", "\\A", "A\\", "A\\\\B", "A\nB"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(reg.CreateKey(key), RegStatus::InvalidName);
    EXPECT_EQ(reg.SetDword(key, "v", 1), RegStatus::InvalidName);
  }
  EXPECT_EQ(reg.SetDword("A", std::string_view("v\0w", 3), 1), RegStatus::InvalidName);
  EXPECT_FALSE(fs::exists(file_));  // nothing was written
}

TEST_F(RegistryStoreTest, DamagedFileIsKeptAsideAndNeverReadAsValues) {
  {
    RegistryStore reg(file_);
    reg.SetDword("Software\\ZMV", "DrawMode", 1);
  }
  const std::string good = ReadFile();
  struct Damage {
    const char* name;
    std::string text;
  };
  const Damage cases[] = {
      {"TornWrite", good.substr(0, good.size() / 2)},
      {"ValueEdited", [&] {
         std::string t = good;
         t[t.find("D @DrawMode 1") + 12] = '7';
         return t;
       }()},
      {"Empty", ""},
      {"OtherProgram", "[Software]\nDrawMode=1\n"},
      {"Binary", std::string("\0\xff\x01", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_ + ".corrupt");
    WriteFile(c.text);
    RegistryStore reg(file_);
    DWORD mode = 99;
    EXPECT_EQ(reg.GetDword("Software\\ZMV", "DrawMode", &mode), RegStatus::NotFound);
    EXPECT_EQ(mode, 99u);
    EXPECT_TRUE(fs::exists(file_ + ".corrupt"));
  }
}

TEST_F(RegistryStoreTest, UnwritableLocationReportsIoError) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  RegistryStore reg((dir_ / "file" / "registry").string());  // a folder that is a file
  EXPECT_EQ(reg.SetDword("A", "v", 1), RegStatus::IoError);
  EXPECT_EQ(reg.CreateKey("A"), RegStatus::IoError);
}

TEST_F(RegistryStoreTest, ConcurrencyOfWritersLosesNothing) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RegistryStore reg(file_);
      for (int i = 0; i < kEach; ++i) reg.SetDword("K", "v" + std::to_string(t * kEach + i), i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(RegistryStore(file_).EnumValues("K").size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(RegistryFile, SerialisedStoreParsesBackToTheSameContent) {
  RegistryData data;
  auto& key = data.keys["a\\b c"];
  key.path = "A\\B C";
  key.values["x"] = DWORD{4294967295u};
  key.names["x"] = "X";
  key.values[""] = std::string("%@ \t\x7f");
  key.names[""] = "";
  data.keys["a"].path = "A";
  const std::string text = SerializeRegistry(data);
  auto back = ParseRegistry(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(SerializeRegistry(*back), text);
  EXPECT_FALSE(ParseRegistry(text + "K @extra\n"));  // anything after the end line
}

TEST(RegistryPath, FollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(DefaultRegistryPath(), "/x/config/corvane/registry");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(DefaultRegistryPath().substr(DefaultRegistryPath().size() - 25), "/.config/corvane/registry");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}
