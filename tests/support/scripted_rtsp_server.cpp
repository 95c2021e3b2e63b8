#include "support/scripted_rtsp_server.h"

#include "rtsp/base64.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvane::test {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The value of a header in a request head, or empty.
std::string HeaderValue(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end + 2;
  }
  return {};
}

// Length of the first whole request in `data` (headers and Content-Length body), or 0.
std::size_t WholeRequestLength(const std::string& data, bool tunnelPostHead) {
  const std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const std::size_t head = end + 4;
  if (tunnelPostHead) return head;  // its Content-Length announces the whole tunnel stream
  const std::string length = HeaderValue(std::string_view(data).substr(0, head), "Content-Length");
  const std::size_t body = length.empty() ? 0 : std::stoul(length);
  return data.size() >= head + body ? head + body : 0;
}

bool IsTunnelPost(std::string_view head) {
  return head.rfind("POST ", 0) == 0 &&
         HeaderValue(head, "Content-Type").find("application/x-rtsp-tunnelled") != std::string::npos;
}

}  // namespace

struct ScriptedRtspServer::Connection {
  int fd = -1;
  bool open = true;
  std::mutex writeMutex;      // the server thread and SendRaw write
  std::string raw;            // every byte received
  std::string pending;        // not yet framed into requests
  std::string base64Pending;  // tunnel POST: not yet decoded (incomplete group)
  bool tunnelPost = false;
  std::string cookie;         // x-sessioncookie of a tunnel GET or POST
};

std::string OkReply(int cseq, const std::string& headers, const std::string& body) {
  std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
  if (!body.empty()) {
    reply += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n";
  }
  return reply + "\r\n" + body;
}

const std::string kVideoAudioSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";

ScriptStep Reply(std::string text) { return ScriptStep{{ScriptAction{ScriptAction::Kind::kWrite, std::move(text), 0}}}; }

ScriptStep SplitReply(std::vector<std::string> parts) {
  ScriptStep step;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) step.actions.push_back(ScriptAction{ScriptAction::Kind::kWaitDrained, {}, 0});
    step.actions.push_back(ScriptAction{ScriptAction::Kind::kWrite, std::move(parts[i]), 0});
  }
  return step;
}

ScriptStep NoReply() { return ScriptStep{}; }

ScriptStep CloseConnection() { return ScriptStep{{ScriptAction{ScriptAction::Kind::kClose, {}, 0}}}; }

ScriptStep ReplyThenAfterGate(std::string text, int gate, std::string after) {
  return ScriptStep{{ScriptAction{ScriptAction::Kind::kWrite, std::move(text), 0},
                     ScriptAction{ScriptAction::Kind::kWaitGate, {}, gate},
                     ScriptAction{ScriptAction::Kind::kWrite, std::move(after), 0}}};
}

ScriptedRtspServer::ScriptedRtspServer(std::vector<ScriptStep> script)
    : ScriptedRtspServer(NamingMediaPort{},
                         [&script](std::uint16_t) { return std::move(script); }) {}

ScriptedRtspServer::ScriptedRtspServer(
    NamingMediaPort,
    const std::function<std::vector<ScriptStep>(std::uint16_t mediaPort)>& makeScript) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;  // Port() stays 0 and Connect fails: the test sees it
  }
  port_ = ntohs(address.sin_port);
  OpenMediaPorts();
  script_ = makeScript(mediaPort_);
  thread_ = std::thread([this] { Run(); });
}

