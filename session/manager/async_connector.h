// The asynchronous connect path: the TCP connect runs in the background; when it ends, the
// rest of the connect sequence runs on the manager's connect thread (ConnectThread).
#pragma once

#include "vantrel/live_types.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <netinet/in.h>

#include <memory>
#include <string>

struct AsyncConnector {
  ~AsyncConnector();

  std::string server;  // host and path
  std::string user;
  std::string password;
  unsigned short port = 0;
  LIVE_CONNECTION_METHOD method = LIVE_METHOD_UDP;
  _IStreamReceiver* receiver = nullptr;
  int socket = -1;  // owned until handed to the connect sequence
  std::uint32_t generation = 0;  // the slot's connect generation when the connect began
  sockaddr_in peer{};
  // Watches a duplicate of the socket for the end of the connect.
  std::unique_ptr<boost::asio::posix::stream_descriptor> watcher;
};
