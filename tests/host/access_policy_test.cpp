// The token, origin and Host rules of the host.
#include "access_policy.h"

#include <gtest/gtest.h>

namespace corvane::host {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct Case {
  const char* name;
  const char* origin;
  const char* host;
  const char* token;
  bool allowed;
};

const Case kCases[] = {
    {"own_origin", "http://127.0.0.1:8000", "127.0.0.1:8000", kToken, true},
    {"own_origin_localhost", "http://localhost:8000", "localhost:8000", kToken, true},
    {"allowed_foreign", "http://192.0.2.7:8080", "127.0.0.1:8000", kToken, true},
    {"allowed_foreign_case_and_slash", "HTTP://192.0.2.7:8080/", "127.0.0.1:8000", kToken, true},
    {"allowed_https_default_port", "https://nvr.example:443", "127.0.0.1:8000", kToken, true},
    {"other_port_same_host", "http://127.0.0.1:8001", "127.0.0.1:8000", kToken, false},
    {"foreign", "http://evil.example", "127.0.0.1:8000", kToken, false},
    {"null_origin", "null", "127.0.0.1:8000", kToken, false},
    {"no_origin", "", "127.0.0.1:8000", kToken, false},
    {"no_token", "http://127.0.0.1:8000", "127.0.0.1:8000", "", false},
    {"wrong_token", "http://127.0.0.1:8000", "127.0.0.1:8000", "0123456789abcdef0123456789abcdee", false},
    {"short_token", "http://127.0.0.1:8000", "127.0.0.1:8000", "0123456789abcdef", false},
    {"long_token", "http://127.0.0.1:8000", "127.0.0.1:8000", "0123456789abcdef0123456789abcdef0", false},
    {"rebound_host_name", "http://127.0.0.1:8000", "evil.example:8000", kToken, false},
    // An origin that merely starts with an allowed one is another origin.
    {"allowed_as_prefix_of_host", "https://nvr.example.evil.example", "127.0.0.1:8000", kToken, false},
    {"allowed_as_prefix_of_port", "https://nvr.example:4430", "127.0.0.1:8000", kToken, false},
    {"allowed_foreign_port_longer", "http://192.0.2.7:80800", "127.0.0.1:8000", kToken, false},
    {"own_origin_port_longer", "http://127.0.0.1:80000", "127.0.0.1:8000", kToken, false},
    {"own_host_port_one_digit_more", "http://127.0.0.1:8000", "127.0.0.1:80000", kToken, false},
    {"own_origin_with_path", "http://127.0.0.1:8000/evil", "127.0.0.1:8000", kToken, false},
    {"own_origin_with_user", "http://127.0.0.1:8000@evil.example", "127.0.0.1:8000", kToken, false},
};

class AccessPolicyTest : public testing::TestWithParam<Case> {};

TEST_P(AccessPolicyTest, ControlRequest) {
  const AccessPolicy policy(kToken, 8000, {"http://192.0.2.7:8080", "https://nvr.example"});
  const Case& c = GetParam();
  EXPECT_EQ(policy.CheckControlRequest(c.origin, c.host, c.token).allowed, c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Table, AccessPolicyTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AccessPolicy, StaticFilesNeedNoTokenButNoForeignOrigin) {
  const AccessPolicy policy(kToken, 8000, {});
  EXPECT_TRUE(policy.CheckStaticRequest("", "127.0.0.1:8000").allowed);
  EXPECT_TRUE(policy.CheckStaticRequest("http://127.0.0.1:8000", "127.0.0.1:8000").allowed);
  EXPECT_FALSE(policy.CheckStaticRequest("http://evil.example", "127.0.0.1:8000").allowed);
  EXPECT_FALSE(policy.CheckStaticRequest("", "evil.example:8000").allowed);
}

TEST(AccessPolicy, ReadRequestsNeedTheTokenAndAllowSameOriginWithoutOrigin) {
  const AccessPolicy policy(kToken, 8000, {});
  EXPECT_TRUE(policy.CheckReadRequest("", "127.0.0.1:8000", kToken).allowed);
  EXPECT_TRUE(policy.CheckReadRequest("http://127.0.0.1:8000", "127.0.0.1:8000", kToken).allowed);
  EXPECT_FALSE(policy.CheckReadRequest("", "127.0.0.1:8000", "").allowed);
  EXPECT_FALSE(policy.CheckReadRequest("", "127.0.0.1:8000", "0123456789abcdef").allowed);
  EXPECT_FALSE(policy.CheckReadRequest("http://evil.example", "127.0.0.1:8000", kToken).allowed);
  EXPECT_FALSE(policy.CheckReadRequest("", "evil.example:8000", kToken).allowed);
}

TEST(AccessPolicy, TokensAreFreshAndHex) {
  const std::string a = AccessPolicy::NewToken(), b = AccessPolicy::NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(AccessPolicy, QueryParameters) {
  EXPECT_EQ(QueryParameter("/ws?token=abc&page=p1", "token"), "abc");
  EXPECT_EQ(QueryParameter("/ws?token=abc&page=p1", "page"), "p1");
  EXPECT_EQ(QueryParameter("/ws?tokenx=abc", "token"), "");
  EXPECT_EQ(QueryParameter("/ws", "token"), "");
  EXPECT_EQ(PathOf("/api?token=secret"), "/api");
}

}  // namespace
}  // namespace corvane::host
