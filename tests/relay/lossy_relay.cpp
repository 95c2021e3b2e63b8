// A lossy relay for tests: an RTSP proxy on 127.0.0.1 that passes a camera's sessions through
// and relays their RTP and RTCP over UDP, dropping a share of the camera's packets. The Transport
// headers of SETUP and its reply are rewritten so that the camera sends to the relay's ports and
// the client hears from the relay's ports; everything else passes unchanged.
//
//   lossy-relay --camera-port N [--port N] [--loss PERCENT] [--seed N]
//
// Prints "READY <port>" once it listens. Which packets go is decided by a random sequence from
// the seed: one decision per packet from the camera, in the order they arrive. On SIGTERM it
// closes everything and prints "TOTAL connections=C forwarded=F dropped=D open=O" (O: the
// connections still open, which it has just closed) and exits with 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

int BoundUdp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// One media of a session: the sockets the camera sends to (toward the camera) and the ones the
// client hears from (toward the client), RTP and RTCP each.
struct MediaRelay {
  Fd cameraRtp, cameraRtcp, clientRtp, clientRtcp;
  std::uint16_t clientPorts[2] = {0, 0};  // where the client receives
  std::uint16_t cameraPorts[2] = {0, 0};  // where the camera receives (its server_port)
};

struct Stats {
  unsigned long connections = 0, forwarded = 0, dropped = 0;
};

// The value of `key=` in a Transport header ("client_port=5000-5001"), as two ports.
bool FindPorts(const std::string& header, const char* key, std::uint16_t ports[2], std::size_t& at,
               std::size_t& length) {
  const std::size_t k = header.find(key);
  if (k == std::string::npos) return false;
  const std::size_t start = k + std::strlen(key);
  std::size_t end = start;
  while (end < header.size() && (std::isdigit(static_cast<unsigned char>(header[end])) || header[end] == '-'))
    ++end;
  const std::string value = header.substr(start, end - start);
  unsigned a = 0, b = 0;
  const int n = std::sscanf(value.c_str(), "%u-%u", &a, &b);
  if (n < 1 || a == 0 || a > 65535 || b > 65535) return false;
  ports[0] = static_cast<std::uint16_t>(a);
  ports[1] = static_cast<std::uint16_t>(n == 2 ? b : a + 1);
  at = start;
  length = end - start;
  return true;
}

std::string PortsText(std::uint16_t a, std::uint16_t b) {
  return std::to_string(a) + "-" + std::to_string(b);
}

// The index of the header line named `name` (case-insensitive), or npos.
std::size_t FindHeader(const std::string& head, const char* name) {
  const std::size_t n = std::strlen(name);
  std::size_t line = 0;
  while (line < head.size()) {
    const std::size_t end = head.find("\r\n", line);
    if (end == std::string::npos) break;
    if (end - line > n && strncasecmp(head.c_str() + line, name, n) == 0 && head[line + n] == ':')
      return line;
    line = end + 2;
  }
  return std::string::npos;
}

class Connection {
 public:
  Connection(int client, int camera) : client_(client), camera_(camera) {}

  // Both TCP sides and every UDP socket, for poll.
  void Collect(std::vector<pollfd>& fds) {
    fds.push_back({client_.fd, POLLIN, 0});
    fds.push_back({camera_.fd, POLLIN, 0});
    collected_ = media_.size();
    for (const auto& m : media_) {
      for (const Fd* f : {&m->cameraRtp, &m->cameraRtcp, &m->clientRtp, &m->clientRtcp})
        fds.push_back({f->fd, POLLIN, 0});
    }
  }

  // False once the connection is over.
  bool Serve(const std::vector<pollfd>& fds, std::size_t& i, std::mt19937& random,
             std::bernoulli_distribution& lose, Stats& stats) {
    const bool fromClient = fds[i++].revents != 0;
    const bool fromCamera = fds[i++].revents != 0;
    // Only the media polled for (a SETUP passed below adds one).
    for (std::size_t k = 0; k < collected_; ++k) {
      const MediaRelay* m = media_[k].get();
      // From the camera: lossy, to the client's ports from the relay's client-side sockets.
      if (fds[i++].revents) Relay(m->cameraRtp.fd, m->clientRtp.fd, m->clientPorts[0], &random, &lose, stats);
      if (fds[i++].revents) Relay(m->cameraRtcp.fd, m->clientRtcp.fd, m->clientPorts[1], &random, &lose, stats);
      // From the client (receiver reports, the first packets that open a path): as they are.
      if (fds[i++].revents) Relay(m->clientRtp.fd, m->cameraRtp.fd, m->cameraPorts[0], nullptr, nullptr, stats);
      if (fds[i++].revents) Relay(m->clientRtcp.fd, m->cameraRtcp.fd, m->cameraPorts[1], nullptr, nullptr, stats);
    }
    bool alive = true;
    if (fromClient) alive = Pass(client_.fd, camera_.fd, fromClient_, true) && alive;
    if (fromCamera) alive = Pass(camera_.fd, client_.fd, fromCamera_, false) && alive;
    return alive;
  }

 private:
  static void Relay(int from, int to, std::uint16_t port, std::mt19937* random,
                    std::bernoulli_distribution* lose, Stats& stats) {
    char packet[65536];
    for (;;) {
      const ssize_t n = recv(from, packet, sizeof packet, 0);
      if (n < 0) return;
      if (random) {
        if ((*lose)(*random)) {
          ++stats.dropped;
          continue;
        }
        ++stats.forwarded;
      }
      if (port == 0) continue;
      const sockaddr_in to_address = Loopback(port);
      (void)sendto(to, packet, static_cast<std::size_t>(n), 0,
                   reinterpret_cast<const sockaddr*>(&to_address), sizeof to_address);
    }
  }

