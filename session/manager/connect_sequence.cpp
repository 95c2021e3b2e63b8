#include "manager/connect_sequence.h"

#include "log/log.h"
#include "manager/live_channel.h"
#include "manager/tcp_connect.h"
#include "rtsp/rtsp_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

constexpr int kRequestTimeoutMs = 10000;

std::uint32_t NewSsrc() {
  return static_cast<std::uint32_t>(std::time(nullptr)) + static_cast<std::uint32_t>(std::rand());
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

// The set-up exchanges of an RTSPS session, each bounded like those on a plain socket.
class TlsBlockingTransport final : public IRtspBlockingTransport {
 public:
  explicit TlsBlockingTransport(std::shared_ptr<TlsConnection> tls) : tls_(std::move(tls)) {}
  bool SendAll(const char* data, std::size_t length, std::string& error) override {
    return tls_->SendAll(data, length, kRequestTimeoutMs, error);
  }
  long ReceiveSome(char* data, std::size_t room, std::string& error) override {
    return tls_->ReceiveSome(data, room, kRequestTimeoutMs, error);
  }

 private:
  std::shared_ptr<TlsConnection> tls_;
};

// The host of "host/path" (the name the certificate must carry).
std::string HostOf(const char* server) {
  std::string host(server ? server : "");
  return host.substr(0, host.find('/'));
}

}  // namespace

CConnectSequence::CConnectSequence(LiveChannel& slot, int socket, const ConnectRequest& request,
                                   PortCounter& ports, const std::atomic<int>& running,
                                   Activate activate)
    : slot_(slot),
      request_(request),
      ports_(ports),
      running_(running),
      activate_(std::move(activate)),
      fd_(socket) {}

CConnectSequence::~CConnectSequence() {
  CloseUdpPair(udp_);
  CloseFd(postFd_);
  client_.reset();
  tlsTransport_.reset();
  if (tls_) {
    // The TLS connection owns the descriptor and closes it when its last user lets go (an
    // operation of it still under way holds it too); the slot stops naming it first.
    {
      vantrel::MutexLock lock(slot_.stateMutex);
      if (slot_.connectingSocket == fd_) slot_.connectingSocket = -1;
    }
    tls_.reset();
    fd_ = -1;
  }
  // Disconnect shuts the connecting socket down under the state mutex. The slot stops naming
  // the descriptor before it is closed, so a number the system may hand out again at once is
  // never shut down on behalf of this attempt.
  if (fd_ >= 0) {
    vantrel::MutexLock lock(slot_.stateMutex);
    if (slot_.connectingSocket == fd_) slot_.connectingSocket = -1;
  }
  CloseFd(fd_);
}

int CConnectSequence::Run() {
  if (!StillWanted()) return Fail(kConnectCancelledText);
  const bool playing = OpenTransport() && OpenTls() && OpenTunnel() && Describe() && OpenPair() &&
                       SetUp() && Play() && AwaitRtp() && HandOver();
  return playing ? 1 : 0;
}

bool CConnectSequence::StillWanted() const {
  vantrel::MutexLock lock(slot_.stateMutex);
  return slot_.IsCurrentConnect(request_.generation);
}

// The client's own error says more than the step's when it has one.
bool CConnectSequence::Fail(const std::string& why) {
  std::string text = why;
  if (client_ && !client_->LastError().empty()) text = client_->LastError();
  slot_.FailConnect(std::move(text));
  return false;
}

bool CConnectSequence::OpenTransport() {
  SetBlocking(fd_, true);
  const auto port = static_cast<unsigned short>(ntohs(request_.address.sin_port));
  client_ = std::make_shared<CRTSPClient>(fd_, request_.server, port, request_.tls.enabled);
  if (client_->SetCredentials(request_.user, request_.password) != 0) {
    return Fail("credentials too long");
  }
  SetSocketTimeouts(fd_, kRequestTimeoutMs);
  return true;
}

