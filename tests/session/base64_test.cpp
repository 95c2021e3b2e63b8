#include "rtsp/base64.h"

#include <gtest/gtest.h>

namespace {

struct Base64Case {
  const char* name;
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10, plus the texts our requests encode.
const Base64Case kCases[] = {
    {"Empty", "", ""},
    {"OneByte", "f", "Zg=="},
    {"TwoBytes", "fo", "Zm8="},
    {"ThreeBytes", "foo", "Zm9v"},
    {"FourBytes", "foob", "Zm9vYg=="},
    {"FiveBytes", "fooba", "Zm9vYmE="},
    {"SixBytes", "foobar", "Zm9vYmFy"},
    {"LoneColon", ":", "Og=="},  // the Basic value of empty user and password
    {"UserPassword", "admin:1234", "YWRtaW46MTIzNA=="},
    {"HighBytesUsePlusAndSlash", std::string("\xfb\xff\xbf", 3), "+/+/"},
    {"ZeroBytes", std::string("\0\0", 2), "AAA="},
};

class Base64Table : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Table, EncodesAndDecodesBack) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(Base64Encode(c.plain), c.encoded);
  auto decoded = Base64Decode(c.encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, c.plain);
}

INSTANTIATE_TEST_SUITE_P(Base64, Base64Table, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Decode, ConcatenatedEncodingsDecodeAsOne) {
  // Tunnelled requests are encoded one by one and arrive back to back on the POST connection.
  EXPECT_EQ(Base64Decode(Base64Encode("ab") + Base64Encode("c") + Base64Encode("def")), "abcdef");
}

TEST(Base64Decode, RefusesMalformedText) {
  for (const char* bad : {"Zg=", "Zm9v!A==", "Z===", "=AAA", "Zg=a", "Zm 9"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
