// One connect attempt of a slot, whichever way its TCP connection was made: the connect
// generation it runs under, the socket it names as the slot's connecting one (so that a
// Disconnect can abort it), and the connect sequence run on that socket, which hands a playing
// session over to ActivateSession.
#include "manager/session_manager.h"

#include "manager/completion_engine.h"
#include "manager/connect_sequence.h"
#include "manager/live_channel.h"

#include <unistd.h>

std::uint32_t SessionManager::ConnectGeneration(LiveChannel& slot) {
  vantrel::MutexLock lock(slot.stateMutex);
  return slot.connectGeneration;
}

bool SessionManager::SetConnectingSocket(LiveChannel& slot, int fd, std::uint32_t generation) {
  // Under the same mutex as Disconnect's raise of the generation: either Disconnect sees the
  // socket and shuts it down, or this sees the new generation.
  vantrel::MutexLock lock(slot.stateMutex);
  if (slot.connectGeneration != generation) return false;
  slot.connectingSocket = fd;
  return true;
}

void SessionManager::ClearConnectingSocket(LiveChannel& slot, int fd) {
  // Only our own: a newer connect of the slot may have named its socket meanwhile.
  vantrel::MutexLock lock(slot.stateMutex);
  if (slot.connectingSocket == fd) slot.connectingSocket = -1;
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
  const ConnectRequest request{.address = address,
                               .server = server,
                               .user = user,
                               .password = password,
                               .method = method,
                               .receiver = receiver,
                               .window = window,
                               .generation = generation,
                               .tls = std::move(tls),
                               .io = engine_ ? &engine_->ForSlot(channel) : nullptr};
  CConnectSequence sequence(*slot, socketFd, request, *portCounter_, running_,
                            [this, channel](SessionHandOver& h) {
                              return ActivateSession(channel, h) != 0;
                            });
  return sequence.Run();
}
