// Which snapshot files the host hands to a page: names of the control's pattern only, regular
// files of the snapshot folder only.
#include "snapshot_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane::host {
namespace {

// name becomes the suffix of the generated test's name through the lambda in the instantiation, so
// names must be unique and made of identifier characters.
struct NameCase {
  const char* name;
  const char* file;
  bool accepted;
};

// Accepted names are eight digits, a dash, six digits, an optional "(n)" of one to four digits
// without a leading zero, then ".jpg". nul_inside holds a backslash and a zero character, not a
// NUL byte.
const NameCase kNames[] = {
    {"first_of_a_second", "20261213-052900.jpg", true},
    {"numbered", "20261213-052900(1).jpg", true},
    {"numbered_high", "20261213-052900(9999).jpg", true},
    {"empty", "", false},
    {"parent", "../20261213-052900.jpg", false},
    {"slash_inside", "20261213-0529/0.jpg", false},
    {"absolute", "/etc/passwd", false},
    {"other_extension", "20261213-052900.png", false},
    {"short_date", "2026121-052900.jpg", false},
    {"no_dash", "20261213_052900.jpg", false},
    {"empty_number", "20261213-052900().jpg", false},
    {"leading_zero", "20261213-052900(01).jpg", false},
    {"letters_in_number", "20261213-052900(1a).jpg", false},
    {"number_too_long", "20261213-052900(123456).jpg", false},
    {"percent_encoded_dots", "%2e%2e%2f20261213-052900.jpg", false},
    {"nul_inside", "20261213-052900\\0.jpg", false},
};

class SnapshotNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SnapshotNameTest, Name) {
  EXPECT_EQ(IsSnapshotFileName(GetParam().file), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, SnapshotNameTest, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

class SnapshotReadTest : public testing::Test {
 protected:
  // mkdtemp replaces the X's inside the array itself, which is why a writable char array is used;
  // each test gets a fresh folder, which TearDown removes.
  void SetUp() override {
    char pattern[] = "/tmp/corvane-snapshots-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir_;
};

TEST_F(SnapshotReadTest, ReadsARegularFileOfTheFolder) {
  Write("20261213-052900.jpg", "\xff\xd8jpeg");
  EXPECT_EQ(ReadSnapshot(dir_, "20261213-052900.jpg"), std::optional<std::string>("\xff\xd8jpeg"));
  // A valid name with no file behind it gives nullopt.
  EXPECT_EQ(ReadSnapshot(dir_, "20261213-052900(1).jpg"), std::nullopt);  // missing
}

// Three refusals: a directory with a valid name, a link with a valid name even though its target
// lies inside the folder, and a regular file whose name fails the pattern.
TEST_F(SnapshotReadTest, RefusesDirectoriesLinksAndOtherNames) {
  std::filesystem::create_directory(dir_ + "/20261213-052901.jpg");
  Write("secret.txt", "secret");
  std::filesystem::create_symlink(dir_ + "/secret.txt", dir_ + "/20261213-052902.jpg");
  EXPECT_EQ(ReadSnapshot(dir_, "20261213-052901.jpg"), std::nullopt);
  EXPECT_EQ(ReadSnapshot(dir_, "20261213-052902.jpg"), std::nullopt);
  EXPECT_EQ(ReadSnapshot(dir_, "secret.txt"), std::nullopt);
}

}  // namespace
}  // namespace corvane::host
