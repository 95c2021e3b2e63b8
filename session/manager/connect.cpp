// The connect sequence: TCP connection (or the two tunnel connections), DESCRIBE, SDP, OPTIONS,
// the local UDP port pair, SETUP of the chosen media, PLAY, and the hand-over of the playing
// session to its slot.
#include "vantrel/vantrel.h"

#include "manager/connect_steps.h"
#include "manager/live_channel.h"
#include "log/log.h"
#include "manager/port_counter.h"
#include "rtsp/rtsp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

constexpr int kConnectTimeoutMs = 30000;
constexpr int kRequestTimeoutMs = 10000;
constexpr int kRtpReceiveBuffer = 327380;
constexpr int kPortAttempts = 10;
constexpr std::uint16_t kLastFirstPort = 65530;
constexpr const char* kCancelledText = "disconnected while connecting";

std::uint32_t NewSsrc() {
  return static_cast<std::uint32_t>(std::time(nullptr)) + static_cast<std::uint32_t>(std::rand());
}

void SetTimeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool IsMulticast(const char* address) {
  in_addr a{};
  if (inet_pton(AF_INET, address, &a) != 1) return false;
  const std::uint32_t host = ntohl(a.s_addr);
  return host >= 0xE0000000u && host <= 0xEFFFFFFFu;
}

// The media the four-channel device streams for its "i=current:" view.
int SelectedViewIndex(const std::string& current, std::size_t mediaCount) {
  static constexpr const char* kViews[] = {"Channel1", "Channel2", "Channel3",
                                           "Channel4", "Quad",     "Sequence"};
  int view = 0;
  for (int i = 0; i < 6; ++i) {
    if (current == kViews[i]) view = i;
  }
  return mediaCount >= 8 ? 2 * view : view;
}

}  // namespace

const char* ConnectErrorText(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "no answer within 30 s";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    default: return std::strerror(error);
  }
}

bool ResolveHost(const std::string& host, sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  address.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& error) {
  SetBlocking(fd, false);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    error = ConnectErrorText(errno);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    error = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
    return -1;
  }
  int soError = 0;
  socklen_t length = sizeof soError;
  if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
    error = "connect wait failed";
    return -1;
  }
  // A refused or failed connect fails here at once, instead of going on with a dead socket.
  if (soError != 0) {
    error = ConnectErrorText(soError);
    return -1;
  }
  if (p.revents & (POLLHUP | POLLERR)) {
    error = "connection closed";
    return -1;
  }
  SetBlocking(fd, true);
  return 0;
}

int CVantrel::Connect(const char* server, unsigned short port, unsigned long channel,
                      _IStreamReceiver* receiver, platform::HWND window, const char* user,
                      const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                      long notifyThreadId) {
  if (server == nullptr || channel >= channelCount_ || !channels_) return 0;
  Disconnect(channel);
  LiveChannel& slot = *Slot(channel);
  // Every later step checks this: a Disconnect from here on cancels this connect.
  const std::uint32_t generation = ConnectGeneration(slot);
  const auto fail = [&slot](std::string why) {
    std::lock_guard lock(slot.lock);
    slot.lastConnectError = std::move(why);
    return 0;
  };
  if (method != LIVE_METHOD_TCP && method != LIVE_METHOD_HTTP) method = LIVE_METHOD_UDP;

  {
    std::lock_guard lock(slot.lock);
    slot.lastConnectError.clear();
    slot.receive.videoSequence = 0;
    slot.receive.videoSsrc = 0;
    slot.figures.frameCounter = 0;
    slot.figures.byteCounter = 0;
    slot.closeReason = LIVE_CLOSE_DROPPED;
    slot.links.notifyThread = static_cast<platform::DWORD>(notifyThreadId);
  }
  // Host and path together are limited to 67 characters; a longer string is refused rather
  // than cut into another server's address.
  if (std::strlen(server) > 67) return fail("server address longer than 67 characters");
  std::string host(server);
  host = host.substr(0, host.find('/'));

  if (asyncConnect) {
    return StartAsyncConnect(channel, server, host, port, receiver, window, user, password,
                             method, generation);
  }

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("cannot create a socket: ") + std::strerror(errno));
  if (!SetConnectingSocket(slot, fd, generation)) {
    ::close(fd);
    return fail(kCancelledText);
  }
  sockaddr_in address{};
  if (!ResolveHost(host, address)) {
    ClearConnectingSocket(slot, fd);
    ::close(fd);
    return fail("host not found: " + host);
  }
  address.sin_port = htons(port);
  linger noLinger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  std::string error;
  if (ConnectWithin(fd, address, kConnectTimeoutMs, error) != 0) {
    ClearConnectingSocket(slot, fd);
    ::close(fd);
    return fail(error + " (" + host + ":" + std::to_string(port) + ")");
  }
  const int result =
      _Connect(fd, channel, address, server, receiver, window, user, password, method, generation);
  ClearConnectingSocket(slot, fd);
  return result;
}

