#include "cli_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct UrlCase {
  const char* url;
  bool ok;
  const char* user;
  const char* password;
  const char* host;
  unsigned short port;
  const char* server;  // what the session library is given
};

const UrlCase kUrls[] = {
    {"rtsp://cam", true, "", "", "cam", 554, "cam"},
    {"rtsp://10.0.0.5:8554/live/main", true, "", "", "10.0.0.5", 8554, "10.0.0.5/live/main"},
    {"rtsp://admin@cam/x", true, "admin", "", "cam", 554, "cam/x"},
    {"rtsp://admin:p@ss:w@cam:10554/x", true, "admin", "p@ss:w", "cam", 10554, "cam/x"},
    {"rtsp://cam:0/x", false, "", "", "", 0, ""},
    {"rtsp://cam:99999", false, "", "", "", 0, ""},
    {"rtsp://:554/x", false, "", "", "", 0, ""},
    {"http://cam/x", false, "", "", "", 0, ""},
    // Percent-encoded user and password, as ffmpeg and ffprobe take them.
    {"rtsp://admin:p%40ss%3Aw%2Fx@cam/x", true, "admin", "p@ss:w/x", "cam", 554, "cam/x"},
    {"rtsp://us%65r%3a1:%25@cam", true, "user:1", "%", "cam", 554, "cam"},
    {"rtsp://admin:100%@cam", false, "", "", "", 0, ""},
    {"rtsp://admin:%4@cam", false, "", "", "", 0, ""},
    {"rtsp://admin:%zz@cam", false, "", "", "", 0, ""},
    {"rtsp://admin:%00@cam", false, "", "", "", 0, ""},
    // RTSPS: port 322 unless given.
    {"rtsps://cam/live", true, "", "", "cam", 322, "cam/live"},
    {"rtsps://admin:pw@cam:8555/x", true, "admin", "pw", "cam", 8555, "cam/x"},
    {"rtsps://:322/x", false, "", "", "", 0, ""},
    {"rtspsx://cam", false, "", "", "", 0, ""},
};

class RtspUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RtspUrl, Splits) {
  const UrlCase& c = GetParam();
  CliOptions o;
  std::string error;
  ASSERT_EQ(ParseRtspUrl(c.url, o, error), c.ok) << error;
  if (!c.ok) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(o.user, c.user);
  EXPECT_EQ(o.password, c.password);
  EXPECT_EQ(o.host, c.host);
  EXPECT_EQ(o.port, c.port);
  EXPECT_EQ(o.ServerString(), c.server);
}

INSTANTIATE_TEST_SUITE_P(Cli, RtspUrl, ::testing::ValuesIn(kUrls));

std::optional<CliOptions> Parse(std::vector<const char*> args, std::string& error) {
  args.insert(args.begin(), "vantrel-cli");
  return ParseCliOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()), error);
}

TEST(CliOptions, OptionsAndUsageErrors) {
  std::string error;
  auto o = Parse({"--method", "http", "--async", "--seconds", "7", "--frames", "--json", "--dump",
                  "/tmp/d", "rtsp://cam/x"},
                 error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->method, LIVE_METHOD_HTTP);
  EXPECT_TRUE(o->async && o->frames && o->json);
  EXPECT_EQ(o->seconds, 7);
  EXPECT_EQ(o->dumpDir, "/tmp/d");
  const std::pair<const char*, LIVE_CONNECTION_METHOD> methods[] = {
      {"auto", LIVE_METHOD_AUTO}, {"udp", LIVE_METHOD_UDP}, {"tcp", LIVE_METHOD_TCP},
      {"http", LIVE_METHOD_HTTP}};
  for (const auto& [name, method] : methods) {
    o = Parse({"--method", name, "rtsp://cam"}, error);
    ASSERT_TRUE(o) << name;
    EXPECT_EQ(o->method, method) << name;
  }
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {}, {"--method", "sctp", "rtsp://cam"}, {"--seconds", "0", "rtsp://cam"},
           {"--seconds", "x", "rtsp://cam"}, {"--bogus", "rtsp://cam"},
           {"rtsp://a", "rtsp://b"}, {"--seconds"}}) {
    EXPECT_FALSE(Parse(bad, error)) << (bad.empty() ? "(none)" : bad[0]);
  }
}

TEST(CliOptions, CredentialsFromOptionsAndTheEnvironment) {
  std::string error;
  unsetenv(kPasswordVariable);
  auto o = Parse({"--user", "ad@min", "--password", "a:b/c@d", "rtsp://x:y@cam/x"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->user, "ad@min");
  EXPECT_EQ(o->password, "a:b/c@d");

  setenv(kPasswordVariable, "from-env", 1);
  o = Parse({"--user", "admin", "rtsp://cam/x"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->password, "from-env");
  o = Parse({"rtsp://admin:inline@cam/x"}, error);  // the address's own password wins
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->password, "inline");
  unsetenv(kPasswordVariable);
}

TEST(CliOptions, TlsOptionsGoWithRtspsAddresses) {
  std::string error;
  auto o = Parse({"--ca-file", "/tmp/ca.pem", "--trust-fingerprint", "AB:CD", "--insecure",
                  "rtsps://cam/x"},
                 error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->tls && o->insecure);
  EXPECT_EQ(o->caFile, "/tmp/ca.pem");
  EXPECT_EQ(o->trustFingerprint, "AB:CD");
  EXPECT_EQ(o->method, LIVE_METHOD_TCP);
  o = Parse({"--method", "tcp", "rtsps://cam/x"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->insecure);
  o = Parse({"rtsp://cam/x"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->tls);
  // The media of rtsps:// travel in its TLS connection; the TLS options need an rtsps:// address.
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {"--method", "udp", "rtsps://cam"}, {"--method", "http", "rtsps://cam"},
           {"--insecure", "rtsp://cam"}, {"--ca-file", "x.pem", "rtsp://cam"},
           {"--trust-fingerprint", "AB", "rtsp://cam"}, {"--ca-file"}}) {
    EXPECT_FALSE(Parse(bad, error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(CliOptions, HelpIsNotAnError) {
  std::string error;
  for (const char* flag : {"--help", "-h"}) {
    auto o = Parse({flag}, error);
    ASSERT_TRUE(o) << flag << ": " << error;
    EXPECT_TRUE(o->help);
  }
}

}  // namespace
