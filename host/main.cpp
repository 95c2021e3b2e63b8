// corvane-host: the container that browser pages talk to. See host_server.h and README.md.
#include "host_options.h"
#include "host_server.h"
#include "object_model_factory.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  using namespace corvane::host;
  // A write to a pipe whose reader has gone (stderr of a launcher that ended) must fail with
  // EPIPE, not end the host: a refused request from any page writes a log line.
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  auto options = ParseHostOptions(argc, argv, &error);
  if (!options) {
    std::cerr << "corvane-host: " << error << "\n";
    return 2;
  }
  if (options->help) {
    std::fputs(kHostUsage, stdout);
    return 0;
  }
  // Pages, their controls' sessions and the HTTP connections all take descriptors; a soft limit
  // of 1024 would be reached well before the host's own bounds. Raised as far as the hard limit
  // allows, at most 16384.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 16384 &&
                      files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (options->webRoot.empty()) options->webRoot = CORVANE_WEB_ROOT;
  if (options->module.empty()) options->module = CORVANE_MODULE_PATH;

  // Signals are taken by sigwait on this thread; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    ObjectModelFactory factory(options->module);
    if (options->registerModule) {
      if (!factory.RegisterModule(&error)) {
        std::cerr << "corvane-host: " << (error.empty() ? "no module to register" : error) << "\n";
        return 1;
      }
    }
    HostServer server(*options, factory);
    std::cout << "READY " << server.port() << ' ' << server.PageUrl() << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "corvane-host: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
