// The connect sequence of one channel, from a connected TCP socket to a playing session handed
// to its slot, as named steps: open the transport, open the tunnel (HTTP), describe, open the
// UDP pair, set up the chosen media, play, hand over. The synchronous and the asynchronous
// connect both run it on the socket the slot names as its connecting one.
#pragma once

#include "manager/udp_pair.h"
#include "rtsp/rtsp_client.h"
#include "tls/tls_connection.h"
#include "vantrel/live_types.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CRTSPClient;
class CSessionDescription;
class PortCounter;
struct LiveChannel;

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
  // RTSPS: the TLS connection over tcpFd (which it owns), on the slot's io_context.
  std::shared_ptr<TlsConnection> tls;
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

// The sequence trackers after PLAY: the video tracker from the selected media's RTP-Info
// sequence, the talk-back sequence from the audio media right after it, each the announced
// number minus 1. A tracker whose media is not there keeps its value.
void ApplyPlaySequences(const CSessionDescription& description, int selected,
                        std::uint16_t& videoSequence, std::uint16_t& talkBackSequence);

// SETUP of the media to play: every media of an ordinary description (the first is the one
// played), the view's media of the four-channel device. Their SSRCs, announced or generated.
ChosenMedia SetUpMedia(CRTSPClient& client, LIVE_CONNECTION_METHOD method,
                       std::uint16_t clientPort);

// What a connect asks for.
struct ConnectRequest {
  sockaddr_in address{};    // the server's, port included
  const char* server = "";  // host and path
  const char* user = "";
  const char* password = "";
  LIVE_CONNECTION_METHOD method = LIVE_METHOD_UDP;
  _IStreamReceiver* receiver = nullptr;
  platform::HWND window = nullptr;
  std::uint32_t generation = 0;  // the slot's connect generation when the connect began
  // UDP attempt of an automatic connect: the session is handed over only once RTP arrived,
  // within kAwaitRtpMs of PLAY; otherwise it is torn down and the attempt fails.
  bool awaitRtp = false;
  // RTSPS: the TLS connection is made on the slot's io_context, where it stays.
  TlsSettings tls;
  boost::asio::io_context* io = nullptr;
};

constexpr int kAwaitRtpMs = 3000;

class CConnectSequence {
 public:
  // Makes the playing session the slot's; false when the manager refused it (stopping, or the
  // slot was disconnected meanwhile). The descriptors stay the sequence's on refusal.
  using Activate = std::function<bool(SessionHandOver&)>;

  // Takes `socket`, a connected TCP socket the slot names as its connecting socket.
  CConnectSequence(LiveChannel& slot, int socket, const ConnectRequest& request, PortCounter& ports,
                   const std::atomic<int>& running, Activate activate);
  // Closes whatever was not handed to the slot; the slot stops naming the socket first.
  ~CConnectSequence();
  CConnectSequence(const CConnectSequence&) = delete;
  CConnectSequence& operator=(const CConnectSequence&) = delete;

  // Every step in order. 1 when the session plays and the slot owns it; 0 with the reason in the
  // slot's last connect error.
  int Run();
  // Why Run failed, for an automatic connect that tries the next method: the server refused
  // the transport (461 to SETUP), or no RTP came over UDP in time.
  bool TransportRefused() const { return transportRefused_; }
  bool NoRtp() const { return noRtp_; }

 private:
  bool OpenTransport();   // the client on the blocking socket, every exchange bounded
  bool OpenTls();         // RTSPS: the TLS handshake and the client's exchanges through it
  bool OpenTunnel();      // HTTP: GET carries replies and media, POST the requests
  bool Describe();        // DESCRIBE, the description, OPTIONS
  bool OpenPair();        // the local UDP pair, or the multicast group's
  bool SetUp();           // SETUP of the chosen media (and a multicast pair SETUP named)
  bool Play();
  bool AwaitRtp();        // automatic connect over UDP: the first RTP datagram, in time
  bool HandOver();
  bool StillWanted() const;
  bool Fail(const std::string& why);

  LiveChannel& slot_;
  const ConnectRequest request_;
  PortCounter& ports_;
  const std::atomic<int>& running_;
  Activate activate_;
  // Everything the attempt made; what is not handed over is closed with the sequence.
  int fd_ = -1;
  int postFd_ = -1;
  UdpPair udp_;
  std::shared_ptr<CRTSPClient> client_;
  // RTSPS: owns fd_ once made.
  std::shared_ptr<TlsConnection> tls_;
  std::unique_ptr<IRtspBlockingTransport> tlsTransport_;
  // Between the steps.
  bool multicast_ = false;
  bool pairAfterSetup_ = false;
  std::string group_;
  std::uint16_t clientPort_ = 0;
  ChosenMedia chosen_;
  bool transportRefused_ = false;
  bool noRtp_ = false;
};
