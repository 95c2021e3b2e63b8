#include "manager/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

void SetSocketTimeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

const char* ConnectErrorText(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "no answer within 30 s";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    default: return std::strerror(error);
  }
}

int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& error,
                  int abortFd) {
  SetBlocking(fd, false);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    error = ConnectErrorText(errno);
    return -1;
  }
  // The abort socket wakes the wait when it is shut down (or its peer closes): only the end of
  // the connection is watched there, not data.
  pollfd polled[2] = {{fd, POLLOUT, 0}, {abortFd, POLLRDHUP, 0}};
  pollfd& p = polled[0];
  int ready;
  do {
    ready = poll(polled, abortFd >= 0 ? 2 : 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0 && abortFd >= 0 && polled[1].revents != 0 && p.revents == 0) {
    error = "disconnected while connecting";
    return -1;
  }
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

