// The RTSP/1.0 client of one channel slot: builds the request URL, sends DESCRIBE, OPTIONS,
// SETUP and PLAY, reads and applies the replies (status, session, transport, RTP-Info, body),
// answers Basic and Digest challenges, and opens the HTTP tunnel (a GET connection that carries
// replies and media, a POST connection that carries base64-encoded requests).
//
// During set-up every request is sent with blocking socket calls on the connecting thread and its
// reply is read before the next request. After SetAsyncSend(1) requests go to the slot's
// asynchronous sender without waiting, and replies come back through the slot's receive path,
// which calls ParseResponse and SetState on a completion thread while the supervision thread may
// call Options: everything both touch is guarded by mutex_ or atomic, and no lock is held while a
// socket call blocks.
#pragma once

#include "rtsp/digest_auth.h"
#include "rtsp/rtsp_reply.h"
#include "rtsp/rtsp_request.h"
#include "sdp/sdp.h"
#include "sync/mutex.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Request state; the value names the last request formatted.
enum RTSP_STATE : int {
  RTSP_BROKEN = 0,  // an asynchronous send failed
  RTSP_IDLE = 1,
  RTSP_DESCRIBE = 2,
  RTSP_OPTIONS = 4,
  RTSP_PLAY = 6,
  RTSP_SETUP = 7,
};

constexpr std::size_t kRtspRequestBufferSize = 4096;  // request text with its terminator
constexpr std::size_t kRtspUrlBufferSize = 260;       // request URL with its terminator
constexpr std::size_t kMaxServerStringLength = 67;    // host and path given to SetServer
// User, colon and password are base64-encoded into a 260-byte Authorization line.
constexpr std::size_t kMaxCredentialsLength = 176;
constexpr int kRtspKeepAlivePasses = 32;  // supervision passes between keep-alives by default
constexpr std::size_t kTunnelCookieLength = 22;

// Sends a request without blocking once the session plays (provided by the session manager).
// SendAsync must take its own copy of the bytes before it returns; false means the send could
// not be started, and the client then marks itself RTSP_BROKEN.
class IRtspAsyncSender {
 public:
  virtual bool SendAsync(const char* data, std::size_t length) = 0;

 protected:
  ~IRtspAsyncSender() = default;
};

// The blocking exchanges of set-up over a connection that is not a plain socket (RTSPS: the
// TLS connection). Each call is bounded in time by the transport.
class IRtspBlockingTransport {
 public:
  // False with the reason in words ("connection closed by the server", ...) in error.
  virtual bool SendAll(const char* data, std::size_t length, std::string& error) = 0;
  // Bytes read, 0 when the server closed the connection, -1 with the reason in error.
  virtual long ReceiveSome(char* data, std::size_t room, std::string& error) = 0;
  virtual ~IRtspBlockingTransport() = default;
};

class CRTSPClient {
 public:
  // socket: the RTSP connection (for the HTTP method the GET connection), blocking, with
  // SO_RCVTIMEO/SO_SNDTIMEO set by the caller. The client never closes it.
  // tls: RTSPS, the request URL is rtsps:// (port 322 left out).
  CRTSPClient(int socket, const char* server, unsigned short port, bool tls = false);
  ~CRTSPClient() = default;
  CRTSPClient(const CRTSPClient&) = delete;
  CRTSPClient& operator=(const CRTSPClient&) = delete;

  // Builds the request URL and makes it the description's base URL. -1 (URL left empty, every
  // request then fails) for a null or over-long server string or one holding a space or
  // control character.
  int SetServer(const char* server, unsigned short port);
  // Null counts as empty. -1 when user and password together exceed kMaxCredentialsLength: the
  // client then refuses every request rather than asking without the credentials.
  int SetCredentials(const char* user, const char* password);

  int OpenTunnelGet();
  int OpenTunnelPost(int postSocket);

  // Request operations: 0 success, -1 failure (send, read, closed, refused status, bad reply),
  // 2 an authentication challenge was answered and the server asked again.
  int Describe();
  int DescribeWithAuth(const char* user, const char* password);
  int Options();
  int Setup(SDP_MEDIA_INFO* media, int clientPort);
  int Play();

  void SetInterleaved() { interleaved_ = 1; }
  void SetAsyncSend(int on) { asyncSend_ = on ? 1 : 0; }
  void SetAsyncSender(IRtspAsyncSender* sender);
  // Set-up exchanges go through it instead of the socket (it must outlive the set-up).
  void SetBlockingTransport(IRtspBlockingTransport* transport) { transport_ = transport; }

  // The body of the last reply that had a Content-length (the SDP of DESCRIBE). The pointer is
  // valid until the next reply is parsed; use it on the connecting thread.
  const char* GetDescriptionText() const {
    vantrel::MutexLock lock(mutex_);
    return body_.c_str();
  }

  int SendRequest(const char* text, int length);
  int Transact(SDP_MEDIA_INFO* media);
  int ReadResponse(SDP_MEDIA_INFO* media);
  // 0 complete, 1 incomplete (read more), 2 authentication challenge, -1 refused or unusable.
  // Also called by the receive path for replies found in the interleaved stream.
  int ParseResponse(const char* text, std::size_t length, SDP_MEDIA_INFO* media);
  int SendBlocking(const char* data, int length);
  int SendOverlapped(const char* data, int length);

