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
// A stop that could not be delivered (no connection) is tried again this often, and at the next
// command, until a connection takes it.
inline constexpr std::chrono::milliseconds kOwedStopRetry{1000};

class CommandSender {
 public:
  CommandSender();
  // Stops the worker and waits for it (see kFlushOnStopTimeout).
  ~CommandSender();
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;

  // Never waits for the network. A full queue drops its oldest frame. `stop`: the frame ends
  // every movement; when it cannot be delivered, the newest such frame is kept and delivered at
  // the next connection that succeeds, so that a camera is not left moving.
  void Queue(const Frame& frame, std::shared_ptr<const Target> target, bool stop = false);

 private:
  struct Item {
    Frame frame;
    std::shared_ptr<const Target> target;
    bool stop = false;
  };

  void Run();
  // Writes one frame, connecting first when needed. False when no connection could be made.
  bool Deliver(TcpLink& link, const Item& item);
  bool Reconnect(TcpLink& link, const std::shared_ptr<const Target>& target);
  // After a failed connect: frames queued for the same target are stale by the time another
  // attempt could succeed, so they go (the newest stop among them is kept as owed); the next
  // command tries again.
  void DropQueuedFor(const Target* target);
  // Keeps `item` as the stop owed to its target when it is a stop (the newest replaces older).
  void KeepIfStop(const Item& item);
  // Tries to deliver the owed stop; false when no connection could be made (tried again later).
  bool DeliverOwedStop(TcpLink& link);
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
  Item owedStop_;  // target null: none
  std::chrono::steady_clock::time_point owedStopRetryAt_{};
  std::thread worker_;  // last: started when everything above exists
};

}  // namespace tiltrix
