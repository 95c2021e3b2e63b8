// The session manager behind CVantrel: a fixed table of channel slots, each carrying at most
// one live RTSP session, and the threads that serve them (completion threads, the connect thread of
// the asynchronous connects' sequences, the supervision timer). Its parts are in the files of manager/:
// connect.cpp, connect_attempt.cpp, completion.cpp, receive_path.cpp; the asynchronous connect,
// supervision and talk-back are classes of their own (AsyncConnector in async_connector.h,
// CSupervision in supervision.h, CTalkBack in talkback.h).
#pragma once

#include "vantrel/live_types.h"
#include "vantrel/vantrel.h"
#include "manager/live_channel.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <span>
#include "sync/mutex.h"
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct DeliveryTarget;
struct LiveSocket;
struct SessionHandOver;
struct sockaddr_in;
class CompletionEngine;
class ConnectThread;
class PortCounter;
class CSupervision;

class SessionManager {
 public:
  SessionManager();
  virtual ~SessionManager();
  // Nothing copies a manager; the threads are owned.
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  int Initialize(unsigned long channels, unsigned long threads);
  int Connect(const char* server, unsigned short port, unsigned long channel,
              _IStreamReceiver* receiver, platform::HWND window, const char* user,
              const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
              long notifyThreadId, const LiveConnectOptions* options = nullptr);
  void Disconnect(unsigned long channel);
  void Destroy();

  unsigned long GetNumberOfChannel() const { return channelCount_; }
  void SetRecvBufferSize(unsigned long size) { recvBufferSize_ = size; }
  int GetVideoInfo(unsigned long channel, unsigned short* frames, unsigned long* bytes);
  void SetRecorder(_IRecorder* recorder) { recorder_.store(recorder); }

  // Why the last connect attempt of a channel failed, in words an installer understands; empty
  // after a successful connect.
  std::string GetLastConnectError(unsigned long channel);
  std::vector<LiveDropCount> GetDropCounts(unsigned long channel);
  LiveReception GetReception(unsigned long channel);

  // Talk-back: PCM blocks from the caller sent to the server as RTP on the channel's session,
  // to the audio media that follows the selected one. 1 when talk-back is enabled.
  int InitializeSendAudio(unsigned long channel, unsigned short bitsPerSample);
  // One block, one packet. With 16 bits per sample the caller's block is byte-swapped in place
  // (to network order). Holds the caller back while too much talk-back waits on a slow
  // connection, never longer than CTalkBack::kWait.
  void SendAudio(unsigned long channel, char* data, unsigned long length);

 protected:
  int Close(unsigned long channel);
  int PostMsg(unsigned long channel, platform::UINT message, platform::WPARAM wParam,
              platform::LPARAM lParam);
  // One supervision pass at once (what the supervision thread does every second).
  void CheckSession(long& lastCheck);
  int ReceiveRTSP(LiveChannel& slot, const unsigned char* data, std::size_t length)
      REQUIRES(slot.lock);

  int _Connect(int socket, unsigned long channel, sockaddr_in address, const char* server,
               _IStreamReceiver* receiver, platform::HWND window, const char* user,
               const char* password, LIVE_CONNECTION_METHOD method, std::uint32_t generation);
  // Makes a playing session's slot active: socket entries handed to the completion threads,
  // LIVE_MSG_CONNECT posted. Ownership of the descriptors passes to the slot on success.
  // Refused once the manager is stopping or the slot was disconnected since the connect began.
  int ActivateSession(unsigned long channel, SessionHandOver& session);
  // The receive path, on the slot's completion thread with the slot lock held.
  int ReceiveRTP(LiveChannel& slot, const unsigned char* data, std::size_t length)
      REQUIRES(slot.lock);
  int ReceiveRTPTCP(LiveChannel& slot, const unsigned char* data, std::size_t length)
      REQUIRES(slot.lock);
  void HandleInterleavedFrame(LiveChannel& slot, const DeliveryTarget& target,
                              std::uint8_t interleavedChannel, std::string_view payload)
      REQUIRES(slot.lock);
  void OnSessionReply(LiveChannel& slot, std::string_view reply) REQUIRES(slot.lock);
  // UDP video held for reordering: packets whose wait ended by `now` go on. The slot's reorder
  // timer calls it; tests call it with a time of their choice.
  void FlushReorder(LiveChannel& slot, ReorderBuffer::Clock::time_point now) REQUIRES(slot.lock);

  LiveChannel* Slot(unsigned long channel);
  static std::uint32_t ConnectGeneration(LiveChannel& slot);

 private:
  void CompletionThreadBody(std::size_t index);
  void OnReceive(const std::shared_ptr<LiveSocket>& entry, const boost::system::error_code& error,
                 std::size_t bytes);
  int Dispatch(LiveChannel& slot, LiveSocket& entry, std::size_t bytes) REQUIRES(slot.lock);
  void ArmReceive(const std::shared_ptr<LiveSocket>& entry);
  // Arms the RTP socket's reorder timer for the oldest held packet, unless armed or none held.
  void ArmReorderTimer(LiveChannel& slot) REQUIRES(slot.lock);
  void HandleUdpVideo(LiveChannel& slot, std::span<const std::uint8_t> bytes) REQUIRES(slot.lock);
  void RequestCloseSocket(LiveChannel& slot);
  // Drops every connect under way before the threads and the io_context go.
  void CancelConnects();
  // A connect runs on its caller's thread and may wait there; Destroy waits until every such
  // call has left before it frees the slots and the io_context. EnterCall refuses once the
  // manager stops.
  bool EnterCall();
  void LeaveCall();

  std::atomic<unsigned long> channelCount_{16};
  unsigned long threadCount_ = 4;
  std::atomic<int> running_{0};
  std::atomic<unsigned long> recvBufferSize_{4096};
  std::unique_ptr<LiveChannel[]> channels_;
  vantrel::RecursiveMutex managerLock_;
  std::unique_ptr<PortCounter> portCounter_;
  std::vector<std::thread> completionThreads_;
  std::unique_ptr<CSupervision> supervision_ GUARDED_BY(managerLock_);
  std::atomic<_IRecorder*> recorder_{nullptr};
  // Runs the rest of an asynchronous connect once its TCP connect ended.
  std::unique_ptr<ConnectThread> connectThread_;
  std::unique_ptr<CompletionEngine> engine_;
  vantrel::Mutex callersMutex_;
  std::condition_variable_any callersLeft_;
  int callers_ GUARDED_BY(callersMutex_) = 0;
};
