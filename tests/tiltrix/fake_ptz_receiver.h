// A camera's PTZ port for the tests: a TCP listener on 127.0.0.1 that takes one connection at a
// time, cuts the byte stream into Pelco-D or Pelco-P frames and checks each one's framing and
// checksum independently of the library's encoders.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct ReceivedFrame {
  std::uint8_t address = 0;
  std::uint8_t bytes[4] = {};  // the four command/data bytes, in frame order
  bool checksumOk = false;
  bool framingOk = false;      // Pelco-P: ETX in place
  int connection = 0;          // 1 for the first accepted connection
};

class FakePtzReceiver {
 public:
  enum class Protocol { kPelcoD, kPelcoP };

  // port 0: any free port.
  explicit FakePtzReceiver(Protocol protocol, std::uint16_t port = 0);
  ~FakePtzReceiver();
  FakePtzReceiver(const FakePtzReceiver&) = delete;
  FakePtzReceiver& operator=(const FakePtzReceiver&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // The frames received so far once there are at least `count` (or after 5 s, fewer).
  std::vector<ReceivedFrame> WaitForFrames(std::size_t count);
  // The frames received so far once `done` holds for them (or after 5 s).
  std::vector<ReceivedFrame> WaitFor(
      const std::function<bool(const std::vector<ReceivedFrame>&)>& done);
  // Closes the current connection, as a restarting encoder does; returns once it is closed.
  void DropConnection();
  int connections();
  // Writes every frame back, as devices that answer or echo commands do.
  void EchoFrames(bool on) { echo_ = on; }
  std::size_t strayBytes();  // bytes outside any frame

 private:
  void Run();
  void Consume(const std::uint8_t* data, std::size_t size);
  void Command(char c);

  Protocol protocol_;
  int listenFd_ = -1;
  int controlPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  int connFd_ = -1;  // receiver thread only
  std::vector<std::uint8_t> pending_;  // receiver thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedFrame> frames_;  // GUARDED_BY(mutex_)
  int connections_ = 0;                // GUARDED_BY(mutex_)
  std::size_t stray_ = 0;              // GUARDED_BY(mutex_)
  int commandsDone_ = 0;               // GUARDED_BY(mutex_)
  std::atomic<bool> echo_{false};
  std::thread thread_;
};