// An RTP port and the RTCP port right above it, both on 127.0.0.1.
void ScriptedRtspServer::OpenMediaPorts() {
  for (int attempt = 0; attempt < 50 && mediaPort_ == 0; ++attempt) {
    const int rtp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int rtcp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (rtp >= 0 && rtcp >= 0 &&
        bind(rtp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(rtp, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        ntohs(address.sin_port) < 65535) {
      const std::uint16_t port = ntohs(address.sin_port);
      address.sin_port = htons(static_cast<std::uint16_t>(port + 1));
      if (bind(rtcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        rtpFd_ = rtp;
        rtcpFd_ = rtcp;
        mediaPort_ = port;
        return;
      }
    }
    if (rtp >= 0) close(rtp);
    if (rtcp >= 0) close(rtcp);
  }
}

bool ScriptedRtspServer::SendRtp(std::uint16_t clientPort, const std::string& packet) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(clientPort);
  return rtpFd_ >= 0 && sendto(rtpFd_, packet.data(), packet.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                            static_cast<ssize_t>(packet.size());
}

int ScriptedRtspServer::RtcpPackets() const {
  std::lock_guard lock(mutex_);
  return rtcpPackets_;
}

void ScriptedRtspServer::EndSessionsWithoutRtcp(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    rtcpTimeout_ = timeout;
    lastRtcp_ = std::chrono::steady_clock::now();
  }
  if (wakeFd_[1] >= 0) (void)!write(wakeFd_[1], "x", 1);  // the poll takes up the deadline
}

bool ScriptedRtspServer::EndedForMissingRtcp() const {
  std::lock_guard lock(mutex_);
  return endedForMissingRtcp_;
}

void ScriptedRtspServer::NoteRtcp() {
  {
    std::lock_guard lock(mutex_);
    ++rtcpPackets_;
    lastRtcp_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void ScriptedRtspServer::EndIfRtcpMissing() {
  {
    std::lock_guard lock(mutex_);
    if (rtcpTimeout_.count() == 0 || endedForMissingRtcp_ ||
        std::chrono::steady_clock::now() - lastRtcp_ < rtcpTimeout_) {
      return;
    }
    endedForMissingRtcp_ = true;
  }
  for (std::size_t i = 0;; ++i) {
    Connection* connection;
    {
      std::lock_guard lock(mutex_);
      if (i >= connections_.size()) break;
      connection = connections_[i].get();
    }
    std::lock_guard write(connection->writeMutex);
    if (connection->open) {
      close(connection->fd);
      connection->open = false;
    }
  }
  changed_.notify_all();
}

ScriptedRtspServer::~ScriptedRtspServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (wakeFd_[1] >= 0) (void)!write(wakeFd_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (auto& connection : connections_) {
    if (connection->open) close(connection->fd);
  }
  if (listenFd_ >= 0) close(listenFd_);
  if (rtpFd_ >= 0) close(rtpFd_);
  if (rtcpFd_ >= 0) close(rtcpFd_);
  if (wakeFd_[0] >= 0) close(wakeFd_[0]);
  if (wakeFd_[1] >= 0) close(wakeFd_[1]);
}

int ScriptedRtspServer::Connect(std::chrono::milliseconds timeout) {
  if (port_ == 0) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // The server accepts in connect order, so the n-th Connect is the n-th connection.
  std::unique_lock lock(mutex_);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  clientFds_.push_back(fd);
  const std::size_t index = clientFds_.size();
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connections_.size() >= index; });
  return fd;
}

std::vector<ReceivedRequest> ScriptedRtspServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ScriptedRtspServer::Received(int connection) const {
  std::lock_guard lock(mutex_);
  if (connection < 0 || static_cast<std::size_t>(connection) >= connections_.size()) return {};
  return connections_[static_cast<std::size_t>(connection)]->raw;
}

int ScriptedRtspServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

bool ScriptedRtspServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ScriptedRtspServer::OpenGate(int gate) {
  {
    std::lock_guard lock(mutex_);
    openGates_.push_back(gate);
  }
  changed_.notify_all();
}

bool ScriptedRtspServer::SendRaw(int connection, const std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    if (connection < 0 || static_cast<std::size_t>(connection) >= connections_.size()) return false;
  }
  return WriteAll(static_cast<std::size_t>(connection), bytes);
}

bool ScriptedRtspServer::WriteAll(std::size_t index, const std::string& bytes) {
  Connection* connection;
  {
    std::lock_guard lock(mutex_);
    connection = connections_[index].get();
  }
  std::lock_guard write(connection->writeMutex);
  if (!connection->open) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(connection->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ScriptedRtspServer::Run() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> indexOf;
    int wait = -1;  // ms until the RTCP deadline, when one is watched
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      fds.push_back({listenFd_, POLLIN, 0});
      fds.push_back({wakeFd_[0], POLLIN, 0});
      fds.push_back({rtcpFd_, POLLIN, 0});
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (!connections_[i]->open) continue;
        fds.push_back({connections_[i]->fd, POLLIN, 0});
        indexOf.push_back(i);
      }
      if (rtcpTimeout_.count() > 0 && !endedForMissingRtcp_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lastRtcp_ + rtcpTimeout_ - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::max<long long>(0, left.count()) + 1);
      }
    }
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return;
    if (fds[1].revents) {
      char drain[16];
      while (read(wakeFd_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[2].revents & POLLIN) {
      char datagram[2048];
      while (recv(rtcpFd_, datagram, sizeof datagram, 0) > 0) NoteRtcp();
    }
    if (fds[0].revents & POLLIN) Accept();
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents) ReadFrom(indexOf[i - 3]);
    }
    EndIfRtcpMissing();
  }
}

void ScriptedRtspServer::Accept() {
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  {
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
  }
  changed_.notify_all();
}

void ScriptedRtspServer::ReadFrom(std::size_t index) {
  Connection* connection;
  {
    std::lock_guard lock(mutex_);
    connection = connections_[index].get();
  }
  if (!connection->open) return;  // closed by a script step earlier in this poll round
  char buffer[8192];
  const ssize_t n = recv(connection->fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    std::lock_guard write(connection->writeMutex);
    close(connection->fd);
    connection->open = false;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    connection->raw.append(buffer, static_cast<std::size_t>(n));
  }
  if (connection->tunnelPost) connection->base64Pending.append(buffer, static_cast<std::size_t>(n));
  else connection->pending.append(buffer, static_cast<std::size_t>(n));
  ExtractRequests(index);
}

