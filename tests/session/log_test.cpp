/*
 * Checks the daily log file: its path comes from VANTREL_LOG_ROOT and a date, and each WriteLog
 * call adds one stamped line ending in CR LF. Closing and writing again appends to the same file,
 * a forked process that reopens the file adds nothing, and lines from many threads stay whole.
 * LogRoot points each test at its own folder and closes the log before deleting that folder. Lines
 * splits the file on CR LF.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Points the log root at a fresh folder for one test.
class LogRoot {
 public:
  LogRoot() {
    // The pid keeps parallel test processes apart, and the static counter keeps tests within one
    // process apart.
    dir_ = fs::temp_directory_path() /
           ("corvane-log-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    setenv("VANTREL_LOG_ROOT", dir_.c_str(), 1);
    CreateLogDirectory();
  }
  ~LogRoot() {
    // Closing first lets the next LogRoot open a new file under its own root.
    CloseLog();
    unsetenv("VANTREL_LOG_ROOT");
    fs::remove_all(dir_);
  }
  std::string Today() const {
    // Reads the file for the current local date; if the file is missing, the result is an empty
    // string.
    std::ifstream in(LogFilePath(*Now()));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::unique_ptr<std::tm> Now() {
    auto t = std::make_unique<std::tm>();
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, t.get());
    return t;
  }

 private:
  fs::path dir_;
  static inline int counter_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // "a\r\nb\r\n" gives {"a", "b"} and leaves start at 6, the size; a final line without CR LF
  // fails here.
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return out;
}

}  // namespace

TEST(Log, DailyFileNameUnderTheLogRoot) {
  setenv("VANTREL_LOG_ROOT", "/var/tmp/x", 1);
  std::tm day{};
  // tm_year counts from 1900 and tm_mon from zero, so the file name uses year 1900 + 110 and month
  // 2 + 1.
  day.tm_year = 110;
  day.tm_mon = 2;
  day.tm_mday = 15;
  EXPECT_EQ(LogFilePath(day), "/var/tmp/x/Log_TESK/Vantrel/20100315.txt");
  unsetenv("VANTREL_LOG_ROOT");
}

TEST(Log, OneStampedLinePerEventInUtf8) {
  LogRoot root;
  WriteLog("[%02d] 10초 이상 데이터가 아무것도 없음", 3);
  WriteLog("Vantrel 종료");
  const auto lines = Lines(root.Today());
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t(.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, stamped)) << lines[0];
  EXPECT_EQ(m[1], "[03] 10초 이상 데이터가 아무것도 없음");
  ASSERT_TRUE(std::regex_match(lines[1], m, stamped));
  EXPECT_EQ(m[1], "Vantrel 종료");
}

TEST(Log, ReopensTheSameDaysFileAfterClose) {
  LogRoot root;
  WriteLog("first");
  CloseLog();
  WriteLog("second");
  EXPECT_EQ(Lines(root.Today()).size(), 2u);
}

TEST(Log, ASecondProcessCannotInterleaveIntoTheFile) {
  LogRoot root;
  WriteLog("parent before");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the open descriptor; a fresh open as another process would do it
    // must be refused by the lock, so its lines are dropped rather than interleaved.
    CloseLog();
    WriteLog("child line");
    _exit(0);
  }
  int status = 0;
  // Waiting lets the child finish its attempt before the parent writes again.
  waitpid(child, &status, 0);
  WriteLog("parent after");
  const auto lines = Lines(root.Today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("parent after"), std::string::npos);
}

TEST(LogConcurrency, LinesOfManyThreadsNeverInterleave) {
  LogRoot root;
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) WriteLog("[%02d] line %d of thread %d", t, i, t);
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = Lines(root.Today());
  // 4 threads × 200 calls gives 800 lines.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  const std::regex shape(R"(^[-0-9: ]+\t\[(\d\d)\] line \d+ of thread (\d+)$)");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    // Both numbers come from the same t, so a line mixed with another thread's text would fail the
    // regex or this check.
    EXPECT_EQ(std::stoi(m[1]), std::stoi(m[2]));
  }
}
