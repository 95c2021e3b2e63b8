/*
 * Runs one RTSP client session: it formats OPTIONS, DESCRIBE, SETUP and PLAY requests, plus the
 * HTTP GET and POST that open a tunnel, and sends them over the plain socket, a TLS transport, the
 * tunnel socket or an asynchronous sender. A request is built under mutex_ by FormatRequest, sent
 * by Transact, accumulated by ReadResponse, parsed by ParseResponse and committed by ApplyReply.
 * The results mean 0 done, -1 failed (with LastError set), 1 still incomplete, and 2 an
 * authentication challenge. Exchange and the DESCRIBE helpers answer a Digest challenge by
 * adopting it and sending once more. mutex_ guards the request and reply buffers, credentials,
 * Digest state and error text, while atomics carry the flags read outside the lock. SetServer and
 * SetCredentials are expected before the request calls, and each request call first checks
 * Usable().
 */
#include "rtsp/rtsp_client.h"

#include "rtsp/rtsp_url.h"

#include "rtsp/base64.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Exactly 62 characters, which matches the 0..61 range drawn in MakeCookie.
constexpr char kCookieAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kMaxReasonInError = 64;

// Bytes that cannot stand in a request line (they would end or split it).
bool HasSpaceOrControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A reason phrase from the network, made safe for an error text: printable ASCII, bounded.
std::string Printable(std::string_view text) {
  // At most kMaxReasonInError bytes are kept. Any byte outside 0x20..0x7e becomes '?', so "OK\r"
  // reads as "OK?".
  std::string out;
  for (char c : text.substr(0, kMaxReasonInError)) {
    out += static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f ? c : '?';
  }
  return out;
}

std::string TimeoutText(int fd, int option) {
  timeval tv{};
  socklen_t size = sizeof tv;
  // A failed query and an unset (zero) time-out both give the generic wording. Otherwise 5 s
  // prints "5 s" and 1.5 s prints "1.5 s".
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &size) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0)) {
    return "the time-out";
  }
  char text[48];
  if (tv.tv_usec == 0) std::snprintf(text, sizeof text, "%ld s", static_cast<long>(tv.tv_sec));
  else std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6);
  return text;
}

// Seeds a Mersenne Twister once from random_device and draws kTunnelCookieLength characters from
// the alphanumeric alphabet.
std::string MakeCookie() {
  std::random_device device;
  std::mt19937 generator(device());
  std::uniform_int_distribution<int> index(0, 61);
  std::string cookie;
  for (std::size_t i = 0; i < kTunnelCookieLength; ++i) cookie += kCookieAlphabet[index(generator)];
  return cookie;
}

}  // namespace

CRTSPClient::CRTSPClient(int socket, const char* server, unsigned short port, bool tls)
    : socket_(socket), tls_(tls) {
  SetServer(server, port);
}

// Called with mutex_ held. The stored refusal makes every later Usable() fail until a SetServer
// call succeeds.
int CRTSPClient::RefuseServer(const char* why) {
  serverRefusal_ = why;
  FailLocked("%s", why);
  return -1;
}

int CRTSPClient::SetServer(const char* server, unsigned short port) {
  vantrel::MutexLock lock(mutex_);
  // The old URL is dropped before validation, so a refused server never leaves the previous URL in
  // use.
  url_.clear();
  description_.SetBaseUrl("");
  const auto refuse = [this](const char* why) REQUIRES(mutex_) { return RefuseServer(why); };
  if (server == nullptr) return refuse("no server given");
  const std::string_view text(server);
  if (text.size() > kMaxServerStringLength) return refuse("server string longer than 67 characters");
  if (HasSpaceOrControl(text)) return refuse("server string with a space or control character");

  std::string url = tls_ ? "rtsps://" : "rtsp://";
  const std::size_t slash = text.find('/');
  if (tls_ ? port == 322 : (port == 554 || port == 80)) {
    url += text;  // the default ports are left out of the URL
  } else if (slash != std::string_view::npos) {
    url += text.substr(0, slash);
    url += ':' + std::to_string(port) + '/';
    url += text.substr(slash + 1);
  } else {
    url += text;
    url += ':' + std::to_string(port);
  }
  if (url.size() >= kRtspUrlBufferSize) return refuse("request URL longer than 259 characters");
  url_ = url;
  description_.SetBaseUrl(url_);
  // Only a fully accepted server clears an earlier refusal.
  serverRefusal_.clear();
  return 0;
}