// The tunnel POST stream holds base64 requests and, once a client sends talk-back, raw
// interleaved '$' frames between them: frames are taken whole, the text before one is decoded.
void ScriptedRtspServer::TakeTunnelPost(Connection& connection) {
  std::string& p = connection.base64Pending;
  for (;;) {
    if (!p.empty() && p[0] == '$') {
      if (p.size() < 4) return;
      const std::size_t length =
          (static_cast<std::size_t>(static_cast<unsigned char>(p[2])) << 8) |
          static_cast<unsigned char>(p[3]);
      if (p.size() < 4 + length) return;
      {
        std::lock_guard lock(mutex_);
        tunnelFrames_.push_back(p.substr(0, 4 + length));
      }
      changed_.notify_all();
      p.erase(0, 4 + length);
      continue;
    }
    // Each tunnelled request is encoded on its own, so whole 4-character groups decode.
    const std::size_t end = std::min(p.find('$'), p.size());
    const std::size_t whole = end / 4 * 4;
    if (whole == 0) return;
    auto decoded = Base64Decode(std::string_view(p).substr(0, whole));
    p.erase(0, whole);
    if (decoded) connection.pending += *decoded;
  }
}

std::vector<std::string> ScriptedRtspServer::TunnelFrames() const {
  std::lock_guard lock(mutex_);
  return tunnelFrames_;
}

bool ScriptedRtspServer::WaitForTunnelFrames(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return tunnelFrames_.size() >= count; });
}

void ScriptedRtspServer::ExtractRequests(std::size_t index) {
  Connection* connection;
  {
    std::lock_guard lock(mutex_);
    connection = connections_[index].get();
  }
  for (;;) {
    if (connection->tunnelPost) TakeTunnelPost(*connection);
    // Interleaved frames of the client (RTCP on odd channels, talk-back) between requests.
    std::string& p = connection->pending;
    if (!connection->tunnelPost && !p.empty() && p[0] == '$') {
      if (p.size() < 4) return;
      const std::size_t frame = 4 + ((static_cast<std::size_t>(static_cast<unsigned char>(p[2])) << 8) |
                                     static_cast<unsigned char>(p[3]));
      if (p.size() < frame) return;
      if ((static_cast<unsigned char>(p[1]) & 1) != 0) NoteRtcp();
      p.erase(0, frame);
      continue;
    }
    const std::size_t length = WholeRequestLength(connection->pending, false);
    const bool postHead = !connection->tunnelPost && IsTunnelPost(connection->pending);
    const std::size_t take = postHead ? WholeRequestLength(connection->pending, true) : length;
    if (take == 0) return;
    ReceivedRequest request{static_cast<int>(index), connection->tunnelPost, connection->pending.substr(0, take)};
    connection->pending.erase(0, take);
    const std::string head = request.text.substr(0, request.text.find("\r\n\r\n") + 2);
    if (request.text.rfind("GET ", 0) == 0 || postHead) connection->cookie = HeaderValue(head, "x-sessioncookie");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    if (postHead) {
      // The rest of this connection is the base64 request stream; the POST itself is not answered.
      connection->tunnelPost = true;
      connection->base64Pending = std::move(connection->pending);
      connection->pending.clear();
      continue;
    }
    Play(ReplyConnectionFor(index));
  }
}

std::size_t ScriptedRtspServer::ReplyConnectionFor(std::size_t index) const {
  std::lock_guard lock(mutex_);
  const Connection& connection = *connections_[index];
  if (!connection.tunnelPost) return index;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (i != index && !connections_[i]->tunnelPost && connections_[i]->cookie == connection.cookie) return i;
  }
  return index;
}

void ScriptedRtspServer::Play(std::size_t target) {
  if (nextStep_ >= script_.size()) return;  // past the script: stay silent
  const ScriptStep step = script_[nextStep_++];
  for (const ScriptAction& action : step.actions) {
    switch (action.kind) {
      case ScriptAction::Kind::kWrite:
        WriteAll(target, action.bytes);
        break;
      case ScriptAction::Kind::kWaitDrained:
        WaitDrained(target);
        break;
      case ScriptAction::Kind::kWaitGate: {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || std::find(openGates_.begin(), openGates_.end(), action.gate) != openGates_.end();
        });
        break;
      }
      case ScriptAction::Kind::kClose: {
        Connection* connection;
        {
          std::lock_guard lock(mutex_);
          connection = connections_[target].get();
        }
        std::lock_guard write(connection->writeMutex);
        if (connection->open) {
          close(connection->fd);
          connection->open = false;
        }
        break;
      }
    }
  }
}

// Nothing signals that a peer has read: watch the unread byte count of the client's socket (it
// lives in this process when made by Connect). Bounded, so a client that stops reading cannot
// hang the server.
void ScriptedRtspServer::WaitDrained(std::size_t connection) {
  int clientFd = -1;
  {
    std::lock_guard lock(mutex_);
    if (connection < clientFds_.size()) clientFd = clientFds_[connection];
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    if (clientFd < 0 || ioctl(clientFd, FIONREAD, &unread) != 0) break;
    if (unread == 0) {
      // Give the client time to come back from its read and parse before the next part lands.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (clientFd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace corvane::test
