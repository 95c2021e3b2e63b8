// The TCP connection that carries the frames to the camera or its serial-over-IP encoder.
// Used by the sender's worker thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tiltrix {

inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kSendTimeout{1000};

class TcpLink {
 public:
  // `abortFd` becoming readable abandons a connect in progress (the sender is stopping).
  explicit TcpLink(int abortFd) : abortFd_(abortFd) {}
  ~TcpLink() { Close(); }
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Resolves host and connects to the first address that answers within kConnectTimeout.
  bool Open(const std::string& host, std::uint16_t port);
  // Reads and discards what the device sent (replies, echoes); false when the peer has closed
  // the connection or it failed, so that the next frame goes on a new one.
  bool StillOpen();
  // Writes all of data within `timeout`.
  bool Send(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);
  void Close();
  bool open() const { return fd_ >= 0; }

 private:
  bool ConnectOne(const void* address, unsigned addressLength, int family);

  int abortFd_;
  int fd_ = -1;
};

}  // namespace tiltrix
