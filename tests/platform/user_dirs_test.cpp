// The pictures folder from the user-dirs configuration.
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

using platform::ParseUserDirsEntry;

namespace {

struct UserDirsCase {
  const char* name;
  const char* text;
  std::optional<std::string> expected;
};

const UserDirsCase kCases[] = {
    {"HomeRelative", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder"},
    {"Absolute", "XDG_PICTURES_DIR=\"/data/pics/\"\n", "/data/pics"},
    {"CommentsAndOthers", "# x\nXDG_DESKTOP_DIR=\"$HOME/D\"\n  XDG_PICTURES_DIR=\"$HOME/P\"\r\n", "/home/u/P"},
    {"LastOneWins", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "/home/u/B"},
    {"Escaped", "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "/home/u/My \"Pics\""},
    {"Missing", "XDG_MUSIC_DIR=\"$HOME/M\"\n", std::nullopt},
    {"Unquoted", "XDG_PICTURES_DIR=$HOME/P\n", std::nullopt},
    {"RelativePath", "XDG_PICTURES_DIR=\"P\"\n", std::nullopt},
    {"HomePrefixOnly", "XDG_PICTURES_DIR=\"$HOMEX/P\"\n", std::nullopt},
    {"PrefixOfAnotherName", "XDG_PICTURES_DIRS=\"/x\"\n", std::nullopt},
    {"Empty", "", std::nullopt},
};

class UserDirs : public ::testing::TestWithParam<UserDirsCase> {};

}  // namespace

TEST_P(UserDirs, ReadsThePicturesEntry) {
  EXPECT_EQ(ParseUserDirsEntry(GetParam().text, "XDG_PICTURES_DIR", "/home/u"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Platform, UserDirs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