bool CConnectSequence::OpenTls() {
  if (!request_.tls.enabled) return true;
  if (request_.io == nullptr) return Fail("the manager is not running");
  const auto port = static_cast<unsigned short>(ntohs(request_.address.sin_port));
  const std::string host = HostOf(request_.server);
  std::string error;
  tls_ = TlsConnection::Create(*request_.io, fd_, host, port, request_.tls, error);
  if (!tls_) {
    // The descriptor went with the failed connection.
    vantrel::MutexLock lock(slot_.stateMutex);
    if (slot_.connectingSocket == fd_) slot_.connectingSocket = -1;
    fd_ = -1;
  }
  // The client's own error must not hide the TLS one.
  if (!tls_) {
    slot_.FailConnect(error);
    return false;
  }
  // A Disconnect during the handshake shuts the socket down, which ends the wait.
  if (!tls_->Handshake(kRequestTimeoutMs, error)) {
    WriteLog("[TLS] %s", error.c_str());
    slot_.FailConnect(error);
    return false;
  }
  if (!request_.tls.verify) {
    WriteLog("[TLS] %s:%u: certificate not verified (turned off for this camera)", host.c_str(),
             static_cast<unsigned>(port));
  }
  WriteLog("[TLS] %s:%u: %s", host.c_str(), static_cast<unsigned>(port),
           tls_->Description().c_str());
  tlsTransport_ = std::make_unique<TlsBlockingTransport>(tls_);
  client_->SetBlockingTransport(tlsTransport_.get());
  return true;
}

bool CConnectSequence::OpenTunnel() {
  if (request_.method != LIVE_METHOD_HTTP) return true;
  if (client_->OpenTunnelGet() != 0) return Fail("HTTP tunnel GET refused");
  postFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string error;
  // A Disconnect shuts the GET connection down (the slot's connecting socket): that ends this
  // wait too.
  if (postFd_ < 0 ||
      ConnectWithin(postFd_, request_.address, kRequestTimeoutMs, error, fd_) != 0) {
    return Fail("HTTP tunnel POST connection: " + error);
  }
  SetSocketTimeouts(postFd_, kRequestTimeoutMs);
  client_->OpenTunnelPost(postFd_);
  // Servers pair the POST with its GET by the cookie; give them a moment before the first
  // request arrives on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int size = kRtpReceiveBuffer;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return true;
}

bool CConnectSequence::Describe() {
  if (client_->Describe() != 0) return Fail("DESCRIBE failed");
  CSessionDescription& description = client_->GetDescription();
  description.ParseSdp(client_->GetDescriptionText());
  if (client_->Options() != 0) return Fail("OPTIONS failed");
  if (description.MediaCount() == 0) return Fail("no media in the description");
  const SDP_MEDIA_INFO& first = *description.Media(0);
  multicast_ = IsMulticast(first.connectionAddress);
  group_ = first.connectionAddress;
  clientPort_ = multicast_ ? static_cast<std::uint16_t>(first.port) : 0;
  return true;
}

// A multicast description without a port (m= port 0, as servers that choose the group port at
// SETUP send it) gets its pair after SETUP, from the port the reply names.
bool CConnectSequence::OpenPair() {
  if (request_.method == LIVE_METHOD_TCP || request_.method == LIVE_METHOD_HTTP) return true;
  pairAfterSetup_ = multicast_ && clientPort_ == 0;
  if (!pairAfterSetup_ &&
      !OpenUdpPair(ports_, clientPort_, multicast_, group_.c_str(), fd_, udp_)) {
    return Fail("no free UDP port pair");
  }
  CSessionDescription& description = client_->GetDescription();
  for (std::size_t i = 0; i < description.MediaCount(); ++i) {
    description.Media(i)->multicast = multicast_ ? 1 : 0;
    description.Media(i)->port = clientPort_;
  }
  return true;
}

bool CConnectSequence::SetUp() {
  chosen_ = SetUpMedia(*client_, request_.method, clientPort_);
  if (chosen_.refused) {
    transportRefused_ = client_->GetStatus() == 461;
    return Fail("SETUP refused");
  }
  if (!pairAfterSetup_) return true;
  const SDP_MEDIA_INFO* selected =
      client_->GetDescription().Media(static_cast<std::size_t>(chosen_.selected));
  clientPort_ = selected ? static_cast<std::uint16_t>(selected->port) : 0;
  if (clientPort_ == 0) return Fail("SETUP named no multicast port");
  if (!OpenUdpPair(ports_, clientPort_, multicast_, group_.c_str(), fd_, udp_)) {
    return Fail("cannot join the multicast group");
  }
  return true;
}

bool CConnectSequence::Play() {
  if (client_->Play() != 0) return Fail("PLAY refused");
  return true;
}

