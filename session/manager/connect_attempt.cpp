// One connect attempt of a slot, whichever way its TCP connection was made: the connect
// generation it runs under, the socket it names as the slot's connecting one (so that a
// Disconnect can abort it), and the connect sequence run on that socket, which hands a playing
// session over to ActivateSession.
#include "manager/session_manager.h"

#include "manager/completion_engine.h"
#include "manager/connect_sequence.h"
#include "manager/connecting_socket.h"
#include "manager/live_channel.h"
#include "log/log.h"

#include <unistd.h>

std::uint32_t SessionManager::ConnectGeneration(LiveChannel& slot) {
  vantrel::MutexLock lock(slot.stateMutex);
  return slot.connectGeneration;
}

int SessionManager::_Connect(int socketFd, unsigned long channel, sockaddr_in address,
                       const char* server, _IStreamReceiver* receiver, platform::HWND window,
                       const char* user, const char* password, LIVE_CONNECTION_METHOD method,
                       std::uint32_t generation) {
  LiveChannel* slot = Slot(channel);
  if (!slot) {
    ::close(socketFd);
    return 0;
  }
  TlsSettings tls;
  {
    vantrel::MutexLock lock(slot->stateMutex);
    tls = slot->connectTls;
  }
  ConnectRequest request{.address = address,
                         .server = server,
                         .user = user,
                         .password = password,
                         .method = method,
                         .receiver = receiver,
                         .window = window,
                         .generation = generation,
                         .tls = std::move(tls),
                         .io = engine_ ? &engine_->ForSlot(channel) : nullptr};
  const auto activate = [this, channel](SessionHandOver& h) {
    return ActivateSession(channel, h) != 0;
  };
  if (method != LIVE_METHOD_AUTO) {
    CConnectSequence sequence(*slot, socketFd, request, *portCounter_, running_, activate);
    return sequence.Run();
  }
  // Automatic: each method on a connection of its own, the next one only when the server
  // refused the transport or UDP brought nothing; any other failure is the connect's.
  int fd = socketFd;
  for (const LIVE_CONNECTION_METHOD next : {LIVE_METHOD_UDP, LIVE_METHOD_TCP, LIVE_METHOD_HTTP}) {
    if (fd < 0) {
      const std::string host(server);
      fd = ConnectAddress(*slot, address, generation, host.substr(0, host.find('/')));
      if (fd < 0) return 0;
    }
    request.method = next;
    request.awaitRtp = next == LIVE_METHOD_UDP;
    bool fallBack = false;
    {
      CConnectSequence sequence(*slot, fd, request, *portCounter_, running_, activate);
      if (sequence.Run() != 0) {
        ClearConnectingSocket(*slot, fd);
        return 1;
      }
      fallBack = sequence.TransportRefused() || sequence.NoRtp();
    }
    ClearConnectingSocket(*slot, fd);
    fd = -1;
    if (!fallBack || next == LIVE_METHOD_HTTP) return 0;
    WriteLog("[%02lu] automatic connect: %s did not play, trying %s", channel,
             next == LIVE_METHOD_UDP ? "UDP" : "TCP", next == LIVE_METHOD_UDP ? "TCP" : "HTTP");
  }
  return 0;
}
