// Connect of a channel: the TCP connection to the server, made at once here
// (connecting_socket.h) or in the background by an AsyncConnector; the attempt on the connected
// socket is connect_attempt.cpp's.
#include "manager/session_manager.h"

#include "manager/async_connector.h"
#include "manager/completion_engine.h"
#include "manager/connect_thread.h"
#include "manager/connecting_socket.h"
#include "manager/live_channel.h"

#include <cstring>

namespace {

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
    if (!engine_ || !connectThread_) return slot.FailConnect("the manager is not running");
    AsyncConnector::Context context{
        .slot = slot,
        .channel = channel,
        .io = engine_->ForSlot(channel),
        .connectThread = *connectThread_,
        .running = running_,
        // The connect thread runs it before Destroy lets the slots go. The notify window is the
        // slot's by then.
        .attempt = [this, &slot, channel, server = std::string(server),
                    user = std::string(user ? user : ""),
                    password = std::string(password ? password : ""), receiver, method,
                    generation](int fd, const sockaddr_in& peer) {
          return _Connect(fd, channel, peer, server.c_str(), receiver,
                          slot.links.notifyWindow.load(), user.c_str(), password.c_str(), method,
                          generation);
        },
        .reportFailure =
            [this, channel](platform::LPARAM error) {
              PostMsg(channel, LIVE_MSG_CONNECT, channel, error);
            },
    };
    return AsyncConnector::Start(std::move(context), host, port, window, generation);
  }
  sockaddr_in address{};
  const int fd = ConnectNow(slot, host, port, generation, address);
  if (fd < 0) return 0;
  const int result =
      _Connect(fd, channel, address, server, receiver, window, user, password, method, generation);
  ClearConnectingSocket(slot, fd);
  return result;
}