// The datagram is only looked at (it stays for the session's first read). A Disconnect shuts the
// RTSP connection down, which ends the wait too.
bool CConnectSequence::AwaitRtp() {
  if (!request_.awaitRtp || request_.method != LIVE_METHOD_UDP || udp_.rtpFd < 0) return true;
  pollfd fds[2] = {{udp_.rtpFd, POLLIN, 0}, {fd_, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAwaitRtpMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (fds[0].revents & POLLIN) return true;
    if (!StillWanted()) return Fail(kConnectCancelledText);
    // Bytes on the RTSP connection (a request of the server, say) are the session's to read;
    // only the RTP socket is waited for from here.
    fds[1].fd = -1;
  }
  noRtp_ = true;
  // Ends the server's session before the connection goes, so it stops sending (or trying to).
  const std::string url = client_->GetUrl();
  const std::string teardown = "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: " +
                               std::to_string(client_->GetCSeq()) + "\r\nSession: " +
                               client_->GetSessionId() + "\r\n\r\n";
  client_->SendRequest(teardown.data(), static_cast<int>(teardown.size()));
  WriteLog("[%s] no RTP over UDP within %d ms of PLAY", request_.server, kAwaitRtpMs);
  return Fail("no RTP over UDP within 3 s of PLAY");
}

bool CConnectSequence::HandOver() {
  client_->SetAsyncSend(1);
  // From here requests go through the slot's write queue, on the TLS connection's own thread.
  client_->SetBlockingTransport(nullptr);
  const CSessionDescription& description = client_->GetDescription();
  SessionHandOver h;
  h.method = request_.method;
  h.receiver = request_.receiver;
  h.window = request_.window;
  h.client = client_;
  h.selectedMedia = chosen_.selected;
  h.videoSsrc = chosen_.videoSsrc;
  h.audioSsrc = chosen_.audioSsrc;
  h.videoSsrcLearn = chosen_.videoSsrcLearn;
  h.audioSsrcLearn = chosen_.audioSsrcLearn;
  if (request_.method == LIVE_METHOD_UDP) {
    // Interleaved sessions take these from the PLAY reply in their stream.
    ApplyPlaySequences(description, chosen_.selected, h.videoSequence, h.talkBackSequence);
    const SDP_MEDIA_INFO* next = description.Media(static_cast<std::size_t>(chosen_.selected) + 1);
    if (next && std::strcmp(next->mediaName, "audio") == 0) {
      h.talkBackDestination = request_.address;
      h.talkBackDestination.sin_port = htons(static_cast<std::uint16_t>(next->serverPort));
    }
  }
  h.tcpFd = fd_;
  h.tls = tls_;
  h.postFd = postFd_;
  h.udp = udp_;
  h.generation = request_.generation;
  if (!activate_(h)) {
    return Fail(StillWanted() && running_ ? "the session could not be started" : kConnectCancelledText);
  }
  // The slot owns the descriptors now (and the TLS connection; the client's set-up transport
  // is not used any more).
  tls_.reset();
  fd_ = postFd_ = -1;
  udp_ = UdpPair{};
  return true;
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

namespace {

// An ordinary description (at most four media): every media is set up, the first is the one
// played. The chosen media must be set up, or nothing would ever arrive; another media the
// server refuses is left out.
ChosenMedia SetUpEveryMedia(CRTSPClient& client, std::uint16_t clientPort) {
  CSessionDescription& d = client.GetDescription();
  ChosenMedia chosen;
  bool audioChosen = false;
  for (std::size_t i = 0; i < d.MediaCount(); ++i) {
    SDP_MEDIA_INFO& media = *d.Media(i);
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

// The four-channel device (or a description of more than four media): the media of the view
// "i=current:" names, and with eight or more media its audio after it; nothing past twelve.
ChosenMedia SetUpViewMedia(CRTSPClient& client, std::uint16_t clientPort) {
  CSessionDescription& d = client.GetDescription();
  const std::size_t count = d.MediaCount();
  ChosenMedia chosen;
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

}  // namespace

ChosenMedia SetUpMedia(CRTSPClient& client, LIVE_CONNECTION_METHOD method,
                       std::uint16_t clientPort) {
  const CSessionDescription& d = client.GetDescription();
  const bool fourChannelDevice = d.Tool() == "ZELKOR kTM4CH";
  // Every SETUP of a TCP session asks for the interleaved transport, whichever media it picks.
  if (method == LIVE_METHOD_TCP) client.SetInterleaved();
  if (!fourChannelDevice && d.MediaCount() <= 4) return SetUpEveryMedia(client, clientPort);
  return SetUpViewMedia(client, clientPort);
}
