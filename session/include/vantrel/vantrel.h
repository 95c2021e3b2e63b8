// The session manager: a fixed table of channel slots, each carrying at most one live RTSP
// session, and the threads that serve them.
#pragma once

#include "vantrel/live_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LiveChannel;
struct LiveSocket;
class CompletionEngine;
class PortCounter;
class CJpegHeaderBuilder;

class CVantrel {
 public:
  CVantrel();
  virtual ~CVantrel();
  CVantrel(const CVantrel&) = delete;  // nothing copies a manager; the threads are owned
  CVantrel& operator=(const CVantrel&) = delete;

  int Initialize(unsigned long channels, unsigned long threads);
  int Connect(const char* server, unsigned short port, unsigned long channel,
              _IStreamReceiver* receiver, platform::HWND window, const char* user,
              const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
              long notifyThreadId);
  void Disconnect(unsigned long channel);
  void Destroy();

  unsigned long GetNumberOfChannel() const { return channelCount_; }
  void SetRecvBufferSize(unsigned long size) { recvBufferSize_ = size; }
  int GetVideoInfo(unsigned long channel, unsigned short* frames, unsigned long* bytes);
  void SetRecorder(_IRecorder* recorder) { recorder_.store(recorder); }

  // Why the last connect attempt of a channel failed, in words an installer understands; empty
  // after a successful connect. Not part of the original interface.
  std::string GetLastConnectError(unsigned long channel);

 protected:
  int Close(unsigned long channel, int keepEntries);
  int PostMsg(unsigned long channel, platform::UINT message, platform::WPARAM wParam,
              platform::LPARAM lParam);
  void CheckSession(long& lastCheck, int& scratch);
  int ReceiveRTSP(LiveChannel& slot, const unsigned char* data, std::size_t length);
  int ReceiveRTCP(LiveChannel&, const unsigned char*, std::size_t) { return 0; }

  // Makes a connected session's slot active: builds its socket entries from the sockets the
  // connect sequence opened, hands them to the completion threads, posts LIVE_MSG_CONNECT.
  // tcpFd: the RTSP connection (for the HTTP method the GET connection); postFd: the tunnel POST
  // connection or -1; rtpFd/rtcpFd: the UDP pair or -1. Ownership of the descriptors passes to
  // the slot.
  int ActivateSlot(unsigned long channel, int tcpFd, int postFd, int rtpFd, int rtcpFd,
                   LIVE_CONNECTION_METHOD method, _IStreamReceiver* receiver,
                   platform::HWND window);

  LiveChannel* Slot(unsigned long channel);

 private:
  friend class CompletionEngine;
  void CompletionThreadBody();
  void _TimerThread();
  void _MessagePump();
  void OnReceive(const std::shared_ptr<LiveSocket>& entry, int error, std::size_t bytes);
  int Dispatch(LiveChannel& slot, LiveSocket& entry, std::size_t bytes);
  void ArmReceive(const std::shared_ptr<LiveSocket>& entry);
  void RequestCloseSocket(LiveChannel& slot);

  std::atomic<unsigned long> channelCount_{16};
  unsigned long threadCount_ = 4;
  std::atomic<int> running_{0};
  std::atomic<unsigned long> recvBufferSize_{4096};
  std::unique_ptr<LiveChannel[]> channels_;
  std::recursive_mutex managerLock_;
  std::unique_ptr<PortCounter> portCounter_;
  std::thread timerThread_;
  std::thread pumpThread_;
  std::vector<std::thread> completionThreads_;
  std::unique_ptr<std::uint16_t[]> framesPerSecond_;   // GUARDED_BY(managerLock_)
  std::unique_ptr<std::uint32_t[]> bytesPerSecond_;    // GUARDED_BY(managerLock_)
  std::atomic<_IRecorder*> recorder_{nullptr};
  std::atomic<platform::DWORD> pumpThreadId_{0};
  std::unique_ptr<CompletionEngine> engine_;

  // Lets the timer thread end at once when the manager stops instead of finishing its sleep.
  std::mutex timerMutex_;
  std::condition_variable timerWake_;
};
