/*
 * Wraps a connected TCP descriptor in a client TLS stream driven by an io_context, and offers
 * blocking handshake, send and receive calls built on its asynchronous operations. Create adopts
 * the descriptor and sets up the protocol versions, CA paths, server name and a verify callback;
 * Handshake has to succeed before SendAll and ReceiveSome can exchange data. Each blocking call
 * posts its operation to the io_context and waits on a condition variable, and it closes the
 * socket when the timeout passes. The verify callback records the peer's SHA-256 fingerprint and
 * the first failure reason, which HandshakeError turns into a message.
 */
#include "tls/tls_connection.h"

#include "platform/hex.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The prefixes passed in are lower case, so only the text side is lowered.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool IsAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  // A host that parses as an IPv4 or IPv6 literal counts as an address; inet_pton needs the
  // NUL-terminated c_str.
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

Sha256Digest CertificateFingerprint(X509* certificate) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // This is the SHA-256 of the certificate's DER encoding, 32 bytes, written straight into the
  // array.
  X509_digest(certificate, EVP_sha256(), digest.data(), &length);
  return digest;
}

}  // namespace

std::optional<Sha256Digest> ParseFingerprint(std::string_view text) {
  // Only the first matching prefix is removed, compared without regard to case; text with none of
  // them is read as bare hex.
  for (std::string_view prefix : {"sha256 fingerprint=", "sha256:", "sha256="}) {
    if (StartsWithNoCase(text, prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  Sha256Digest digest{};
  std::size_t digits = 0;
  bool separatorAllowed = false;
  for (char c : text) {
    // Examples: "AB:CD" passes, while ":AB", "A:B" and "AB::CD" each fail at their separator.
    if (c == ':' || c == ' ' || c == '-') {
      // Only between two bytes.
      if (!separatorAllowed || digits % 2 != 0) return std::nullopt;
      separatorAllowed = false;
      continue;
    }
    const int value = platform::HexValue(c);
    // Input with more than 64 digits fails at the 65th digit, before it is written past the 32
    // bytes.
    if (value < 0 || digits >= 64) return std::nullopt;
    // Two digits fill one byte, high nibble first: "A" then "B" leaves 0xAB in digest[0].
    digest[digits / 2] = static_cast<unsigned char>(digest[digits / 2] << 4 | value);
    ++digits;
    separatorAllowed = digits % 2 == 0;
  }
  // Exactly 64 digits are required, and the text may not end with a separator.
  if (digits != 64 || (!text.empty() && !separatorAllowed)) return std::nullopt;
  return digest;
}

std::string FormatFingerprint(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The output is upper-case hex pairs joined by colons, 95 characters for 32 bytes, a form
    // ParseFingerprint accepts back.
    if (i) out += ':';
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

TlsConnection::TlsConnection(asio::io_context& io, std::string host, unsigned short port)
    : io_(io), context_(ssl::context::tls_client), stream_(io, context_), host_(std::move(host)),
      port_(port) {}

TlsConnection::~TlsConnection() = default;

std::shared_ptr<TlsConnection> TlsConnection::Create(asio::io_context& io, int fd,
                                                     const std::string& host, unsigned short port,
                                                     const TlsSettings& settings,
                                                     std::string& error) {
  std::shared_ptr<TlsConnection> c(new TlsConnection(io, host, port));
  boost::system::error_code ec;
  // If the assignment fails, the socket has not taken the descriptor, so it is closed here by
  // hand. After success, the socket owns the descriptor and closes it when the connection is
  // destroyed, including on the error returns below.
  c->stream_.lowest_layer().assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    error = "TLS: cannot take the connection: " + ec.message();
    return nullptr;
  }
  c->nativeHandle_ = fd;
  c->verify_ = settings.verify;
  if (!settings.fingerprint.empty()) {
    // A fingerprint that does not parse fails the whole connection instead of being ignored.
    c->trusted_ = ParseFingerprint(settings.fingerprint);
    if (!c->trusted_) {
      error = "TLS: the trusted certificate fingerprint is not a SHA-256 fingerprint (64 hex "
              "digits, colons allowed)";
      return nullptr;
    }
  }
  // TLS 1.2 at least; the versions before are broken.
  c->context_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
  // Errors from the default CA paths are ignored; only an explicitly named CA file has to load.
  c->context_.set_default_verify_paths(ec);
  if (!settings.caFile.empty()) {
    c->context_.load_verify_file(settings.caFile, ec);
    if (ec) {
      error = "TLS: cannot read the CA file " + settings.caFile + ": " + ec.message();
      return nullptr;
    }
  }
  SSL* handle = c->stream_.native_handle();
  // The server name is sent for names only: an address is not a server name.
  if (!IsAddress(host)) SSL_set_tlsext_host_name(handle, host.c_str());
  // The callback runs during the handshake, on the stream's thread, while an operation holds a
  // reference to the connection.
  TlsConnection* self = c.get();
  // Peer verification is always requested so that Verify runs and records the fingerprint. With
  // verify_ off, Verify accepts every certificate.
  c->stream_.set_verify_mode(ssl::verify_peer, ec);
  c->stream_.set_verify_callback(
      [self](bool preverified, ssl::verify_context& context) {
        return self->Verify(preverified, context);
      },
      ec);
  return c;
}

// Called for every certificate of the chain, the server's own last (depth 0).
bool TlsConnection::Verify(bool preverified, ssl::verify_context& context) {
  X509_STORE_CTX* store = context.native_handle();
  // Each call overwrites the fingerprint, so after the whole chain it holds the depth-0
  // certificate's, which HandshakeError prints.
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) peerFingerprint_ = CertificateFingerprint(leaf);
  if (!verify_) return true;
  // The certificate the user trusts as it is stands for the whole chain and the name.
  if (trusted_ && peerFingerprint_ && *trusted_ == *peerFingerprint_) return true;
  if (!preverified) {
    // Only the first failure reason is kept; later calls do not overwrite it.
    if (verifyFailure_.empty()) {
      verifyFailure_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return false;
  }
  // The host name check runs only on certificates OpenSSL already accepted. host_name_verification
  // compares the name at depth 0 and passes the other depths through.
  if (!ssl::host_name_verification(host_)(preverified, context)) {
    if (verifyFailure_.empty()) verifyFailure_ = "the certificate is not made out to " + host_;
    return false;
  }
  return true;
}

template <class Start>
bool TlsConnection::RunBlocking(int timeoutMs, Start start, boost::system::error_code& ec,
                                std::size_t& bytes) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    boost::system::error_code ec;
    std::size_t bytes = 0;
  };
  // The wait state lives in a heap block shared with the completion handler, so a handler that
  // finishes after this call has returned still writes to live memory.
  auto wait = std::make_shared<Wait>();
  // The operation and its handler hold the connection, so it outlives the call even if the caller
  // drops its reference.
  auto self = shared_from_this();
  asio::post(io_, [self, wait, start] {
    start(self->stream_, [self, wait](const boost::system::error_code& e, std::size_t n) {
      {
        std::lock_guard lock(wait->mutex);
        wait->finished = true;
        wait->ec = e;
        wait->bytes = n;
      }
      wait->done.notify_all();
    });
  });
  std::unique_lock lock(wait->mutex);
  bool timedOut = false;
  // The predicate covers spurious wake-ups and a completion that arrives before the wait begins.
  if (!wait->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return wait->finished; })) {
    timedOut = true;
    // Closing the socket on its thread makes the operation complete at once with an error.
    asio::post(io_, [self] { self->Close(); });
    // Bounded: a manager that stops its threads meanwhile never runs the operation; the
    // handlers that hold the connection are then destroyed with the io_context.
    wait->done.wait_for(lock, std::chrono::seconds(5), [&] { return wait->finished; });
  }
  ec = wait->ec;
  bytes = wait->bytes;
  // A timeout is reported as timed_out whatever code the cancelled operation produced. Handshake,
  // SendAll and ReceiveSome test for that code when they choose their message.
  if (timedOut) ec = asio::error::timed_out;
  return !ec;
}

