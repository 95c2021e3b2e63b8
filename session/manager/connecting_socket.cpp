#include "manager/connecting_socket.h"

#include "manager/host_lookup.h"
#include "manager/live_channel.h"
#include "manager/tcp_connect.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kConnectTimeoutMs = 30000;

// Names fd as the slot's connecting socket unless a Disconnect came after `generation`. Under the
// same mutex as Disconnect's raise of the generation: either Disconnect sees the socket and shuts
// it down, or this sees the new generation.
bool SetConnectingSocket(LiveChannel& slot, int fd, std::uint32_t generation) {
  vantrel::MutexLock lock(slot.stateMutex);
  if (!slot.IsCurrentConnect(generation)) return false;
  slot.connectingSocket = fd;
  return true;
}

}  // namespace

int ConnectNow(LiveChannel& slot, const std::string& host, unsigned short port,
               std::uint32_t generation, sockaddr_in& address) {
  // The name first, before the slot names a connecting socket: a Disconnect during the lookup
  // cancels it, and the connect ends without waiting for the resolver.
  std::string error;
  if (!LookUpForSlot(slot, generation, host, address, error)) {
    slot.FailConnect(std::move(error));
    return -1;
  }
  address.sin_port = htons(port);
  return ConnectAddress(slot, address, generation, host);
}

int ConnectAddress(LiveChannel& slot, const sockaddr_in& address, std::uint32_t generation,
                   const std::string& host) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    slot.FailConnect(std::string("cannot create a socket: ") + std::strerror(errno));
    return -1;
  }
  if (!SetConnectingSocket(slot, fd, generation)) {
    ::close(fd);
    slot.FailConnect(kConnectCancelledText);
    return -1;
  }
  linger noLinger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  std::string error;
  if (ConnectWithin(fd, address, kConnectTimeoutMs, error) == 0) return fd;
  error += " (" + host + ":" + std::to_string(ntohs(address.sin_port)) + ")";
  ClearConnectingSocket(slot, fd);
  ::close(fd);
  slot.FailConnect(std::move(error));
  return -1;
}

void ClearConnectingSocket(LiveChannel& slot, int fd) {
  vantrel::MutexLock lock(slot.stateMutex);
  if (slot.connectingSocket == fd) slot.connectingSocket = -1;
}
