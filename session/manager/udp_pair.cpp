#include "manager/udp_pair.h"

#include "manager/port_counter.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPortAttempts = 10;
constexpr std::uint16_t kLastFirstPort = 65530;

int OpenUdpSocket(unsigned short port, bool shared) {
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

}  // namespace

bool OpenUdpPair(PortCounter& ports, std::uint16_t& port, bool multicast, const char* group,
                 int rtspSocket, UdpPair& pair) {
  PortCounter::Guard shared(ports);
  const std::uint16_t multicastPort = port;
  if (multicast && multicastPort > 65534) return false;  // no port above it for RTCP
  port = shared.Load();
  bool bound = false;
  for (int attempt = 0; attempt < kPortAttempts && !bound; ++attempt) {
    if (port > kLastFirstPort) port = PortCounter::kFirstPort;
    const std::uint16_t rtpPort = multicast ? multicastPort : port;
    pair.rtpFd = OpenUdpSocket(rtpPort, multicast);
    pair.rtcpFd =
        pair.rtpFd >= 0 ? OpenUdpSocket(static_cast<std::uint16_t>(rtpPort + 1), multicast) : -1;
    if (pair.rtpFd >= 0 && pair.rtcpFd >= 0) {
      const int size = kRtpReceiveBuffer;
      setsockopt(pair.rtpFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      bound = true;
    } else {
      CloseUdpPair(pair);
      port = static_cast<std::uint16_t>(port + 2);
    }
  }
  if (!bound) return false;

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
  return true;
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