bool TlsConnection::SendLast(const std::string& bytes) {
  boost::system::error_code ec;
  auto& socket = stream_.lowest_layer();
  // On a closed socket, false is returned before any write is tried.
  if (!socket.is_open()) return false;
  socket.non_blocking(true, ec);
  if (ec) return false;
  // The write runs on the calling thread with the socket non-blocking, so it never waits; a write
  // that would block ends with an error and returns false.
  const std::size_t written = asio::write(stream_, asio::buffer(bytes), ec);
  return !ec && written == bytes.size();
}

void TlsConnection::Close() {
  boost::system::error_code ignored;
  auto& socket = stream_.lowest_layer();
  if (socket.is_open()) {
    // Shutdown comes before close, and both errors are ignored; a second call finds the socket
    // closed and does nothing.
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
  }
}

std::string TlsConnection::Description() {
  SSL* handle = stream_.native_handle();
  const char* cipher = SSL_get_cipher_name(handle);
  // SSL_get_cipher_name can return null, which here gives an empty cipher part.
  return std::string(SSL_get_version(handle)) + " " + (cipher ? cipher : "");
}

std::string TlsConnection::HandshakeError(const boost::system::error_code& ec, bool timedOut) {
  const std::string where = host_ + ":" + std::to_string(port_);
  // A recorded verify failure is reported ahead of the error code it caused the handshake to end
  // with.
  if (!verifyFailure_.empty()) {
    std::string text = "TLS: the certificate of " + where + " is not trusted (" + verifyFailure_ +
                       ")";
    if (peerFingerprint_) {
      text += "; its SHA-256 fingerprint is " + FormatFingerprint(*peerFingerprint_);
    }
    text += ". If this is the camera's own certificate, trust that fingerprint (vantrel-cli "
            "--trust-fingerprint, the control's SetTrustedFingerprint, "
            "LiveConnectOptions::trustedFingerprint), add the CA that signed it (--ca-file, "
            "SetCAFile), or turn certificate verification off for this camera (--insecure, "
            "SetVerifyCertificate(false), LiveConnectOptions::verifyCertificate = false)";
    return text;
  }
  if (timedOut) {
    return "TLS handshake with " + where +
           " timed out (is this an RTSPS port? a plain RTSP server waits for a request)";
  }
  // These codes mean the peer closed the connection during the handshake.
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
      ec == asio::error::connection_reset) {
    return "TLS handshake with " + where +
           " failed: the server closed the connection (is this an RTSPS port?)";
  }
  std::string reason = ec.message();
  // For OpenSSL errors, the library's reason text replaces the generic message when it has one.
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* r = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) reason = r;
  }
  return "TLS handshake with " + where + " failed: " + reason +
         " (is this an RTSPS port? a plain RTSP server answers in clear text)";
}

