// The asynchronous connect of a slot. The name lookup and the start of the TCP connect run on
// the caller's thread; the end of the TCP connect is awaited on the slot's completion
// io_context; the attempt on the connected socket (the connect sequence, which blocks on the
// server's replies) runs on the manager's connect thread, so it never depends on the caller
// dispatching messages of its own:
//
//   AsyncConnector::Start(context, host, port, window, generation);  // 1: under way
//   ... LIVE_MSG_CONNECT to the caller: 0 from the activated session, else the failure
//
// While its TCP connect is under way the connector is the slot's (LiveChannel::connector), and
// only the slot holds it: a Disconnect or Destroy that drops it closes the socket and cancels
// the wait. It reaches its manager only through its Context.
#pragma once

#include "vantrel/live_types.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ConnectThread;
struct LiveChannel;

class AsyncConnector {
 public:
  // What the connect needs of the manager that starts it. Everything named here outlives the
  // connector: Destroy drops connectors before the io_context goes, and stops the connect thread
  // before the slots go.
  struct Context {
    LiveChannel& slot;
    unsigned long channel;         // in the caller's messages and the log
    boost::asio::io_context& io;   // the slot's completion io_context: watches the TCP connect
    ConnectThread& connectThread;  // runs the attempt; outlives the completion threads
    const std::atomic<int>& running;  // the manager's: no connect is admitted once it is 0
    // The attempt on the connected blocking socket, which the slot names as its connecting one;
    // 1 when the session plays (and the manager has told the caller).
    std::function<int(int fd, const sockaddr_in& peer)> attempt;
    // LIVE_MSG_CONNECT to the caller with a failure: the socket error of the TCP connect, or
    // LIVE_ERROR_CONNECTFAIL.
    std::function<void(platform::LPARAM error)> reportFailure;
  };

  // Looks `host` up, starts the TCP connect to it and makes the connector the slot's, with
  // `window` as the slot's notify window. 1 when the connect is under way; 0 with the reason in
  // the slot's last connect error. A Disconnect of the slot after `generation` cancels it.
  static int Start(Context context, const std::string& host, unsigned short port,
                   platform::HWND window, std::uint32_t generation);

  explicit AsyncConnector(Context context) : context_(std::move(context)) {}
  ~AsyncConnector();
  AsyncConnector(const AsyncConnector&) = delete;
  AsyncConnector& operator=(const AsyncConnector&) = delete;

 private:
  // On the connect thread once the TCP connect ended with `error` (0: connected). Nothing when
  // the connector is no longer the slot's: dropped by a Disconnect, perhaps replaced by a newer
  // connect's.
  static void Finish(const std::weak_ptr<AsyncConnector>& weak, int error);

  Context context_;
  int socket_ = -1;  // owned until handed to the attempt
  sockaddr_in peer_{};
  // Watches a duplicate of the socket for the end of the connect.
  std::unique_ptr<boost::asio::posix::stream_descriptor> watcher_;
};
