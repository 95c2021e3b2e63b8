#include "manager/async_connector.h"

#include "manager/completion_engine.h"
#include "manager/connect_sequence.h"
#include "manager/connect_thread.h"
#include "manager/host_lookup.h"
#include "manager/tcp_connect.h"
#include "manager/live_channel.h"
#include "log/log.h"
#include "manager/session_manager.h"

#include "platform/messages.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

AsyncConnector::~AsyncConnector() {
  if (watcher) {
    boost::system::error_code ignored;
    watcher->close(ignored);
  }
  if (socket >= 0) ::close(socket);
}

int SessionManager::StartAsyncConnect(unsigned long channel, const char* server,
                                const std::string& host, unsigned short port,
                                _IStreamReceiver* receiver, platform::HWND window,
                                const char* user, const char* password,
                                LIVE_CONNECTION_METHOD method, std::uint32_t generation) {
  LiveChannel& slot = *Slot(channel);
  auto c = std::make_shared<AsyncConnector>();
  c->generation = generation;
  c->server = server;
  c->user = user ? user : "";
  c->password = password ? password : "";
  c->port = port;
  c->method = method;
  c->receiver = receiver;
  const auto fail = [&slot](std::string why) { return slot.FailConnect(std::move(why)); };
  if (!engine_ || !connectThread_) return fail("the manager is not running");
  // A Disconnect during the lookup ends the wait for it (the caller is not held for the
  // resolver's time-out).
  std::string error;
  if (!LookUpForSlot(slot, generation, host, c->peer, error)) return fail(std::move(error));
  c->socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c->socket < 0) return fail("cannot create a socket");
  c->peer.sin_port = htons(port);
  linger noLinger{1, 0};
  setsockopt(c->socket, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  if (::connect(c->socket, reinterpret_cast<sockaddr*>(&c->peer), sizeof c->peer) != 0 &&
      errno != EINPROGRESS) {
    return fail(ConnectErrorText(errno));
  }
  const int watched = fcntl(c->socket, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return fail("cannot watch the connect");
  c->watcher =
      std::make_unique<boost::asio::posix::stream_descriptor>(engine_->ForSlot(channel), watched);

  bool cancelled = false;
  {
    // A Disconnect during the name resolution above, or a manager that began to stop, cancels
    // the connect here; Destroy drops connectors under this mutex after it stopped admitting them.
    vantrel::MutexLock lock(slot.stateMutex);
    cancelled = !running_ || !slot.IsCurrentConnect(generation);
    if (!cancelled) {
      slot.connector = c;
      slot.links.notifyWindow = window;
    }
  }
  if (cancelled) return fail("disconnected while connecting");
  // The end of the connect goes straight to the connect thread, so it never depends on the
  // caller dispatching messages of its own. The thread outlives the completion threads.
  ConnectThread* const next = connectThread_.get();
  std::weak_ptr<AsyncConnector> weak = c;
  c->watcher->async_wait(
      boost::asio::posix::stream_descriptor::wait_write,
      [this, next, channel, weak](const boost::system::error_code& ec) {
        auto connector = weak.lock();
        if (ec || !connector) return;  // cancelled: the connect was dropped
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(connector->socket, SOL_SOCKET, SO_ERROR, &error, &length);
        next->Post([this, channel, error] { FinishAsyncConnect(channel, error); });
      });
  return 1;
}

void SessionManager::FinishAsyncConnect(unsigned long channel, int error) {
  LiveChannel* slot = Slot(channel);
  if (!slot) return;
  std::shared_ptr<AsyncConnector> c;
  {
    // Taking the connector and naming its socket as the connecting one happen together, so a
    // Disconnect finds one or the other and always aborts this connect.
    vantrel::MutexLock lock(slot->stateMutex);
    c = std::move(slot->connector);
    slot->connector.reset();
    if (!c) return;  // dropped by Disconnect meanwhile
    if (error == 0) slot->connectingSocket = c->socket;
  }
  if (error != 0) {
    slot->FailConnect(ConnectErrorText(error));
    PostMsg(channel, LIVE_MSG_CONNECT, channel, error);
    WriteLog("[%02lu] _MessagePump 연결에러 error: %d", channel, error);
    return;
  }
  const int fd = c->socket;
  c->socket = -1;
  const sockaddr_in peer = c->peer;
  const std::string server = c->server, user = c->user, password = c->password;
  const LIVE_CONNECTION_METHOD method = c->method;
  const std::uint32_t generation = c->generation;
  _IStreamReceiver* const receiver = c->receiver;
  c.reset();  // closes the watcher
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  int result = 0;
  bool threw = false;
  try {
    result = _Connect(fd, channel, peer, server.c_str(), receiver, slot->links.notifyWindow.load(),
                      user.c_str(), password.c_str(), method, generation);
  } catch (const std::exception& e) {
    threw = true;
    WriteLog("[%02lu] the connect sequence threw: %s", channel, e.what());
  } catch (...) {
    threw = true;
  }
  ClearConnectingSocket(*slot, fd);
  if (threw || result == 0) {
    PostMsg(channel, LIVE_MSG_CONNECT, channel, LIVE_ERROR_CONNECTFAIL);
    WriteLog(threw ? "[%02lu] _MessagePump 예외 연결실패 LIVE_ERROR_CONNECTFAIL"
                   : "[%02lu] _MessagePump 연결실패 LIVE_ERROR_CONNECTFAIL",
             channel);
  }
}
