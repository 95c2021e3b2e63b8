// The session manager of the library: a fixed table of channel slots, each carrying at most one
// live RTSP session. Usage: Initialize once, then Connect and Disconnect channels; the caller's
// receiver gets every delivered unit, its window or thread the LIVE_MSG_* notifications.
// Destroy (or the destructor) ends every session and the threads.
#pragma once

#include "vantrel/live_types.h"

#include <memory>
#include <string>
#include <vector>

class SessionManager;

// Units of a channel's session that were dropped on their way to the receiver, by media kind and
// reason ("no sequence parameter set yet", "JPEG fragment lost", ...).
struct LiveDropCount {
  LIVE_CODEC kind;
  std::string reason;
  unsigned long long count;
};

// The video media's RTP reception as the receiver reports tell the server: packets received,
// lost (expected minus received, since the session began), interarrival jitter in RTP clock
// units, receiver reports sent. Over UDP, video packets that came after their place in the
// sequence had been given up (late) or a second time (duplicates) are dropped and counted.
struct LiveReception {
  unsigned long long received = 0;
  long long lost = 0;
  unsigned long jitter = 0;
  unsigned long long reports = 0;
  unsigned long long late = 0;
  unsigned long long duplicates = 0;
  // The connection method of the session that plays (1 UDP, 2 TCP, 3 HTTP; for an automatic
  // connect the one it settled on); 0 while none plays.
  int method = 0;
};

// What a connect asks for beyond server, port and method.
struct LiveConnectOptions {
  // RTSPS: RTSP over TLS on the TCP connection (cameras listen on 322 for it), the RTP
  // interleaved in it; the connection method is then always LIVE_METHOD_TCP.
  bool tls = false;
  // The server's certificate must chain to a CA of the system's store (or of caFile) and be made
  // out to the host connected to. False turns the check off for this connect (cameras with a
  // certificate of their own making); the connection is still encrypted, but not authenticated.
  bool verifyCertificate = true;
  // A PEM file of further CA certificates to trust, besides the system's.
  std::string caFile;
  // The SHA-256 fingerprint of one certificate trusted as it is (64 hex digits, colons
  // allowed; the refusal of an untrusted certificate names it), whatever its chain and names.
  std::string trustedFingerprint;
};

class CVantrel final {
 public:
  CVantrel();
  ~CVantrel();
  CVantrel(const CVantrel&) = delete;  // nothing copies a manager; the threads are owned
  CVantrel& operator=(const CVantrel&) = delete;

  // channels: slots in the table; threads: completion threads (0: twice the processor count).
  int Initialize(unsigned long channels, unsigned long threads);
  // 1 when the session plays (or, with asyncConnect, the connect has begun: LIVE_MSG_CONNECT
  // tells its end); 0 with the reason in GetLastConnectError.
  int Connect(const char* server, unsigned short port, unsigned long channel,
              _IStreamReceiver* receiver, platform::HWND window, const char* user,
              const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
              long notifyThreadId);
  // The same with options (RTSPS and its certificate check).
  int Connect(const char* server, unsigned short port, unsigned long channel,
              _IStreamReceiver* receiver, platform::HWND window, const char* user,
              const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
              long notifyThreadId, const LiveConnectOptions& options);
  // Ends the channel's session (waits until it is closed) or cancels its connect.
  void Disconnect(unsigned long channel);
  void Destroy();

  unsigned long GetNumberOfChannel() const;
  // Receive buffer of the session's TCP connections, for sessions connected afterwards.
  void SetRecvBufferSize(unsigned long size);
  // Pictures and bytes of the channel in the last second.
  int GetVideoInfo(unsigned long channel, unsigned short* frames, unsigned long* bytes);
  // Gets the MPEG-4 pictures and linear PCM blocks of every channel besides the receiver.
  void SetRecorder(_IRecorder* recorder);

  // Why the last connect attempt of a channel failed, in words an installer understands; empty
  // after a successful connect.
  std::string GetLastConnectError(unsigned long channel);
  // The drops of the channel's session so far (empty when none, or when no session plays); the
  // first of each reason is also written to the log.
  std::vector<LiveDropCount> GetDropCounts(unsigned long channel);
  // Zeros while no session plays on the channel (or it sends no reports: HTTP tunnel).
  LiveReception GetReception(unsigned long channel);

  // Talk-back: PCM blocks from the caller sent to the server as RTP on the channel's session,
  // to the audio media that follows the selected one. 1 when talk-back is enabled.
  int InitializeSendAudio(unsigned long channel, unsigned short bitsPerSample);
  // One block, one packet. With 16 bits per sample the caller's block is byte-swapped in place
  // (to network order). Holds the caller back while too much talk-back waits on a slow
  // connection, never longer than 2 s.
  void SendAudio(unsigned long channel, char* data, unsigned long length);
  static void SwapAudioData(unsigned char* data, unsigned long length);

 private:
  std::unique_ptr<SessionManager> manager_;
};
