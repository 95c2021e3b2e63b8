// Pieces of the connect sequence shared by its synchronous and asynchronous paths.
#pragma once

#include "vantrel/live_types.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

class CRTSPClient;

// The local UDP pair of a session; group/interface are set (network order) when it joined a
// multicast group.
struct UdpPair {
  int rtpFd = -1;
  int rtcpFd = -1;
  std::uint32_t group = 0;
  std::uint32_t interface = 0;
};
void CloseUdpPair(UdpPair& pair);

// What SETUP chose to play.
struct ChosenMedia {
  int selected = 0;
  std::uint32_t videoSsrc = 0;
  std::uint32_t audioSsrc = 0;
  // The SETUP reply named no SSRC: the generated one is replaced by the first received.
  bool videoSsrcLearn = false;
  bool audioSsrcLearn = false;
  // The server refused the SETUP of the selected media (the client's error says how).
  bool refused = false;
};

// A playing session, handed from the connect sequence to its slot.
struct SessionHandOver {
  LIVE_CONNECTION_METHOD method = LIVE_METHOD_UDP;
  int tcpFd = -1;   // the RTSP connection (HTTP: the GET connection)
  int postFd = -1;  // HTTP: the POST connection
  UdpPair udp;      // UDP method
  std::shared_ptr<CRTSPClient> client;
  _IStreamReceiver* receiver = nullptr;
  platform::HWND window = nullptr;
  int selectedMedia = 0;
  std::uint32_t videoSsrc = 0;
  std::uint32_t audioSsrc = 0;
  bool videoSsrcLearn = false;
  bool audioSsrcLearn = false;
  std::uint16_t videoSequence = 0;
  std::uint16_t talkBackSequence = 0;
  sockaddr_in talkBackDestination{};
  // The slot's connect generation when the connect started: activation is refused once a
  // Disconnect raised it.
  std::uint32_t generation = 0;
};

class CSessionDescription;
// The sequence trackers after PLAY: the video tracker from the selected media's RTP-Info
// sequence, the talk-back sequence from the audio media right after it, each the announced
// number minus 1. A tracker whose media is not there keeps its value.
void ApplyPlaySequences(const CSessionDescription& description, int selected,
                        std::uint16_t& videoSequence, std::uint16_t& talkBackSequence);

bool ResolveHost(const std::string& host, sockaddr_in& address);
// Non-blocking connect with a time limit; the socket is blocking again on success. -1 with the
// reason in words on failure.
int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& error);
const char* ConnectErrorText(int error);