  // Reads what `from` has, forwards every whole message to `to`; false when `from` closed or
  // on an error.
  bool Pass(int from, int to, std::string& buffer, bool request) {
    char chunk[16384];
    const ssize_t n = recv(from, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (;;) {
      std::size_t length = 0;
      if (!buffer.empty() && buffer[0] == '$') {
        // Interleaved data: passed as it is.
        if (buffer.size() < 4) return true;
        length = 4 + ((static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]));
        if (buffer.size() < length) return true;
        if (!SendAll(to, buffer.substr(0, length))) return false;
        buffer.erase(0, length);
        continue;
      }
      const std::size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) return buffer.size() < 65536;
      std::string head = buffer.substr(0, end + 2);
      std::size_t body = 0;
      if (const std::size_t at = FindHeader(head, "Content-Length"); at != std::string::npos)
        body = std::strtoul(head.c_str() + head.find(':', at) + 1, nullptr, 10);
      if (buffer.size() < end + 4 + body) return true;
      const std::string rest = buffer.substr(end + 2, 2 + body);
      buffer.erase(0, end + 4 + body);
      if (!Rewrite(head, request)) return false;
      if (!SendAll(to, head + rest)) return false;
    }
  }

  // The Transport header of a SETUP (client_port → the relay's camera-side ports) and of its
  // reply (client_port back, server_port → the relay's client-side ports).
  bool Rewrite(std::string& head, bool request) {
    const std::size_t line = FindHeader(head, "Transport");
    if (line == std::string::npos) return true;
    const std::size_t lineEnd = head.find("\r\n", line);
    std::string header = head.substr(line, lineEnd - line);
    std::uint16_t ports[2];
    std::size_t at = 0, length = 0;
    if (request) {
      if (!FindPorts(header, "client_port=", ports, at, length)) return true;
      auto m = std::make_unique<MediaRelay>();
      m->clientPorts[0] = ports[0];
      m->clientPorts[1] = ports[1];
      m->cameraRtp.fd = BoundUdp();
      m->cameraRtcp.fd = BoundUdp();
      m->clientRtp.fd = BoundUdp();
      m->clientRtcp.fd = BoundUdp();
      if (m->cameraRtp.fd < 0 || m->cameraRtcp.fd < 0 || m->clientRtp.fd < 0 || m->clientRtcp.fd < 0)
        return false;
      header.replace(at, length, PortsText(LocalPort(m->cameraRtp.fd), LocalPort(m->cameraRtcp.fd)));
      pending_.push_back(m.get());
      media_.push_back(std::move(m));
    } else {
      if (pending_.empty()) return true;
      MediaRelay* m = pending_.front();
      pending_.erase(pending_.begin());
      if (FindPorts(header, "server_port=", ports, at, length)) {
        m->cameraPorts[0] = ports[0];
        m->cameraPorts[1] = ports[1];
        header.replace(at, length, PortsText(LocalPort(m->clientRtp.fd), LocalPort(m->clientRtcp.fd)));
      }
      if (FindPorts(header, "client_port=", ports, at, length))
        header.replace(at, length, PortsText(m->clientPorts[0], m->clientPorts[1]));
    }
    head.replace(line, lineEnd - line, header);
    return true;
  }

  static bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  Fd client_, camera_;
  std::string fromClient_, fromCamera_;
  std::vector<std::unique_ptr<MediaRelay>> media_;
  std::vector<MediaRelay*> pending_;
  std::size_t collected_ = 0;  // SETUPs sent, replies not yet seen
};

void Usage() {
  std::fprintf(stderr, "usage: lossy-relay --camera-port N [--port N] [--loss PERCENT] [--seed N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long cameraPort = 0, port = 0, seed = 1;
  double loss = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    if (a == "--camera-port") {
      cameraPort = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--port") {
      port = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--loss") {
      loss = std::strtod(argv[++i], nullptr);
    } else if (a == "--seed") {
      seed = std::strtoul(argv[++i], nullptr, 10);
    } else {
      Usage();
    }
  }
  if (cameraPort == 0 || cameraPort > 65535 || port > 65535 || !(loss >= 0 && loss <= 100)) Usage();

  struct sigaction action{};
  action.sa_handler = OnTerm;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Loopback(static_cast<std::uint16_t>(port));
  if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.fd, 16) != 0) {
    std::perror("lossy-relay: listen");
    return 1;
  }
  std::printf("READY %u\n", LocalPort(listener.fd));
  std::fflush(stdout);

  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  std::bernoulli_distribution lose(loss / 100.0);
  Stats stats;
  std::list<Connection> connections;
  std::vector<pollfd> fds;
  while (!g_stop) {
    fds.clear();
    fds.push_back({listener.fd, POLLIN, 0});
    for (Connection& c : connections) c.Collect(fds);
    if (poll(fds.data(), fds.size(), 500) < 0) {
      if (errno == EINTR) continue;
      std::perror("lossy-relay: poll");
      return 1;
    }
    std::size_t i = 1;
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->Serve(fds, i, random, lose, stats)) {
        ++it;
      } else {
        it = connections.erase(it);
      }
    }
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int camera = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(static_cast<std::uint16_t>(cameraPort));
        if (camera >= 0 && connect(camera, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
          connections.emplace_back(client, camera);
          ++stats.connections;
        } else {
          // The camera is not there: the client sees its connection closed.
          if (camera >= 0) close(camera);
          close(client);
        }
      }
    }
  }
  const std::size_t open = connections.size();
  connections.clear();
  std::printf("TOTAL connections=%lu forwarded=%lu dropped=%lu open=%zu\n", stats.connections,
              stats.forwarded, stats.dropped, open);
  return 0;
}
