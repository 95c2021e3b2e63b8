/*
 * Owns one non-blocking TCP socket to the camera or encoder. Open resolves the host and tries each
 * address through ConnectOne, whose wait also watches the abort eventfd. StillOpen drains incoming
 * bytes to notice a closed peer, and Send writes a whole frame under a deadline.
 */
#include "tcp_link.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tiltrix {

namespace {

using Clock = std::chrono::steady_clock;

// Sixteen reads of the 256-byte buffer drop at most 4096 bytes per check before StillOpen assumes
// the link is open.
constexpr int kMaxDiscardReadsPerCheck = 16;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative: poll waits without limit on a negative timeout, so a passed deadline becomes
  // 0, a poll that returns at once.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool TcpLink::Open(const std::string& host, std::uint16_t port) {
  // Any earlier socket goes first, so a failed Open leaves the link closed.
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // The name lookup blocks and is not watched by the abort eventfd.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    connected = ConnectOne(a->ai_addr, a->ai_addrlen, a->ai_family);
  }
  freeaddrinfo(found);
  return connected;
}

bool TcpLink::ConnectOne(const void* address, unsigned addressLength, int family) {
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  const int one = 1;
  // Frames are tiny and each one is a command the user waits to see carried out.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A non-blocking connect can finish at once; usually it returns EINPROGRESS and completes in the
  // poll below.
  if (connect(fd, static_cast<const sockaddr*>(address), addressLength) == 0) {
    fd_ = fd;
    return true;
  }
  if (errno != EINPROGRESS) {
    close(fd);
    return false;
  }
  const auto deadline = Clock::now() + kConnectTimeout;
  for (;;) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {abortFd_, POLLIN, 0}};
    const int n = poll(fds, 2, MillisecondsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fds[1].revents & POLLIN)) break;  // time-out, failure or abandoned
    int error = 0;
    socklen_t length = sizeof error;
    // POLLOUT only says the attempt ended; SO_ERROR tells a refused connection from one that was
    // made.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) break;
    fd_ = fd;
    return true;
  }
  close(fd);
  return false;
}

bool TcpLink::StillOpen() {
  if (fd_ < 0) return false;
  std::uint8_t discard[256];
  // A device that keeps talking must not hold the worker here: a bounded read per check.
  for (int reads = 0; reads < kMaxDiscardReadsPerCheck;) {
    const ssize_t n = recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (n > 0) {
      ++reads;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or a failed connection
  }
  return true;
}

bool TcpLink::Send(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial
    // write advances done.
    const ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int r = poll(&p, 1, MillisecondsLeft(deadline));
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
    }
    return false;
  }
  return true;
}

void TcpLink::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace tiltrix
