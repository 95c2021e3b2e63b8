// Command line of corvane-host.
//
//   corvane-host [--port N] [--bind 127.0.0.1] [--allow-origin http://host:port]...
//                [--web-root DIR] [--module PATH] [--page demo.html]
//
// --port 0 (the default) takes any free port; the chosen one is printed on the READY line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::host {

struct HostOptions {
  std::uint16_t port = 0;
  std::string bind = "127.0.0.1";
  std::vector<std::string> allowOrigins;
  std::string webRoot;
  std::string module;           // libcorvane.so; registered when the store does not know it
  std::string page = "demo.html";
  // A page opened through /api that has not attached its WebSocket by then is closed (not on
  // the command line; tests shorten it).
  std::chrono::milliseconds attachTimeout{10000};
  // A synchronous call waits at most this long for the socket messages its page sent before it
  // (they normally come within a millisecond; a socket that is stuck must not hang the page).
  std::chrono::milliseconds orderWait{1000};
};

// Empty optional and a message in `error` for a malformed command line.
std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::string* error);

}  // namespace corvane::host
