// The one write queue of a session's request connection: RTSP requests (keep-alives) and
// talk-back packets are written one whole message after the other on the slot's strand, so the
// bytes of two messages never interleave on the connection.
#pragma once

#include "manager/live_channel.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include "sync/mutex.h"
#include <string>

// kRtcp: receiver reports of an interleaved session, one at a time like requests.
enum class WriteKind { kRequest, kTalkBack, kRtcp };

class SlotWriteQueue : public std::enable_shared_from_this<SlotWriteQueue> {
 public:
  // Called on the strand when a write fails on a connection that was not closed by us.
  using ErrorHandler = std::function<void(WriteKind, const boost::system::error_code&)>;

  SlotWriteQueue(std::shared_ptr<LiveSocket> entry, ErrorHandler onError)
      : entry_(std::move(entry)), onError_(std::move(onError)) {}

  // Queues a copy of the message. False when the queue is closed, and for a request while an
  // earlier one is still queued (a server that stops reading must not collect keep-alives).
  bool Push(std::string bytes, WriteKind kind);

  // Holds the caller back while more than `limit` talk-back bytes wait, up to `timeout`. True
  // when there is room; false on time-out or when the queue closed (the session ended).
  bool WaitForRoom(std::size_t limit, std::chrono::milliseconds timeout);

  // Nothing queued or being written: a last message may go straight to the socket.
  bool Idle();

  // The session ends: queued messages are dropped and waiting callers released.
  void Close();

 private:
  struct Message {
    std::string bytes;
    WriteKind kind;
  };
  void WriteFront();  // on the strand
  void Written(const boost::system::error_code& ec);  // on the strand

  std::shared_ptr<LiveSocket> entry_;
  ErrorHandler onError_;
  vantrel::Mutex mutex_;
  std::condition_variable_any room_;
  std::deque<Message> queue_ GUARDED_BY(mutex_);  // the front is being written
  bool writing_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::size_t talkBackBytes_ GUARDED_BY(mutex_) = 0;
  int requests_ GUARDED_BY(mutex_) = 0;
  int reports_ GUARDED_BY(mutex_) = 0;
};
