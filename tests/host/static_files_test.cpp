// The files of the web folder: only regular files that resolve inside it, of a bounded size.
#include "static_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::host {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-static-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "web" / "sub");
    fs::create_directories(dir_ / "outside");
    Write(dir_ / "outside" / "secret.txt", "secret\n");
    Write(dir_ / "web" / "page.html", "<p>page</p>\n");
    Write(dir_ / "web" / "sub" / "part.js", "var part = 1;\n");
    Write(dir_ / "web" / "main.js", "//@include sub/part.js\nvar main = 2;\n");
    Write(dir_ / "web" / "bad_include.js", "//@include leak.js\n");
    fs::create_symlink(dir_ / "outside" / "secret.txt", dir_ / "web" / "leak.js");
    fs::create_symlink(dir_ / "outside", dir_ / "web" / "out");
    fs::create_symlink(dir_ / "web" / "page.html", dir_ / "web" / "alias.html");
    fs::create_symlink("/etc/passwd", dir_ / "web" / "passwd.txt");
    ASSERT_EQ(mkfifo((dir_ / "web" / "fifo.js").c_str(), 0600), 0);
    // Larger than the bound without taking the space: a sparse file.
    std::ofstream(dir_ / "web" / "huge.js").close();
    fs::resize_file(dir_ / "web" / "huge.js", 256u << 20);
    std::ofstream(dir_ / "web" / "at_bound.png").close();
    fs::resize_file(dir_ / "web" / "at_bound.png", StaticFiles::kMaxFileBytes);
    std::ofstream(dir_ / "web" / "past_bound.png").close();
    fs::resize_file(dir_ / "web" / "past_bound.png", StaticFiles::kMaxFileBytes + 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path dir_;
};

TEST_F(StaticFilesTest, ServesRegularFilesInsideTheFolderOnly) {
  const StaticFiles files((dir_ / "web").string());
  struct Case {
    const char* path;
    bool served;
  };
  const Case cases[] = {
      {"/page.html", true},
      {"/sub/part.js", true},
      {"/main.js", true},
      {"/alias.html", true},         // a link that stays inside
      {"/at_bound.png", true},
      {"/leak.js", false},           // a link to a file outside
      {"/out/secret.txt", false},    // a link to a folder outside
      {"/passwd.txt", false},
      {"/bad_include.js", false},    // includes a link out
      {"/fifo.js", false},           // not a regular file, and must not block
      {"/sub", false},
      {"/huge.js", false},
      {"/past_bound.png", false},
      {"/missing.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(files.Read(c.path).has_value(), c.served) << c.path;
  EXPECT_EQ(files.Read("/main.js")->bytes, "var part = 1;\nvar main = 2;\n");
  EXPECT_EQ(files.Read("/alias.html")->bytes, "<p>page</p>\n");
}

TEST_F(StaticFilesTest, AWebRootThatIsALinkServesItsFiles) {
  fs::create_symlink(dir_ / "web", dir_ / "linked");
  const StaticFiles files((dir_ / "linked").string());
  EXPECT_TRUE(files.Read("/page.html").has_value());
  EXPECT_FALSE(files.Read("/leak.js").has_value());
}

}  // namespace
}  // namespace corvane::host