int CRTSPClient::SetCredentials(const char* user, const char* password) {
  const std::string_view u = user ? user : "";
  const std::string_view p = password ? password : "";
  vantrel::MutexLock lock(mutex_);
  // Over-long credentials wipe the stored ones as well as the Basic line, and leave a refusal that
  // Usable() keeps reporting.
  if (u.size() + p.size() > kMaxCredentialsLength) {
    // Going on without them would ask the server with wrong credentials; refuse the session.
    user_.clear();
    password_.clear();
    basicLine_.clear();
    credentialsRefusal_ = "user name and password longer than 176 characters";
    FailLocked("%s", credentialsRefusal_.c_str());
    return -1;
  }
  credentialsRefusal_.clear();
  user_ = u;
  password_ = p;
  basicLine_.clear();
  // The Basic line is prepared only when both parts are present. With either one empty, kNone
  // requests carry no Authorization header.
  if (!u.empty() && !p.empty()) {
    basicLine_ = "Authorization: Basic " + Base64Encode(user_ + ":" + password_) + "\r\n";
  }
  return 0;
}

void CRTSPClient::SetAsyncSender(IRtspAsyncSender* sender) { sender_.store(sender); }

bool CRTSPClient::Usable() {
  vantrel::MutexLock lock(mutex_);
  // A server refusal is reported before a credentials refusal. Each call writes the refusal again
  // into lastError_, replacing any later error.
  const std::string& refusal = !serverRefusal_.empty() ? serverRefusal_ : credentialsRefusal_;
  if (refusal.empty()) return true;
  FailLocked("%s", refusal.c_str());
  return false;
}

// ---------------------------------------------------------------------------------------------
// Request texts

bool CRTSPClient::AuthorizationLine(Request request, std::string_view uri, AuthMode auth,
                                    std::string& line) {
  line.clear();
  // Once a Digest challenge has been adopted, every request asked for without authentication is
  // answered with Digest instead.
  if (auth == AuthMode::kNone && digestActive_) auth = AuthMode::kDigest;
  switch (auth) {
    case AuthMode::kNone:
      // Basic credentials travel on every request but OPTIONS (and DESCRIBE, which answers the
      // challenge itself).
      if (request != Request::kOptions && request != Request::kDescribe) line = basicLine_;
      return true;
    case AuthMode::kBasic:
      line = "Authorization: Basic " + describeBasic_ + "\r\n";
      return true;
    case AuthMode::kDigest: {
      // Without an adopted challenge the Digest mode sends no header at all. The HTTP tunnel
      // requests keep Basic even when Digest is active.
      if (!digest_) return true;
      if (request == Request::kGet || request == Request::kPost) {
        line = basicLine_;
        return true;
      }
      // The count is pre-incremented, so the first answer after AdoptDigestChallenge carries
      // nc=00000001. The uri is the same text as the request line's, which the digest requires.
      auto value = DigestAuthorization(*digest_, user_, password_, RtspRequestName(request),
                                       uri, ++nonceCount_, cnonce_);
      if (!value) {
        FailLocked("user name cannot be sent in a Digest answer");
        return false;
      }
      line = "Authorization: " + *value + "\r\n";
      return true;
    }
  }
  return true;
}

std::string CRTSPClient::TunnelPath() const {
  std::string_view rest(url_);
  if (rest.rfind("rtsp://", 0) == 0) rest.remove_prefix(7);
  const std::size_t slash = rest.find('/');
  rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return rest.empty() ? url_ : std::string(rest);
}

