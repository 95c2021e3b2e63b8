// Connect of a channel: the TCP connection to the server, made at once here or in the
// background for an asynchronous connect (async_connector.cpp); the attempt on the connected
// socket is connect_attempt.cpp's.
#include "manager/session_manager.h"

#include "manager/host_lookup.h"
#include "manager/live_channel.h"
#include "manager/tcp_connect.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kConnectTimeoutMs = 30000;

// A new connect starts from a clean record: no error, no counted figures, sequence and SSRC
// trackers at 0, a session that ends now counts as dropped.
void PrepareSlot(LiveChannel& slot, long notifyThreadId, const LiveConnectOptions* options) {
  {
    vantrel::MutexLock state(slot.stateMutex);
    slot.connectTls = TlsSettings{};
    if (options && options->tls) {
      slot.connectTls = TlsSettings{.enabled = true,
                                    .verify = options->verifyCertificate,
                                    .caFile = options->caFile,
                                    .fingerprint = options->trustedFingerprint};
    }
  }
  vantrel::MutexLock lock(slot.lock);
  slot.lastConnectError.clear();
  slot.receive.videoSequence = 0;
  slot.receive.videoSsrc = 0;
  slot.figures.frameCounter = 0;
  slot.figures.byteCounter = 0;
  slot.closeReason = LIVE_CLOSE_DROPPED;
  slot.links.notifyThread = static_cast<platform::DWORD>(notifyThreadId);
}

}  // namespace

int SessionManager::Connect(const char* server, unsigned short port, unsigned long channel,
                            _IStreamReceiver* receiver, platform::HWND window, const char* user,
                            const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                            long notifyThreadId, const LiveConnectOptions* options) {
  if (server == nullptr || channel >= channelCount_) return 0;
  if (!EnterCall()) return 0;
  struct Leave {
    SessionManager& manager;
    ~Leave() { manager.LeaveCall(); }
  } leave{*this};
  Disconnect(channel);
  LiveChannel& slot = *Slot(channel);
  // Every later step checks this: a Disconnect from here on cancels this connect.
  const std::uint32_t generation = ConnectGeneration(slot);
  // Values that name no method play over UDP, as they always did; 0 asks for the automatic
  // choice.
  if (method != LIVE_METHOD_AUTO && method != LIVE_METHOD_TCP && method != LIVE_METHOD_HTTP) {
    method = LIVE_METHOD_UDP;
  }
  // RTSPS carries the media interleaved in its TLS connection.
  if (options && options->tls) method = LIVE_METHOD_TCP;
  PrepareSlot(slot, notifyThreadId, options);
  // Host and path together are limited to 67 characters; a longer string is refused rather
  // than cut into another server's address.
  if (std::strlen(server) > 67) return slot.FailConnect("server address longer than 67 characters");
  std::string host(server);
  host = host.substr(0, host.find('/'));

  if (asyncConnect) {
    return StartAsyncConnect(channel, server, host, port, receiver, window, user, password,
                             method, generation);
  }
  sockaddr_in address{};
  const int fd = ConnectNow(slot, host, port, generation, address);
  if (fd < 0) return 0;
  const int result =
      _Connect(fd, channel, address, server, receiver, window, user, password, method, generation);
  ClearConnectingSocket(slot, fd);
  return result;
}

int SessionManager::ConnectNow(LiveChannel& slot, const std::string& host, unsigned short port,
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

int SessionManager::ConnectAddress(LiveChannel& slot, const sockaddr_in& address,
                                   std::uint32_t generation, const std::string& host) {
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
