// Command line of vantrel-cli.
#pragma once

#include "vantrel/live_types.h"

#include <optional>
#include <string>

struct CliOptions {
  LIVE_CONNECTION_METHOD method = LIVE_METHOD_UDP;
  bool async = false;
  int seconds = 10;
  bool frames = false;
  bool json = false;
  std::string dumpDir;
  // From the URL.
  std::string user;
  std::string password;
  std::string host;
  unsigned short port = 554;
  std::string path;  // without the leading "/"
  // Host and path as the session library takes them ("10.0.0.5/live").
  std::string ServerString() const { return path.empty() ? host : host + "/" + path; }
};

// Parses argv; on a usage error returns nothing and puts the reason in error.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error);

// Splits rtsp://[user[:password]@]host[:port][/path]. False when it is not such a URL.
bool ParseRtspUrl(const std::string& url, CliOptions& out, std::string& error);

constexpr const char* kCliUsage =
    "usage: vantrel-cli [--method udp|tcp|http] [--async] [--seconds N] [--frames] [--dump DIR]\n"
    "                   [--json] rtsp://[user[:password]@]host[:port][/path]\n";