bool CRTSPClient::CheckSetupTarget(const SDP_MEDIA_INFO* media, int clientPort) {
  // These checks mirror SetServer's for the URL that SETUP will put on its request line.
  if (media == nullptr || media->controlUrl.empty()) {
    FailLocked("media without a control URL for SETUP");
    return false;
  }
  if (HasSpaceOrControl(media->controlUrl)) {
    FailLocked("media control URL with a space or control character");
    return false;
  }
  if (media->controlUrl.size() >= kRtspUrlBufferSize) {
    FailLocked("media control URL longer than 259 characters");
    return false;
  }
  // The client port is checked only outside interleaved mode, and it is capped at 65534.
  if (!interleaved_.load() && (clientPort < 0 || clientPort > 65534)) {
    FailLocked("client port %d out of range for SETUP", clientPort);
    return false;
  }
  return true;
}

int CRTSPClient::FormatRequest(Request request, const SDP_MEDIA_INFO* media, int clientPort,
                               AuthMode auth) {
  // A request in flight keeps its text and state: the builder must not reformat the buffer.
  if (inFlight_.load() && request != Request::kPost) return 0;
  // The name is recorded before any check, so failure messages from here and from the send and
  // receive paths can name the request.
  requestName_ = RtspRequestName(request);
  if (url_.empty()) {
    FailLocked("no request URL for %s", requestName_);
    return -1;
  }
  if (request == Request::kSetup && !CheckSetupTarget(media, clientPort)) return -1;
  // Not assigned from a literal afterwards: GCC 12 at -O3 reports a false -Wrestrict overlap there.
  std::string uri = request == Request::kOptions ? std::string(1, '*') : url_;
  // SETUP addresses the media's control URL, OPTIONS uses "*", and every other request uses the
  // session URL. The Digest uri is computed from this same value.
  if (request == Request::kSetup) uri = media->controlUrl;
  std::string authLine;
  // Building the Authorization line can advance nonceCount_, so it happens only after the URL
  // checks have passed.
  if (!AuthorizationLine(request, uri, auth, authLine)) return -1;

  const std::string tunnelPath =
      request == Request::kGet || request == Request::kPost ? TunnelPath() : std::string();
  RtspRequestFields fields;
  fields.cseq = cseq_;
  fields.url = url_;
  fields.setupUri = uri;
  fields.sessionId = sessionId_;
  fields.authorization = authLine;
  fields.interleaved = interleaved_.load() != 0;
  fields.multicast = media != nullptr && media->multicast;
  fields.clientPort = clientPort;
  fields.tunnelPath = tunnelPath;
  fields.cookie = cookie_;
  const int n = FormatRtspRequest(request, fields, request_);
  // A negative length means the text did not fit the request buffer. The length is zeroed so no
  // stale text gets sent.
  if (n < 0) {
    requestLength_ = 0;
    FailLocked("%s request longer than %zu bytes", requestName_, request_.size() - 1);
    return -1;
  }
  requestLength_ = static_cast<std::size_t>(n);
  // The session state follows the last formatted request. The tunnel requests leave it unchanged.
  switch (request) {
    case Request::kDescribe: state_.store(RTSP_DESCRIBE); break;
    case Request::kOptions: state_.store(RTSP_OPTIONS); break;
    case Request::kSetup: state_.store(RTSP_SETUP); break;
    case Request::kPlay: state_.store(RTSP_PLAY); break;
    case Request::kGet:
    case Request::kPost: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Request operations

int CRTSPClient::Exchange(Request request, SDP_MEDIA_INFO* media, int clientPort, AuthMode auth) {
  // The loop runs at most twice: the second pass sets retried, which rules out a third send.
  for (bool retried = false;; retried = true) {
    {
      vantrel::MutexLock lock(mutex_);
      // The lock covers only the formatting. Transact takes it again briefly and does its I/O
      // unlocked.
      if (FormatRequest(request, media, clientPort, auth) != 0) return -1;
    }
    const int result = Transact(media);
    // A Digest challenge to a later request (a new nonce) is answered once; DESCRIBE decides
    // about its challenges itself.
    if (result == 2 && !retried && request != Request::kDescribe && request != Request::kGet &&
        !asyncSend_.load() && AdoptDigestChallenge()) {
      continue;
    }
    return result;
  }
}

// The challenge comes from the last 401 that ApplyReply recorded. Adopting it restarts the nonce
// count and draws a new cnonce, as a new nonce requires. Without a pending challenge it returns
// false and the caller keeps its result.
bool CRTSPClient::AdoptDigestChallenge() {
  vantrel::MutexLock lock(mutex_);
  if (!pendingDigest_) return false;
  digest_ = std::move(pendingDigest_);
  pendingDigest_.reset();
  digestActive_ = true;
  nonceCount_ = 0;
  cnonce_ = MakeDigestCnonce();
  return true;
}

int CRTSPClient::DescribeOnce(AuthMode auth, const std::string& basicValue) {
  {
    vantrel::MutexLock lock(mutex_);
    // The Basic value is kept under the lock because AuthorizationLine reads it while formatting
    // in kBasic mode.
    describeBasic_ = basicValue;
  }
  return Exchange(Request::kDescribe, nullptr, 0, auth);
}

int CRTSPClient::Describe() {
  if (!Usable()) return -1;
  std::string user, password;
  {
    vantrel::MutexLock lock(mutex_);
    user = user_;
    password = password_;
  }
  // When credentials are complete, the call goes straight to the Basic-then-Digest path. Otherwise
  // a challenge that Digest cannot answer also falls through to it.
  if (user.empty() || password.empty()) {
    // Without complete credentials the server is first asked without any.
    const int result = DescribeOnce(AuthMode::kNone, "");
    if (result != 2) return result;
    if (AdoptDigestChallenge()) return DescribeOnce(AuthMode::kDigest, "");
  }
  return DescribeWithAuth(user.c_str(), password.c_str());
}

int CRTSPClient::DescribeWithAuth(const char* user, const char* password) {
  if (!Usable()) return -1;
  const std::string_view u = user ? user : "";
  const std::string_view p = password ? password : "";
  // These credentials come from the caller and are not stored. Fail takes the lock itself because
  // none is held here.
  if (u.size() + p.size() > kMaxCredentialsLength) {
    Fail("user name and password longer than 176 characters");
    return -1;
  }
  std::string pair;
  pair.append(u).append(":").append(p);
  const int result = DescribeOnce(AuthMode::kBasic, Base64Encode(pair));
  // A server that wants Digest answers the Basic attempt with a Digest challenge: answer it once.
  if (result == 2 && AdoptDigestChallenge()) return DescribeOnce(AuthMode::kDigest, "");
  return result;
}

int CRTSPClient::Options() {
  if (!Usable()) return -1;
  return Exchange(Request::kOptions, nullptr, 0);
}

int CRTSPClient::Setup(SDP_MEDIA_INFO* media, int clientPort) {
  if (!Usable()) return -1;
  if (media == nullptr) {
    Fail("SETUP without a media");
    return -1;
  }
  return Exchange(Request::kSetup, media, clientPort);
}

int CRTSPClient::Play() {
  if (!Usable()) return -1;
  // Without interleaving, PLAY is an ordinary exchange with a reply read on the socket.
  if (!interleaved_.load()) return Exchange(Request::kPlay, nullptr, 0);
  // Interleaved: the reply arrives in the media stream and the receive path parses it.
  std::string text;
  {
    vantrel::MutexLock lock(mutex_);
    if (FormatRequest(Request::kPlay, nullptr, 0, AuthMode::kNone) != 0) return -1;
    text.assign(request_.data(), requestLength_);
    ++cseq_;  // no two requests of a session carry the same CSeq
  }
  // Sent without Transact, so inFlight_ and awaitingReply_ stay clear, and the reply is left to
  // the media receive path.
  return SendRequest(text.data(), static_cast<int>(text.size()));
}

int CRTSPClient::OpenTunnelGet() {
  if (!Usable()) return -1;
  {
    vantrel::MutexLock lock(mutex_);
    // Each tunnel gets a fresh cookie, which the GET and POST requests both carry through
    // FormatRequest.
    cookie_ = MakeCookie();
  }
  // The GET reply is parsed for headers only. The flag is reset afterwards so later replies are
  // parsed by Content-Length again.
  readingTunnelReply_.store(true);
  const int result = Exchange(Request::kGet, nullptr, 0);
  readingTunnelReply_.store(false);
  return result;
}

int CRTSPClient::OpenTunnelPost(int postSocket) {
  if (!Usable()) return -1;
  // Set before sending so SendBlocking writes this request to the POST socket rather than to the
  // session socket.
  tunnelSocket_.store(postSocket);
  std::string text;
  {
    vantrel::MutexLock lock(mutex_);
    if (FormatRequest(Request::kPost, nullptr, 0, AuthMode::kNone) != 0) return -1;
    text.assign(request_.data(), requestLength_);
  }
  // Sent as it stands (not base64) and without a reply; the POST does not count as a request.
  const int result = SendBlocking(text.data(), static_cast<int>(text.size()));
  if (result == 0) {
    // Only after a successful POST does tunnelled_ make SendRequest base64-encode every later
    // request on the POST socket. interleaved_ is switched on at the same time.
    tunnelled_.store(1);
    interleaved_.store(1);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Sending and receiving

int CRTSPClient::SendRequest(const char* text, int length) {
  if (text == nullptr || length < 0) return -1;
  std::string encoded;
  if (tunnelled_.load()) {
    // encoded owns the bytes that text now points to, so it must live until the send below
    // returns.
    encoded = Base64Encode(std::string_view(text, static_cast<std::size_t>(length)));
    text = encoded.data();
    length = static_cast<int>(encoded.size());
  }
  return asyncSend_.load() ? SendOverlapped(text, length) : SendBlocking(text, length);
}

int CRTSPClient::SendBlocking(const char* data, int length) {
  const int tunnel = tunnelSocket_.load();
  // Once a tunnel socket is set, every blocking send goes there and bypasses the TLS transport.
  const int fd = tunnel != -1 ? tunnel : socket_;
  std::size_t left = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (tls_ && transport_ == nullptr) {
    // Never clear text into a TLS connection.
    vantrel::MutexLock lock(mutex_);
    FailLocked("no TLS connection for %s", requestName_);
    return -1;
  }
  if (transport_ != nullptr && tunnel == -1) {
    std::string error;
    if (transport_->SendAll(data, left, error)) return 0;
    vantrel::MutexLock lock(mutex_);
    FailLocked("%s on %s", error.c_str(), requestName_);
    return -1;
  }
  while (left > 0) {
    // Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into EPIPE
    // instead of a SIGPIPE, and a zero-byte send is reported as EPIPE.
    const ssize_t sent = send(fd, data, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      FailSend(sent < 0 ? errno : EPIPE);
      return -1;
    }
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return 0;
}

int CRTSPClient::SendOverlapped(const char* data, int length) {
  IRtspAsyncSender* sender = sender_.load();
  if (sender == nullptr) {
    state_.store(RTSP_BROKEN);
    Fail("no asynchronous sender for the session");
    return -1;
  }
  // A failed queueing still returns 0. Only the state and the error text record it.
  if (!sender->SendAsync(data, length > 0 ? static_cast<std::size_t>(length) : 0)) {
    // Only marked: the supervision's no-data rule ends a session whose server has gone.
    state_.store(RTSP_BROKEN);
    vantrel::MutexLock lock(mutex_);
    FailLocked("asynchronous send of %s failed", requestName_);
  }
  return 0;
}

int CRTSPClient::Transact(SDP_MEDIA_INFO* media) {
  std::string text;
  {
    vantrel::MutexLock lock(mutex_);
    // A request already in flight is resent with the same CSeq. Otherwise the counter advances for
    // the next request.
    if (!inFlight_.load()) ++cseq_;  // the text already carries the old value
    text.assign(request_.data(), requestLength_);
  }
  // When a reply is still awaited, nothing is sent again and the code goes straight to reading.
  if (!awaitingReply_.load()) {
    inFlight_.store(1);
    if (SendRequest(text.data(), static_cast<int>(text.size())) != 0) {
      inFlight_.store(0);
      awaitingReply_.store(0);
      return -1;
    }
    // In asynchronous mode no reply is read here, so both flags are cleared at once.
    if (asyncSend_.load()) {
      inFlight_.store(0);
      awaitingReply_.store(0);
    } else {
      awaitingReply_.store(1);
      // The reply buffer is emptied before the first read, so parsing never sees bytes from an
      // earlier reply.
      replyLength_ = 0;
      reply_.fill(0);
    }
    replyComplete_.store(0);
  }
  if (asyncSend_.load() || !awaitingReply_.load()) return 0;
  // The flags are cleared after the reply whatever its result, leaving the client ready for the
  // next request.
  const int result = ReadResponse(media);
  inFlight_.store(0);
  awaitingReply_.store(0);
  replyComplete_.store(0);
  return result;
}

int CRTSPClient::ReadResponse(SDP_MEDIA_INFO* media) {
  for (;;) {
    // Once the buffer holds kMaxRtspReplyBytes without a complete reply, reading stops with an
    // error rather than overwriting.
    const std::size_t room = kMaxRtspReplyBytes - replyLength_;
    if (room == 0) {
      vantrel::MutexLock lock(mutex_);
      FailLocked("RTSP reply longer than %zu bytes on %s", kMaxRtspReplyBytes, requestName_);
      return -1;
    }
    ssize_t got = 0;
    if (tls_ && transport_ == nullptr) {
      vantrel::MutexLock lock(mutex_);
      FailLocked("no TLS connection for %s", requestName_);
      return -1;
    }
    if (transport_ != nullptr) {
      std::string error;
      got = transport_->ReceiveSome(reply_.data() + replyLength_, room, error);
      if (got < 0) {
        vantrel::MutexLock lock(mutex_);
        FailLocked("%s on %s", error.c_str(), requestName_);
        return -1;
      }
    } else {
      got = recv(socket_, reply_.data() + replyLength_, room, 0);
      // An interrupted recv is retried. A zero return means the peer closed, and FailReceive
      // reports it as code 0.
      if (got < 0 && errno == EINTR) continue;
    }
    if (got <= 0) {
      FailReceive(got < 0 ? errno : 0);
      return -1;
    }
    replyLength_ += static_cast<std::size_t>(got);
    reply_[replyLength_] = '\0';
    // The whole accumulated text is parsed again after each read. A result of 1 means more bytes
    // are needed, so the loop continues.
    const int result = ParseResponse(reply_.data(), replyLength_, media);
    if (result != 1) {
      // replyComplete_ is set only for a reply that was fully applied. Failures and challenges
      // leave it at 0.
      replyComplete_.store(result == 0 ? 1 : 0);
      return result;
    }
  }
}

int CRTSPClient::ParseResponse(const char* text, std::size_t length, SDP_MEDIA_INFO* media) {
  if (text == nullptr) return -1;
  RtspReply reply;
  const char* problem = nullptr;
  const RtspReplyResult result =
      ParseRtspReply(std::string_view(text, length), reply, problem,
                     readingTunnelReply_.load() ? RtspReplyBody::kHeadersOnly
                                                : RtspReplyBody::kContentLength);
  // The lock is taken after parsing and held through ApplyReply, which relies on it.
  vantrel::MutexLock lock(mutex_);
  switch (result) {
    case RtspReplyResult::kIncomplete:
      return 1;
    case RtspReplyResult::kTooLarge:
      FailLocked("RTSP reply longer than %zu bytes on %s", kMaxRtspReplyBytes, requestName_);
      return -1;
    case RtspReplyResult::kMalformed:
      FailLocked("RTSP reply with %s on %s", problem, requestName_);
      return -1;
    case RtspReplyResult::kComplete:
      break;
  }
  return ApplyReply(reply, media);
}

// Decides what a whole reply means and commits it; mutex_ is held.
int CRTSPClient::ApplyReply(const RtspReply& reply, SDP_MEDIA_INFO* media) {
  const std::string reason = Printable(reply.reason);
  // For an HTTP (tunnel) reply, a Basic challenge is treated as an authentication challenge (2),
  // and any other status outside 2xx fails.
  if (reply.hasStatus && reply.isHttp) {
    httpStatus_ = reply.status;
    if (reply.basicChallenge) {
      FailLocked("HTTP %u %s on %s", reply.status, reason.c_str(), requestName_);
      return 2;
    }
    if (reply.status < 200 || reply.status > 299) {
      FailLocked("HTTP %u %s on %s", reply.status, reason.c_str(), requestName_);
      return -1;
    }
  } else if (reply.hasStatus) {
    status_.store(reply.status);
    // setupOk reflects the status even when the reply is later rejected, so a 401 leaves it at 0.
    if (media != nullptr) media->setupOk = reply.status == 200 ? 1 : 0;
    if (reply.status != 200 && reply.status != 401) {
      FailLocked("RTSP %u %s on %s", reply.status, reason.c_str(), requestName_);
      return -1;
    }
  }
  const bool unauthorized = reply.hasStatus && !reply.isHttp && reply.status == 401;
  // A Digest 401 is parked for AdoptDigestChallenge. While Digest is already active, the new nonce
  // is used at once and the count restarts, so the next request sends nc=00000001.
  if (unauthorized && reply.digestChallenge) {
    pendingDigest_ = reply.digestChallenge;
    if (digestActive_) {
      // The server renewed the nonce: requests that cannot be repeated (keep-alives) use the
      // new one from now on.
      digest_ = reply.digestChallenge;
      nonceCount_ = 0;
    }
    FailLocked("RTSP 401 %s on %s", reason.c_str(), requestName_);
    return 2;
  }
  if (reply.basicChallenge) {
    FailLocked("RTSP 401 %s on %s", reason.c_str(), requestName_);
    return 2;
  }
  // A 401 whose challenge could not be parsed ends the request, since no retry could succeed.
  if (unauthorized) {
    FailLocked("RTSP 401 %s on %s (no Basic or Digest challenge that can be answered)", reason.c_str(),
               requestName_);
    return -1;
  }
  // A Transport error is checked before anything is committed, so a rejected SETUP leaves the
  // session and media unchanged.
  if (media != nullptr && reply.hasTransport && !reply.transportError.empty()) {
    FailLocked("RTSP reply with %.*s on %s", static_cast<int>(reply.transportError.size()),
               reply.transportError.data(), requestName_);
    return -1;
  }

  // Everything was read: commit.
  if (reply.hasSession) {
    sessionId_.assign(reply.sessionId);
    if (reply.hasTimeout) sessionTimeout_.store(reply.timeoutSeconds);
  }
  if (media != nullptr && reply.hasTransport) {
    const RtspTransport& t = reply.transport;
    if (t.hasClientPort) media->port = t.clientPort;
    if (t.hasServerPort) media->serverPort = t.serverPort;
    if (t.hasSsrc) media->ssrc = t.ssrc;
    // A multicast port overrides both ports read above, whatever order they came in.
    if (t.hasMulticastPort) {
      media->port = t.multicastPort;
      media->serverPort = t.multicastPort;
    }
    if (t.hasInterleaved) {
      media->interleaved[0] = t.interleaved[0];
      media->interleaved[1] = t.interleaved[1];
    }
  }
  if (!reply.contentBase.empty()) contentBase_.assign(reply.contentBase);
  // Servers write the url of RTP-Info relative, with an explicit default port, or in another
  // case: compared as resolved URLs, not as text.
  for (std::size_t i = 0; i < reply.rtpInfoCount; ++i) {
    const RtpInfoEntry& entry = reply.rtpInfo[i];
    if (!entry.hasSeq) continue;
    const std::string wanted =
        NormalizeRtspUrl(ResolveRtspUrl(contentBase_.empty() ? url_ : contentBase_, entry.url));
    for (std::size_t m = 0; m < description_.MediaCount(); ++m) {
      SDP_MEDIA_INFO* candidate = description_.Media(m);
      if (NormalizeRtspUrl(candidate->controlUrl) == wanted) {
        candidate->rtpInfoSeq = entry.seq;
        break;
      }
    }
  }
  // A reply without Content-Length leaves the previous body in place.
  if (reply.hasContentLength) body_.assign(reply.body);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Failures and accessors

void CRTSPClient::Fail(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  vantrel::MutexLock lock(mutex_);
  lastError_ = text;
}

// Same formatting as Fail, but the caller must already hold mutex_.
void CRTSPClient::FailLocked(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lastError_ = text;
}

void CRTSPClient::FailReceive(int error) {
  vantrel::MutexLock lock(mutex_);
  if (error == 0) {
    FailLocked("connection closed by the server on %s", requestName_);
  } else if (error == EAGAIN || error == EWOULDBLOCK) {
    // A receive time-out shows up as EAGAIN or EWOULDBLOCK. The message states the socket's
    // receive time-out read back with getsockopt.
    FailLocked("no answer within %s on %s", TimeoutText(socket_, SO_RCVTIMEO).c_str(), requestName_);
  } else {
    FailLocked("receive failed on %s: %s", requestName_, std::strerror(error));
  }
}

void CRTSPClient::FailSend(int error) {
  // The time-out is read from the socket that was actually used, which is the tunnel socket when
  // one is set.
  const int tunnel = tunnelSocket_.load();
  const int fd = tunnel != -1 ? tunnel : socket_;
  vantrel::MutexLock lock(mutex_);
  if (error == EAGAIN || error == EWOULDBLOCK) {
    FailLocked("send not accepted within %s on %s", TimeoutText(fd, SO_SNDTIMEO).c_str(), requestName_);
  } else if (error == EPIPE || error == ECONNRESET) {
    FailLocked("connection closed by the server on %s", requestName_);
  } else {
    FailLocked("send failed on %s: %s", requestName_, std::strerror(error));
  }
}

// Each accessor returns a copy taken under the lock, so callers never hold references into state
// that other threads change.
std::string CRTSPClient::LastError() const {
  vantrel::MutexLock lock(mutex_);
  return lastError_;
}

std::string CRTSPClient::GetUrl() const {
  vantrel::MutexLock lock(mutex_);
  return url_;
}

std::string CRTSPClient::GetSessionId() const {
  vantrel::MutexLock lock(mutex_);
  return sessionId_;
}

std::uint32_t CRTSPClient::GetCSeq() const {
  vantrel::MutexLock lock(mutex_);
  return cseq_;
}

std::string CRTSPClient::GetSessionCookie() const {
  vantrel::MutexLock lock(mutex_);
  return cookie_;
}

int CRTSPClient::KeepAlivePasses() const {
  const int timeout = static_cast<int>(sessionTimeout_.load());
  // Aims five seconds before the server's limit and is capped by kRtspKeepAlivePasses. A 20-second
  // time-out gives 15 unless the cap is lower, and any time-out of 5 seconds or less gives 1.
  const int margin = timeout - 5;  // a keep-alive well before the server's limit
  if (margin >= kRtspKeepAlivePasses) return kRtspKeepAlivePasses;
  return margin < 1 ? 1 : margin;
}
