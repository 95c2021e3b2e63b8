// The menu's Snapshot: the picture is written under a time-stamped name into the snapshot
// folder, which is then opened in the desktop's file manager.
#include "control_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace platform;
using controltest::ControlTest;

namespace {

class Snapshot : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // A stand-in for xdg-open that notes the folder it was asked to open.
    const auto bin = home_ / "bin";
    std::filesystem::create_directories(bin);
    opened_ = (home_ / "opened").string();
    // One line per run, appended in one write; the line is the run's last act, so once every
    // run's line is there no run still writes into the home folder that TearDown removes.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (bin.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    ControlTest::TearDown();
  }
  // The folder of the first of `runs` openings, once all of them have run.
  std::string Opened(std::size_t runs = 1) {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(opened_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= runs) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another process: polled
    }
    return lines.size() >= runs ? lines.front() : std::string();
  }
  std::vector<std::filesystem::path> Files() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(ctrl().settings().GetSnapshotFolder())) {
      out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string opened_;
  std::string savedPath_;
};

}  // namespace

TEST_F(Snapshot, WritesThePictureAndOpensTheFolder) {
  MakeLive();
  receiver_.connected = true;
  receiver_.snapshot = {0xFF, 0xD8, 0xFF, 0xD9};
  Send(WM_COMMAND, ID_SNAPSHOT);
  Send(WM_COMMAND, ID_SNAPSHOT);
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(files[0]), 4u);
  // Either two seconds, or one second with the second name counted up.
  const std::string second = files[1].filename().string();
  EXPECT_TRUE(second.ends_with("(1).jpg") || second.size() == 19) << second;
  EXPECT_EQ(Opened(2), ctrl().settings().GetSnapshotFolder());
}

TEST_F(Snapshot, NothingWithoutAPictureOrAConnection) {
  MakeLive();
  receiver_.connected = false;
  receiver_.snapshot = {1, 2, 3};
  Send(WM_COMMAND, ID_SNAPSHOT);
  receiver_.connected = true;
  receiver_.snapshot.clear();
  Send(WM_COMMAND, ID_SNAPSHOT);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(receiver_.calls, std::vector<std::string>{"TakeSnapshot"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(opened_));
}
