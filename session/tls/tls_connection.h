// RTSPS: the TLS connection of a session (Asio's SSL stream over OpenSSL). The stream lives on
// the slot's io_context from the start and is only ever used from that context's one thread:
// the connect thread runs the handshake and the set-up exchanges there and waits for each with a
// time limit; once the session plays, the slot's receive path and write queue use it as they
// use a plain TCP socket.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What a connect asks of its TLS connection (copied from the caller's LiveConnectOptions).
struct TlsSettings {
  bool enabled = false;
  bool verify = true;
  std::string caFile;
  // The SHA-256 of the one certificate the user trusts as it is; empty when none.
  std::string fingerprint;
};

using Sha256Digest = std::array<unsigned char, 32>;

// A SHA-256 fingerprint as users copy it: 64 hex digits, with or without colons or spaces
// between the bytes, any case, optionally after "sha256:" or "SHA256 Fingerprint=" (as
// `openssl x509 -fingerprint -sha256` prints it). Nothing for anything else.
std::optional<Sha256Digest> ParseFingerprint(std::string_view text);
// "AB:CD:..." (upper case, colons), as openssl prints it.
std::string FormatFingerprint(const Sha256Digest& digest);

class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  // Takes the connected TCP socket `fd` (closed with the connection from now on, also on
  // failure). host: the name the certificate must carry (and the SNI name unless it is an
  // address). Null with the reason in `error` for settings that cannot be used (CA file,
  // fingerprint).
  static std::shared_ptr<TlsConnection> Create(boost::asio::io_context& io, int fd,
                                               const std::string& host, unsigned short port,
                                               const TlsSettings& settings, std::string& error);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // Blocking calls for the connect thread (never the io_context's own thread): each runs its
  // operation on the stream's thread and waits at most timeoutMs; a time-out closes the
  // connection. A shutdown(2) of the socket from another thread (Disconnect) ends them too.
  bool Handshake(int timeoutMs, std::string& error);
  bool SendAll(const char* data, std::size_t length, int timeoutMs, std::string& error);
  // Bytes read, 0 when the server closed the connection, -1 with the reason in error.
  long ReceiveSome(char* data, std::size_t room, int timeoutMs, std::string& error);

  // On the stream's thread only (or when no thread runs its io_context).
  Stream& stream() { return stream_; }
  // A last message before Close (the RTCP BYE at teardown), on the stream's thread while no
  // write of the stream is under way: written now or not at all. The socket is made
  // non-blocking first, so a server that stopped reading loses the message instead of holding
  // the teardown. False when not all of it went out.
  bool SendLast(const std::string& bytes);
  void Close();

  int nativeHandle() { return nativeHandle_; }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384" after the handshake.
  std::string Description();

 private:
  TlsConnection(boost::asio::io_context& io, std::string host, unsigned short port);
  bool Verify(bool preverified, boost::asio::ssl::verify_context& context);
  template <class Start>
  bool RunBlocking(int timeoutMs, Start start, boost::system::error_code& ec, std::size_t& bytes);
  std::string HandshakeError(const boost::system::error_code& ec, bool timedOut);

  boost::asio::io_context& io_;
  boost::asio::ssl::context context_;  // before the stream, which refers to it
  Stream stream_;
  std::string host_;
  unsigned short port_ = 0;
  int nativeHandle_ = -1;
  bool verify_ = true;
  std::optional<Sha256Digest> trusted_;
  // Written by the verify callback during the handshake (on the stream's thread), read by the
  // connect thread after the handshake completed (ordered by the completion's hand-over).
  std::optional<Sha256Digest> peerFingerprint_;
  std::string verifyFailure_;
};
