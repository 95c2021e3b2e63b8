// The local UDP pair of a session: RTP on an even port, RTCP on the next one. Unicast pairs take
// their port from the process-shared next-port value; multicast pairs bind the group's port
// (shared with the other receivers of the group on this host) and join the group.
#pragma once

#include <cstdint>

class PortCounter;

// SO_RCVBUF of every socket that receives RTP: the pair's RTP socket, the tunnel's GET connection.
constexpr int kRtpReceiveBuffer = 327380;

// group/interface are set (network order) when the pair joined a multicast group.
struct UdpPair {
  int rtpFd = -1;
  int rtcpFd = -1;
  std::uint32_t group = 0;
  std::uint32_t interface = 0;
};

// port: in, the multicast port; out, the RTP port. rtspSocket names the interface a multicast
// group is joined on. False, with nothing open, when no pair could be bound.
bool OpenUdpPair(PortCounter& ports, std::uint16_t& port, bool multicast, const char* group,
                 int rtspSocket, UdpPair& pair);
// Leaves the group (if any) and closes both sockets.
void CloseUdpPair(UdpPair& pair);
