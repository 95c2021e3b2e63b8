// A TLS front for test servers: listens on 127.0.0.1 on an ephemeral port with a self-signed
// certificate made in memory, and relays each accepted TLS connection, decrypted, to a plain TCP
// server on 127.0.0.1 (the scripted RTSP server), both ways, until either side closes. The
// server behind it sees exactly what an RTSPS client sends inside its TLS connection.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

namespace corvane::test {

class TlsFront {
 public:
  explicit TlsFront(std::uint16_t backendPort)
      : backendPort_(backendPort), context_(boost::asio::ssl::context::tls_server),
        acceptor_(io_) {
    if (!UseSelfSignedCertificate()) return;
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(local.protocol(), ec);
    if (!ec) acceptor_.bind(local, ec);
    if (!ec) acceptor_.listen(4, ec);
    if (ec) return;
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsFront() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // 0 when the front could not be set up.
  std::uint16_t Port() const { return port_; }

 private:
  using Tcp = boost::asio::ip::tcp;
  using TlsStream = boost::asio::ssl::stream<Tcp::socket>;

  // One relayed connection: the client's TLS stream and the plain connection to the backend.
  struct Relay : std::enable_shared_from_this<Relay> {
    Relay(Tcp::socket client, boost::asio::ssl::context& context, boost::asio::io_context& io)
        : tls(std::move(client), context), plain(io) {}
    TlsStream tls;
    Tcp::socket plain;
    std::array<char, 16384> fromClient{};
    std::array<char, 16384> fromServer{};

    void Close() {
      boost::system::error_code ignored;
      tls.lowest_layer().close(ignored);
      plain.close(ignored);
    }
    void ClientToServer() {
      tls.async_read_some(boost::asio::buffer(fromClient),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            if (ec) return self->Close();
                            boost::asio::async_write(
                                self->plain, boost::asio::buffer(self->fromClient.data(), n),
                                [self](boost::system::error_code ec, std::size_t) {
                                  if (ec) return self->Close();
                                  self->ClientToServer();
                                });
                          });
    }
    void ServerToClient() {
      plain.async_read_some(boost::asio::buffer(fromServer),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              if (ec) return self->Close();
                              boost::asio::async_write(
                                  self->tls, boost::asio::buffer(self->fromServer.data(), n),
                                  [self](boost::system::error_code ec, std::size_t) {
                                    if (ec) return self->Close();
                                    self->ServerToClient();
                                  });
                            });
    }
  };

  bool UseSelfSignedCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
      ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
      X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
      X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
      X509_set_pubkey(certificate, key);
      X509_NAME* name = X509_get_subject_name(certificate);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("IPC"), -1, -1, 0);
      X509_set_issuer_name(certificate, name);
      ok = X509_sign(certificate, key, EVP_sha256()) > 0 &&
           SSL_CTX_use_certificate(context_.native_handle(), certificate) == 1 &&
           SSL_CTX_use_PrivateKey(context_.native_handle(), key) == 1;
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
  }

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, Tcp::socket client) {
      if (ec) return;
      auto relay = std::make_shared<Relay>(std::move(client), context_, io_);
      relay->tls.async_handshake(
          boost::asio::ssl::stream_base::server, [this, relay](boost::system::error_code ec) {
            if (ec) return relay->Close();
            const Tcp::endpoint backend(boost::asio::ip::make_address("127.0.0.1"), backendPort_);
            relay->plain.async_connect(backend, [relay](boost::system::error_code ec) {
              if (ec) return relay->Close();
              relay->ClientToServer();
              relay->ServerToClient();
            });
          });
      Accept();
    });
  }

  const std::uint16_t backendPort_;
  // The context outlives the io_context, whose destruction frees the relays still pending.
  boost::asio::ssl::context context_;
  boost::asio::io_context io_;
  Tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::test