bool TlsConnection::Handshake(int timeoutMs, std::string& error) {
  boost::system::error_code ec;
  std::size_t ignored = 0;
  const bool ok = RunBlocking(
      timeoutMs,
      [](Stream& s, auto handler) {
        s.async_handshake(ssl::stream_base::client,
                          [handler](const boost::system::error_code& e) { handler(e, 0); });
      },
      ec, ignored);
  // HandshakeError learns of a timeout from the code that RunBlocking sets.
  if (!ok) error = HandshakeError(ec, ec == asio::error::timed_out);
  return ok;
}

bool TlsConnection::SendAll(const char* data, std::size_t length, int timeoutMs,
                            std::string& error) {
  boost::system::error_code ec;
  std::size_t written = 0;
  const bool ok = RunBlocking(
      timeoutMs,
      [data, length](Stream& s, auto handler) {
        // async_write sends the whole buffer or fails, so success needs no check of the length
        // written.
        asio::async_write(s, asio::buffer(data, length), handler);
      },
      ec, written);
  if (ok) return true;
  if (ec == asio::error::timed_out) {
    // The division rounds down: 1500 ms prints as 1 s.
    error = "send not accepted within " + std::to_string(timeoutMs / 1000) + " s";
  } else if (ec == asio::error::eof || ec == asio::error::broken_pipe ||
             ec == asio::error::connection_reset || ec == ssl::error::stream_truncated) {
    error = "connection closed by the server";
  } else {
    error = "TLS send failed: " + ec.message();
  }
  return false;
}

long TlsConnection::ReceiveSome(char* data, std::size_t room, int timeoutMs, std::string& error) {
  boost::system::error_code ec;
  std::size_t got = 0;
  const bool ok = RunBlocking(
      timeoutMs,
      [data, room](Stream& s, auto handler) { s.async_read_some(asio::buffer(data, room), handler); },
      ec, got);
  if (ok) return static_cast<long>(got);
  // A clean or truncated close returns 0, the end-of-stream value, while -1 marks an error that
  // comes with a message.
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return 0;
  if (ec == asio::error::timed_out) {
    error = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
  } else {
    error = "TLS receive failed: " + ec.message();
  }
  return -1;
}
