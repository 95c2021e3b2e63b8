// Command line of corvane-host.
//
//   corvane-host [--port N] [--bind 127.0.0.1] [--allow-origin http://host:port]...
//                [--web-root DIR] [--module PATH] [--register] [--page demo.html] [--help]
//
// --port 0 (the default) takes any free port; the chosen one is printed on the READY line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::host {

constexpr const char* kHostUsage =
    "usage: corvane-host [--port N] [--bind 127.0.0.1] [--allow-origin ORIGIN]...\n"
    "                    [--web-root DIR] [--module PATH] [--register] [--page FILE]\n"
    "  --port N              port on 127.0.0.1 (0, the default: any free one)\n"
    "  --bind 127.0.0.1      the only address accepted\n"
    "  --allow-origin ORIGIN a foreign page origin that may use controls, such as\n"
    "                        http://192.0.2.7:8080 (repeatable)\n"
    "  --web-root DIR        the folder served to pages (default: the source tree's web/)\n"
    "  --module PATH         libcorvane.so, registered when the registry does not know it\n"
    "  --register            register the module at start, replacing what the registry has\n"
    "                        (a module of another build registered earlier)\n"
    "  --page FILE           the page named on the READY line (default: demo.html)\n"
    "  -h, --help            print this text\n"
    "Once listening it prints one line on standard output:\n"
    "  READY <port> http://127.0.0.1:<port>/<page>?token=<token>\n"
    "and runs until SIGINT or SIGTERM. Refused requests are logged on standard error.\n"
    "Environment: HOME; XDG_CONFIG_HOME (the registry store, user-dirs.dirs for the snapshot\n"
    "folder); VANTREL_LOG_ROOT or XDG_STATE_HOME (the session library's log); PATH (xdg-open).\n";

struct HostOptions {
  bool help = false;            // --help: print kHostUsage, nothing else
  std::uint16_t port = 0;
  std::string bind = "127.0.0.1";
  std::vector<std::string> allowOrigins;
  std::string webRoot;
  std::string module;           // libcorvane.so; registered when the store does not know it
  bool registerModule = false;  // --register: register `module` at start in any case
  std::string page = "demo.html";
  // A page opened through /api that has not attached its WebSocket by then is closed (not on
  // the command line; tests shorten it).
  std::chrono::milliseconds attachTimeout{10000};
  // A synchronous call waits at most this long for the socket messages its page sent before it
  // (they normally come within a millisecond; a socket that is stuck must not hang the page).
  std::chrono::milliseconds orderWait{1000};
  // Connection bounds and time-outs of the listener (see http_server.h; tests shorten them).
  std::chrono::milliseconds requestTimeout{30000};
  std::chrono::milliseconds socketIdleTimeout{60000};
  std::size_t maxConnections = 256;
  std::size_t maxConnectionsPerPeer = 128;
};

// Empty optional and a message in `error` for a malformed command line.
std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::string* error);

}  // namespace corvane::host