std::uint32_t CVantrel::ConnectGeneration(LiveChannel& slot) {
  std::lock_guard lock(slot.stateMutex);
  return slot.connectGeneration;
}

bool CVantrel::StillWanted(LiveChannel& slot, std::uint32_t generation) {
  std::lock_guard lock(slot.stateMutex);
  return slot.connectGeneration == generation;
}

bool CVantrel::SetConnectingSocket(LiveChannel& slot, int fd, std::uint32_t generation) {
  // Under the same mutex as Disconnect's raise of the generation: either Disconnect sees the
  // socket and shuts it down, or this sees the new generation.
  std::lock_guard lock(slot.stateMutex);
  if (slot.connectGeneration != generation) return false;
  slot.connectingSocket = fd;
  return true;
}

void CVantrel::ClearConnectingSocket(LiveChannel& slot, int fd) {
  // Only our own: a newer connect of the slot may have named its socket meanwhile.
  std::lock_guard lock(slot.stateMutex);
  if (slot.connectingSocket == fd) slot.connectingSocket = -1;
}

// Everything one attempt makes; what is not handed to the slot is closed when it goes.
struct ConnectAttempt {
  LiveChannel* slot = nullptr;
  int fd = -1;
  int postFd = -1;
  UdpPair udp;
  std::shared_ptr<CRTSPClient> client;
  std::string error;

  ~ConnectAttempt() {
    CloseUdpPair(udp);
    CloseFd(postFd);
    client.reset();
    // Disconnect shuts the connecting socket down under the state mutex. The slot stops naming
    // the descriptor before it is closed, so a number the system may hand out again at once is
    // never shut down on behalf of this attempt.
    if (slot && fd >= 0) {
      std::lock_guard lock(slot->stateMutex);
      if (slot->connectingSocket == fd) slot->connectingSocket = -1;
    }
    CloseFd(fd);
  }
};

