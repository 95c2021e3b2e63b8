#include "fake_ptz_receiver.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr auto kWait = std::chrono::seconds(5);
}

FakePtzReceiver::FakePtzReceiver(Protocol protocol, std::uint16_t port) : protocol_(protocol) {
  if (pipe(controlPipe_) != 0) return;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

FakePtzReceiver::~FakePtzReceiver() {
  if (thread_.joinable()) {
    (void)!write(controlPipe_[1], "s", 1);
    thread_.join();
  }
  if (connFd_ >= 0) close(connFd_);
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : controlPipe_) {
    if (fd >= 0) close(fd);
  }
}

void FakePtzReceiver::Run() {
  for (;;) {
    pollfd fds[3] = {{controlPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {connFd_, POLLIN, 0}};
    if (poll(fds, connFd_ >= 0 ? 3 : 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char c = 0;
      if (read(controlPipe_[0], &c, 1) != 1 || c == 's') return;
      if (c == 'd' && connFd_ >= 0) {
        close(connFd_);
        connFd_ = -1;
      }
      std::lock_guard lock(mutex_);
      ++commandsDone_;
      changed_.notify_all();
      continue;
    }
    if (connFd_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::uint8_t buffer[512];
      const ssize_t n = read(connFd_, buffer, sizeof buffer);
      if (n <= 0) {
        close(connFd_);
        connFd_ = -1;
      } else {
        Consume(buffer, static_cast<std::size_t>(n));
        if (echo_) (void)!send(connFd_, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      continue;
    }
    // A new connection is taken once the previous one has gone (one client at a time).
    if (connFd_ < 0 && (fds[1].revents & POLLIN)) {
      connFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connFd_ >= 0) {
        pending_.clear();
        std::lock_guard lock(mutex_);
        ++connections_;
        changed_.notify_all();
      }
    }
  }
}

void FakePtzReceiver::Consume(const std::uint8_t* data, std::size_t size) {
  pending_.insert(pending_.end(), data, data + size);
  const bool d = protocol_ == Protocol::kPelcoD;
  const std::uint8_t sync = d ? 0xFF : 0xA0;
  const std::size_t frameSize = d ? 7 : 8;
  std::lock_guard lock(mutex_);
  std::size_t at = 0;
  while (at < pending_.size()) {
    if (pending_[at] != sync) {
      ++stray_;
      ++at;
      continue;
    }
    if (pending_.size() - at < frameSize) break;
    const std::uint8_t* f = &pending_[at];
    ReceivedFrame r;
    r.address = f[1];
    for (int i = 0; i < 4; ++i) r.bytes[i] = f[2 + i];
    if (d) {
      r.framingOk = true;
      r.checksumOk = static_cast<std::uint8_t>(f[1] + f[2] + f[3] + f[4] + f[5]) == f[6];
    } else {
      r.framingOk = f[6] == 0xAF;
      std::uint8_t x = 0;
      for (int i = 0; i < 7; ++i) x ^= f[i];
      r.checksumOk = x == f[7];
    }
    r.connection = connections_;
    frames_.push_back(r);
    at += frameSize;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  changed_.notify_all();
}

std::vector<ReceivedFrame> FakePtzReceiver::WaitForFrames(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWait, [&] { return frames_.size() >= count; });
  return frames_;
}

std::vector<ReceivedFrame> FakePtzReceiver::WaitFor(
    const std::function<bool(const std::vector<ReceivedFrame>&)>& done) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWait, [&] { return done(frames_); });
  return frames_;
}

void FakePtzReceiver::Command(char c) {
  int target = 0;
  {
    std::lock_guard lock(mutex_);
    target = commandsDone_ + 1;
  }
  (void)!write(controlPipe_[1], &c, 1);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWait, [&] { return commandsDone_ >= target; });
}

void FakePtzReceiver::DropConnection() { Command('d'); }

int FakePtzReceiver::connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t FakePtzReceiver::strayBytes() {
  std::lock_guard lock(mutex_);
  return stray_;
}
