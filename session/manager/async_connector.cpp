#include "manager/async_connector.h"

#include "log/log.h"
#include "manager/connect_thread.h"
#include "manager/connecting_socket.h"
#include "manager/host_lookup.h"
#include "manager/live_channel.h"
#include "manager/tcp_connect.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

AsyncConnector::~AsyncConnector() {
  if (watcher_) {
    boost::system::error_code ignored;
    watcher_->close(ignored);
  }
  if (socket_ >= 0) ::close(socket_);
}

int AsyncConnector::Start(Context context, const std::string& host, unsigned short port,
                          platform::HWND window, std::uint32_t generation) {
  LiveChannel& slot = context.slot;
  auto c = std::make_shared<AsyncConnector>(std::move(context));
  const auto fail = [&slot](std::string why) { return slot.FailConnect(std::move(why)); };
  // A Disconnect during the lookup ends the wait for it (the caller is not held for the
  // resolver's time-out).
  std::string error;
  if (!LookUpForSlot(slot, generation, host, c->peer_, error)) return fail(std::move(error));
  c->socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c->socket_ < 0) return fail("cannot create a socket");
  c->peer_.sin_port = htons(port);
  linger noLinger{1, 0};
  setsockopt(c->socket_, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  if (::connect(c->socket_, reinterpret_cast<sockaddr*>(&c->peer_), sizeof c->peer_) != 0 &&
      errno != EINPROGRESS) {
    return fail(ConnectErrorText(errno));
  }
  const int watched = fcntl(c->socket_, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return fail("cannot watch the connect");
  c->watcher_ = std::make_unique<boost::asio::posix::stream_descriptor>(c->context_.io, watched);

  bool cancelled = false;
  {
    // A Disconnect during the name resolution above, or a manager that began to stop, cancels
    // the connect here; Destroy drops connectors under this mutex after it stopped admitting them.
    vantrel::MutexLock lock(slot.stateMutex);
    cancelled = !c->context_.running || !slot.IsCurrentConnect(generation);
    if (!cancelled) {
      slot.connector = c;
      slot.links.notifyWindow = window;
    }
  }
  if (cancelled) return fail("disconnected while connecting");
  // The end of the connect goes straight to the connect thread. Neither the wait nor the work
  // posted holds the connector: dropping it from the slot is all a Disconnect has to do.
  std::weak_ptr<AsyncConnector> weak = c;
  c->watcher_->async_wait(
      boost::asio::posix::stream_descriptor::wait_write,
      [weak](const boost::system::error_code& ec) {
        auto connector = weak.lock();
        if (ec || !connector) return;  // cancelled: the connect was dropped
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(connector->socket_, SOL_SOCKET, SO_ERROR, &error, &length);
        connector->context_.connectThread.Post([weak, error] { Finish(weak, error); });
      });
  return 1;
}

void AsyncConnector::Finish(const std::weak_ptr<AsyncConnector>& weak, int error) {
  std::shared_ptr<AsyncConnector> c = weak.lock();
  if (!c) return;  // dropped by a Disconnect meanwhile
  LiveChannel& slot = c->context_.slot;
  const unsigned long channel = c->context_.channel;
  {
    // Taking the connector and naming its socket as the connecting one happen together, so a
    // Disconnect finds one or the other and always aborts this connect.
    vantrel::MutexLock lock(slot.stateMutex);
    if (slot.connector != c) return;
    slot.connector.reset();
    if (error == 0) slot.connectingSocket = c->socket_;
  }
  const auto reportFailure = std::move(c->context_.reportFailure);
  if (error != 0) {
    slot.FailConnect(ConnectErrorText(error));
    reportFailure(error);
    WriteLog("[%02lu] _MessagePump 연결에러 error: %d", channel, error);
    return;
  }
  const int fd = c->socket_;
  c->socket_ = -1;
  const sockaddr_in peer = c->peer_;
  const auto attempt = std::move(c->context_.attempt);
  c.reset();  // closes the watcher
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  int result = 0;
  bool threw = false;
  try {
    result = attempt(fd, peer);
  } catch (const std::exception& e) {
    threw = true;
    WriteLog("[%02lu] the connect sequence threw: %s", channel, e.what());
  } catch (...) {
    threw = true;
    WriteLog("[%02lu] the connect sequence threw an exception of unknown type", channel);
  }
  ClearConnectingSocket(slot, fd);
  if (threw || result == 0) {
    reportFailure(LIVE_ERROR_CONNECTFAIL);
    WriteLog(threw ? "[%02lu] _MessagePump 예외 연결실패 LIVE_ERROR_CONNECTFAIL"
                   : "[%02lu] _MessagePump 연결실패 LIVE_ERROR_CONNECTFAIL",
             channel);
  }
}