int CVantrel::_Connect(int socketFd, unsigned long channel, sockaddr_in address,
                       const char* server, _IStreamReceiver* receiver, platform::HWND window,
                       const char* user, const char* password, LIVE_CONNECTION_METHOD method,
                       std::uint32_t generation) {
  LiveChannel* slotPointer = Slot(channel);
  if (!slotPointer) {
    ::close(socketFd);
    return 0;
  }
  LiveChannel& slot = *slotPointer;
  ConnectAttempt a;
  a.slot = &slot;
  a.fd = socketFd;
  const bool interleaved = method == LIVE_METHOD_TCP || method == LIVE_METHOD_HTTP;
  const auto fail = [&](const std::string& why) {
    std::string text = why;
    if (a.client && !a.client->LastError().empty()) text = a.client->LastError();
    std::lock_guard lock(slot.lock);
    slot.lastConnectError = text;
    return 0;
  };

  if (!StillWanted(slot, generation)) return fail(kCancelledText);

  // 1. The client on a blocking socket whose every exchange is bounded by 10 s.
  SetBlocking(a.fd, true);
  a.client = std::make_shared<CRTSPClient>(a.fd, server, static_cast<unsigned short>(ntohs(address.sin_port)));
  if (a.client->SetCredentials(user, password) != 0) return fail("credentials too long");
  SetTimeouts(a.fd, kRequestTimeoutMs);

  // 2. The tunnel: GET carries replies and media, POST carries the requests.
  if (method == LIVE_METHOD_HTTP) {
    if (a.client->OpenTunnelGet() != 0) return fail("HTTP tunnel GET refused");
    a.postFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string error;
    if (a.postFd < 0 || ConnectWithin(a.postFd, address, kRequestTimeoutMs, error) != 0) {
      return fail("HTTP tunnel POST connection: " + error);
    }
    SetTimeouts(a.postFd, kRequestTimeoutMs);
    a.client->OpenTunnelPost(a.postFd);
    // Servers pair the POST with its GET by the cookie; give them a moment before the first
    // request arrives on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int size = kRtpReceiveBuffer;
    setsockopt(a.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // 3.-5. Description, OPTIONS, and the media to play.
  if (a.client->Describe() != 0) return fail("DESCRIBE failed");
  CSessionDescription& description = a.client->GetDescription();
  description.ParseSdp(a.client->GetDescriptionText());
  if (a.client->Options() != 0) return fail("OPTIONS failed");
  if (description.MediaCount() == 0) return fail("no media in the description");
  const SDP_MEDIA_INFO& first = *description.Media(0);
  const bool multicast = IsMulticast(first.connectionAddress);
  std::uint16_t clientPort = multicast ? static_cast<std::uint16_t>(first.port) : 0;

  // 6. The local UDP pair (unicast) or the group's pair (multicast). A multicast description
  // without a port (m= port 0, as servers that choose the group port at SETUP send it) gets its
  // pair after SETUP, from the port the reply names.
  const std::string group = first.connectionAddress;
  const bool pairAfterSetup = !interleaved && multicast && clientPort == 0;
  if (!interleaved) {
    if (!pairAfterSetup &&
        !CreateRTP(channel, clientPort, multicast, group.c_str(), a.fd, a.udp)) {
      return fail("no free UDP port pair");
    }
    for (std::size_t i = 0; i < description.MediaCount(); ++i) {
      description.Media(i)->multicast = multicast ? 1 : 0;
      description.Media(i)->port = clientPort;
    }
  }

  // 7. SETUP of the chosen media.
  ChosenMedia chosen = SetupMedia(*a.client, method, clientPort);
  if (chosen.refused) return fail("SETUP refused");
  if (pairAfterSetup) {
    const SDP_MEDIA_INFO* selected = description.Media(static_cast<std::size_t>(chosen.selected));
    clientPort = selected ? static_cast<std::uint16_t>(selected->port) : 0;
    if (clientPort == 0) return fail("SETUP named no multicast port");
    if (!CreateRTP(channel, clientPort, multicast, group.c_str(), a.fd, a.udp)) {
      return fail("cannot join the multicast group");
    }
  }

  // 8. PLAY.
  if (a.client->Play() != 0) return fail("PLAY refused");

  // 9. The session plays: hand it to the slot.
  a.client->SetAsyncSend(1);
  SessionHandOver h;
  h.method = method;
  h.receiver = receiver;
  h.window = window;
  h.client = a.client;
  h.selectedMedia = chosen.selected;
  h.videoSsrc = chosen.videoSsrc;
  h.audioSsrc = chosen.audioSsrc;
  h.videoSsrcLearn = chosen.videoSsrcLearn;
  h.audioSsrcLearn = chosen.audioSsrcLearn;
  if (method == LIVE_METHOD_UDP) {
    // Interleaved sessions take these from the PLAY reply in their stream.
    ApplyPlaySequences(description, chosen.selected, h.videoSequence, h.talkBackSequence);
    const SDP_MEDIA_INFO* next = description.Media(static_cast<std::size_t>(chosen.selected) + 1);
    if (next && std::strcmp(next->mediaName, "audio") == 0) {
      h.talkBackDestination = address;
      h.talkBackDestination.sin_port = htons(static_cast<std::uint16_t>(next->serverPort));
    }
  }
  h.tcpFd = a.fd;
  h.postFd = a.postFd;
  h.udp = a.udp;
  h.generation = generation;
  if (!ActivateSession(channel, h)) {
    return fail(StillWanted(slot, generation) && running_ ? "the session could not be started"
                                                          : kCancelledText);
  }
  // The slot owns the descriptors now.
  a.fd = a.postFd = -1;
  a.udp = UdpPair{};
  return 1;
}

void ApplyPlaySequences(const CSessionDescription& description, int selected,
                        std::uint16_t& videoSequence, std::uint16_t& talkBackSequence) {
  const SDP_MEDIA_INFO* media = description.Media(static_cast<std::size_t>(selected));
  if (media && std::strcmp(media->mediaName, "video") == 0) {
    videoSequence = static_cast<std::uint16_t>(media->rtpInfoSeq - 1);
  }
  const SDP_MEDIA_INFO* next = description.Media(static_cast<std::size_t>(selected) + 1);
  if (next && std::strcmp(next->mediaName, "audio") == 0) {
    talkBackSequence = static_cast<std::uint16_t>(next->rtpInfoSeq - 1);
  }
}

ChosenMedia CVantrel::SetupMedia(CRTSPClient& client, LIVE_CONNECTION_METHOD method,
                                 std::uint16_t clientPort) {
  CSessionDescription& d = client.GetDescription();
  ChosenMedia chosen;
  const std::size_t count = d.MediaCount();
  const bool fourChannelDevice = d.Tool() == "ZELKOR kTM4CH";
  // Every SETUP of a TCP session asks for the interleaved transport, whichever media it picks.
  if (method == LIVE_METHOD_TCP) client.SetInterleaved();
  if (!fourChannelDevice && count <= 4) {
    bool audioChosen = false;
    for (std::size_t i = 0; i < count; ++i) {
      SDP_MEDIA_INFO& media = *d.Media(i);
      // The chosen media must be set up, or nothing would ever arrive; another media the
      // server refuses is left out.
      if (client.Setup(&media, clientPort) != 0) {
        if (static_cast<int>(i) == chosen.selected) {
          chosen.refused = true;
          return chosen;
        }
        continue;
      }
      const bool announced = media.ssrc != 0;
      if (!announced) media.ssrc = NewSsrc();
      // Only the audio media's SSRC filters audio: a metadata or other application media
      // (video + audio + metadata is common) must not replace it.
      if (std::strcmp(media.mediaName, "video") == 0) {
        chosen.videoSsrc = media.ssrc;
        chosen.videoSsrcLearn = !announced;
      } else if (std::strcmp(media.mediaName, "audio") == 0 && !audioChosen) {
        chosen.audioSsrc = media.ssrc;
        chosen.audioSsrcLearn = !announced;
        audioChosen = true;
      }
    }
    return chosen;
  }
  chosen.selected = SelectedViewIndex(d.Current(), count);
  if (count <= 12) {
    const std::size_t last = count >= 8 ? static_cast<std::size_t>(chosen.selected) + 1
                                        : static_cast<std::size_t>(chosen.selected);
    for (std::size_t i = static_cast<std::size_t>(chosen.selected); i <= last && i < count; ++i) {
      if (client.Setup(d.Media(i), clientPort) != 0 && static_cast<int>(i) == chosen.selected) {
        chosen.refused = true;
        return chosen;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const SDP_MEDIA_INFO& media = *d.Media(i);
    if (chosen.videoSsrc == 0 && media.ssrc != 0 && std::strcmp(media.mediaName, "video") == 0) {
      chosen.videoSsrc = media.ssrc;
    }
    if (chosen.audioSsrc == 0 && media.ssrc != 0 && std::strcmp(media.mediaName, "audio") == 0) {
      chosen.audioSsrc = media.ssrc;
    }
  }
  chosen.videoSsrcLearn = chosen.videoSsrc == 0;
  chosen.audioSsrcLearn = chosen.audioSsrc == 0;
  if (chosen.videoSsrc == 0) chosen.videoSsrc = NewSsrc();
  if (chosen.audioSsrc == 0) chosen.audioSsrc = NewSsrc();
  return chosen;
}

int CVantrel::CreateSocketUDP(unsigned short port, bool shared) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // A multicast pair is shared with every other receiver of the group on this host (another
  // viewer, or a sender on the same machine), which may hold the port with SO_REUSEPORT.
  if (shared) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int CVantrel::CreateRTP(unsigned long channel, std::uint16_t& port, bool multicast,
                        const char* group, int rtspSocket, UdpPair& pair) {
  (void)channel;
  PortCounter::Guard shared(*portCounter_);
  const std::uint16_t multicastPort = port;
  if (multicast && multicastPort > 65534) return 0;  // no port above it for RTCP
  port = shared.Load();
  bool bound = false;
  for (int attempt = 0; attempt < kPortAttempts && !bound; ++attempt) {
    if (port > kLastFirstPort) port = PortCounter::kFirstPort;
    const std::uint16_t rtpPort = multicast ? multicastPort : port;
    pair.rtpFd = CreateSocketUDP(rtpPort, multicast);
    pair.rtcpFd =
        pair.rtpFd >= 0 ? CreateSocketUDP(static_cast<std::uint16_t>(rtpPort + 1), multicast) : -1;
    if (pair.rtpFd >= 0 && pair.rtcpFd >= 0) {
      const int size = kRtpReceiveBuffer;
      setsockopt(pair.rtpFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      bound = true;
    } else {
      CloseUdpPair(pair);
      port = static_cast<std::uint16_t>(port + 2);
    }
  }
  if (!bound) return 0;

  if (multicast) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(rtspSocket, reinterpret_cast<sockaddr*>(&local), &length);
    ip_mreq request{};
    inet_pton(AF_INET, group, &request.imr_multiaddr);
    request.imr_interface = local.sin_addr;
    setsockopt(pair.rtpFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    setsockopt(pair.rtcpFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    pair.group = request.imr_multiaddr.s_addr;
    pair.interface = request.imr_interface.s_addr;
    port = multicastPort;
  } else {
    shared.Store(static_cast<std::uint16_t>(port + 2));
  }
  return 1;
}

void CloseUdpPair(UdpPair& pair) {
  for (int* fd : {&pair.rtpFd, &pair.rtcpFd}) {
    if (*fd < 0) continue;
    if (pair.group != 0) {
      ip_mreq request{};
      request.imr_multiaddr.s_addr = pair.group;
      request.imr_interface.s_addr = pair.interface;
      setsockopt(*fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
    }
    ::close(*fd);
    *fd = -1;
  }
}
