// A scripted RTSP server for tests: listens on 127.0.0.1 on an ephemeral port, answers the n-th
// whole request it receives (over any connection) with the n-th step of its script, and records
// every byte it received, so tests can check requests on the wire exactly.
//
// It understands the HTTP tunnel: a connection that opens with a POST carrying
// "application/x-rtsp-tunnelled" has its following bytes base64-decoded into requests, whose
// replies go to the GET connection with the same x-sessioncookie (as a tunnelling server does).
// Any bytes can be sent at any time with SendRaw (for example interleaved "$" frames).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct ScriptAction {
  enum class Kind {
    kWrite,        // write `bytes` to the connection that gets the reply
    kWaitDrained,  // wait until the client has read everything written so far
    kWaitGate,     // wait until the test calls OpenGate(gate)
    kClose,        // close that connection
  };
  Kind kind = Kind::kWrite;
  std::string bytes;
  int gate = 0;
};

// What the server does after one whole request: its actions in order. An empty step sends nothing.
struct ScriptStep {
  std::vector<ScriptAction> actions;
};

ScriptStep Reply(std::string text);
// The parts are written one by one, each after the client has read the previous one, so the
// client sees the reply split across reads.
ScriptStep SplitReply(std::vector<std::string> parts);
ScriptStep NoReply();
ScriptStep CloseConnection();
// A reply, then the connection waits for OpenGate(gate) before writing `after`.
ScriptStep ReplyThenAfterGate(std::string text, int gate, std::string after);

// "RTSP/1.0 200 OK" with the CSeq, the given header lines (each ending in CRLF) and, when a
// body is given, its Content-Type (application/sdp) and Content-Length.
std::string OkReply(int cseq, const std::string& headers = "", const std::string& body = "");

// A camera's description with an H.264 video media (trackID=1) and a PCMU audio media
// (trackID=2).
extern const std::string kVideoAudioSdp;

struct ReceivedRequest {
  int connection = 0;      // index in accept order
  bool tunnelled = false;  // decoded from the base64 stream of a tunnel POST connection
  std::string text;        // the whole request, headers and body
};

class ScriptedRtspServer {
 public:
  explicit ScriptedRtspServer(std::vector<ScriptStep> script);
  // A script that names the server's media port (a SETUP reply's server_port).
  struct NamingMediaPort {};
  ScriptedRtspServer(NamingMediaPort,
                     const std::function<std::vector<ScriptStep>(std::uint16_t mediaPort)>& makeScript);
  ~ScriptedRtspServer();
  ScriptedRtspServer(const ScriptedRtspServer&) = delete;
  ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // A blocking client socket connected to the server, with SO_RCVTIMEO and SO_SNDTIMEO set to
  // `timeout`; -1 on failure. The caller closes it (after the server is done with it).
  int Connect(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // Whole requests in the order received.
  std::vector<ReceivedRequest> Requests() const;
  // Every byte received on one connection (the tunnel POST's as sent, base64 included).
  std::string Received(int connection) const;
  int ConnectionCount() const;
  // Waits until `count` whole requests were received.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // Interleaved '$' frames a client sent raw on a tunnel POST connection (talk-back), whole,
  // prefix included, in order.
  std::vector<std::string> TunnelFrames() const;
  bool WaitForTunnelFrames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // RTCP as a server that times sessions out sees it: '$' frames on odd channels of any
  // connection, and datagrams to the RTCP port (MediaPort() + 1).
  std::uint16_t MediaPort() const { return mediaPort_; }
  // An RTP datagram to the client's port, from MediaPort().
  bool SendRtp(std::uint16_t clientPort, const std::string& packet);
  int RtcpPackets() const;
  // From now on, once `timeout` passes without RTCP from the client the server ends the
  // session: it closes every connection, as a server that times sessions out does.
  void EndSessionsWithoutRtcp(std::chrono::milliseconds timeout);
  bool EndedForMissingRtcp() const;

  void OpenGate(int gate);
  // Writes bytes to a connection (from the test thread), for example interleaved frames.
  bool SendRaw(int connection, const std::string& bytes);

 private:
  struct Connection;

  void Run();
  void Accept();
  void ReadFrom(std::size_t index);
  void ExtractRequests(std::size_t index);
  void TakeTunnelPost(Connection& connection);
  void Play(std::size_t replyConnection);
  void WaitDrained(std::size_t connection);
  std::size_t ReplyConnectionFor(std::size_t index) const;
  bool WriteAll(std::size_t connection, const std::string& bytes);

  void NoteRtcp();
  void EndIfRtcpMissing();
  void OpenMediaPorts();

  std::vector<ScriptStep> script_;
  int rtpFd_ = -1;
  int rtcpFd_ = -1;
  std::uint16_t mediaPort_ = 0;
  int rtcpPackets_ = 0;                                // GUARDED_BY(mutex_)
  std::chrono::milliseconds rtcpTimeout_{0};           // GUARDED_BY(mutex_); 0: not watched
  std::chrono::steady_clock::time_point lastRtcp_{};   // GUARDED_BY(mutex_)
  bool endedForMissingRtcp_ = false;                   // GUARDED_BY(mutex_)
  std::size_t nextStep_ = 0;  // server thread only
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Connection>> connections_;  // GUARDED_BY(mutex_) (the vector)
  std::vector<int> clientFds_;            // GUARDED_BY(mutex_): from Connect, in order
  std::vector<ReceivedRequest> requests_;  // GUARDED_BY(mutex_)
  std::vector<std::string> tunnelFrames_;  // GUARDED_BY(mutex_)
  std::vector<int> openGates_;             // GUARDED_BY(mutex_)
  bool stopping_ = false;                  // GUARDED_BY(mutex_)
  std::thread thread_;
};

}  // namespace corvane::test