  // The last failure in words, e.g. "RTSP 404 Not Found on DESCRIBE"; empty when none.
  // Never contains a password or an Authorization value.
  std::string LastError() const;

  int GetState() const { return state_.load(); }
  void SetState(int state) { state_.store(state); }

  CSessionDescription& GetDescription() { return description_; }
  std::string GetUrl() const;
  std::string GetSessionId() const;
  // The Session header's timeout= (seconds), kDefaultSessionTimeoutSeconds until one is seen.
  unsigned SessionTimeout() const { return sessionTimeout_.load(); }
  // Supervision passes (one a second) from one keep-alive to the next: kRtspKeepAlivePasses, or
  // max(1, timeout - 5) when that is shorter, so the server never sees its session time out.
  int KeepAlivePasses() const;
  unsigned GetStatus() const { return status_.load(); }
  std::uint32_t GetCSeq() const;
  std::string GetSessionCookie() const;
  bool IsTunnelled() const { return tunnelled_.load() != 0; }
  bool IsInterleaved() const { return interleaved_.load() != 0; }

 private:
  using Request = RtspRequest;
  enum class AuthMode { kNone, kBasic, kDigest };

  int Exchange(Request request, SDP_MEDIA_INFO* media, int clientPort, AuthMode auth = AuthMode::kNone);
  int DescribeOnce(AuthMode auth, const std::string& basicValue);
  int FormatRequest(Request request, const SDP_MEDIA_INFO* media, int clientPort, AuthMode auth)
      REQUIRES(mutex_);
  bool CheckSetupTarget(const SDP_MEDIA_INFO* media, int clientPort) REQUIRES(mutex_);
  bool AuthorizationLine(Request request, std::string_view uri, AuthMode auth, std::string& line)
      REQUIRES(mutex_);
  std::string TunnelPath() const REQUIRES(mutex_);
  int ApplyReply(const RtspReply& reply, SDP_MEDIA_INFO* media) REQUIRES(mutex_);
  int RefuseServer(const char* why) REQUIRES(mutex_);
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FailLocked(const char* format, ...) __attribute__((format(printf, 2, 3))) REQUIRES(mutex_);
  void FailReceive(int error);
  void FailSend(int error);
  bool Usable();
  bool AdoptDigestChallenge();

  const int socket_;
  const bool tls_ = false;
  IRtspBlockingTransport* transport_ = nullptr;  // connecting thread only
  std::atomic<int> tunnelSocket_{-1};
  std::atomic<int> state_{RTSP_IDLE};
  std::atomic<unsigned> status_{0};
  std::atomic<unsigned> sessionTimeout_{kDefaultSessionTimeoutSeconds};
  std::atomic<int> asyncSend_{0};
  std::atomic<int> inFlight_{0};
  std::atomic<int> awaitingReply_{0};
  std::atomic<int> replyComplete_{0};
  std::atomic<int> tunnelled_{0};
  // Set while the HTTP reply to the tunnel GET is read: it ends with its headers.
  std::atomic<bool> readingTunnelReply_{false};
  std::atomic<int> interleaved_{0};
  std::atomic<IRtspAsyncSender*> sender_{nullptr};

  mutable vantrel::Mutex mutex_;
  std::string url_ GUARDED_BY(mutex_);
  std::string user_ GUARDED_BY(mutex_);
  std::string password_ GUARDED_BY(mutex_);
  // "Authorization: Basic ...\r\n" when user and password are non-empty.
  std::string basicLine_ GUARDED_BY(mutex_);
  // Why no request may go out (server string or credentials refused); empty when usable.
  std::string serverRefusal_ GUARDED_BY(mutex_);
  std::string credentialsRefusal_ GUARDED_BY(mutex_);
  std::string sessionId_ GUARDED_BY(mutex_);  // verbatim from the Session header
  std::uint32_t cseq_ GUARDED_BY(mutex_) = 1;
  std::array<char, kRtspRequestBufferSize> request_ GUARDED_BY(mutex_){};
  std::size_t requestLength_ GUARDED_BY(mutex_) = 0;
  const char* requestName_ GUARDED_BY(mutex_) = "";  // what the last reply answers, for errors
  std::string cookie_ GUARDED_BY(mutex_);
  std::string body_ GUARDED_BY(mutex_);
  // Of the DESCRIBE reply; relative RTP-Info URLs resolve against it.
  std::string contentBase_ GUARDED_BY(mutex_);
  std::string lastError_ GUARDED_BY(mutex_);
  unsigned httpStatus_ GUARDED_BY(mutex_) = 0;  // status of the tunnel GET's reply
  std::optional<DigestChallenge> digest_ GUARDED_BY(mutex_);  // answered on every request
  bool digestActive_ GUARDED_BY(mutex_) = false;
  // From the last 401, not yet answered.
  std::optional<DigestChallenge> pendingDigest_ GUARDED_BY(mutex_);
  std::uint32_t nonceCount_ GUARDED_BY(mutex_) = 0;
  std::string cnonce_ GUARDED_BY(mutex_);
  // Base64 of user:password for the DESCRIBE being formatted.
  std::string describeBasic_ GUARDED_BY(mutex_);

  // Filled by the connecting thread before the session plays; afterwards its media records are
  // only written by ParseResponse under mutex_ (SETUP/PLAY replies).
  CSessionDescription description_;

  // Connecting thread only (blocking exchanges).
  std::array<char, kRtspReplyBufferSize> reply_{};
  std::size_t replyLength_ = 0;
};
