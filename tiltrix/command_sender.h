// Queues encoded frames and writes them from a worker thread, so that no call of the control's
// UI thread waits for the network.
#pragma once

#include "ptz_command.h"
#include "tiltrix/tiltrix.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tiltrix {

class TcpLink;

// Where frames go. Shared by every queued frame bound for it, so queuing copies no text.
struct Target {
  std::string host;
  std::uint16_t port = 0;
};

inline constexpr std::size_t kMaxQueuedFrames = CTiltrix::kMaxQueuedCommands;
// At destruction, frames still queued are written for at most this long on an open connection
// (so that a final stop still reaches the camera); no new connection is made for them.
inline constexpr std::chrono::milliseconds kFlushOnStopTimeout{250};

class CommandSender {
 public:
  CommandSender();
  // Stops the worker and waits for it (see kFlushOnStopTimeout).
  ~CommandSender();
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;

  // Never waits for the network. A full queue drops its oldest frame.
  void Queue(const Frame& frame, std::shared_ptr<const Target> target);

 private:
  struct Item {
    Frame frame;
    std::shared_ptr<const Target> target;
  };

  void Run();
  // Writes one frame, connecting first when needed. False when no connection could be made.
  bool Deliver(TcpLink& link, const Item& item);
  bool Reconnect(TcpLink& link, const std::shared_ptr<const Target>& target);
  // After a failed connect: frames queued for the same target are stale by the time another
  // attempt could succeed, so they go; the next command tries again.
  void DropQueuedFor(const Target* target);
  void FlushOnStop(TcpLink& link);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::array<Item, kMaxQueuedFrames> queue_;  // GUARDED_BY(mutex_): a ring
  std::size_t head_ = 0;                      // GUARDED_BY(mutex_)
  std::size_t count_ = 0;                     // GUARDED_BY(mutex_)
  bool stopping_ = false;                     // GUARDED_BY(mutex_)
  int abortFd_ = -1;  // eventfd: written once by the destructor to abandon a connect

  // Worker thread only.
  std::shared_ptr<const Target> connectedTo_;
  std::thread worker_;  // last: started when everything above exists
};

}  // namespace tiltrix
