// Command line of vantrel-cli.
#pragma once

#include "vantrel/live_types.h"

#include <optional>
#include <string>

struct CliOptions {
  LIVE_CONNECTION_METHOD method = LIVE_METHOD_UDP;
  bool async = false;
  int seconds = 10;
  bool frames = false;
  bool json = false;
  std::string dumpDir;
  bool help = false;  // --help or -h: print the usage and do nothing else
  // From the URL (percent-decoded), --user/--password, or the password from kPasswordVariable.
  std::string user;
  std::string password;
  std::string host;
  unsigned short port = 554;
  std::string path;  // without the leading "/"
  // rtsps://: RTSP over TLS (port 322 unless given), the media interleaved in it.
  bool tls = false;
  bool insecure = false;          // --insecure: the server's certificate is not verified
  std::string caFile;             // --ca-file: further CA certificates (PEM)
  std::string trustFingerprint;   // --trust-fingerprint: SHA-256 of a certificate to accept
  // Host and path as the session library takes them ("10.0.0.5/live").
  std::string ServerString() const { return path.empty() ? host : host + "/" + path; }
};

// Parses argv; on a usage error returns nothing and puts the reason in error.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error);

// The password is taken from this environment variable when neither the URL nor --password
// gives one, so that it need not appear in the process list.
constexpr const char* kPasswordVariable = "VANTREL_PASSWORD";

// Splits rtsp[s]://[user[:password]@]host[:port][/path] (default port 554, 322 for rtsps) as the
// session library's vantrel::ParseRtspAddress does; user and password are percent-decoded
// (RFC 3986), so "%40", "%3A" and "%2F" give "@", ":" and "/". False when it is not such a URL.
bool ParseRtspUrl(const std::string& url, CliOptions& out, std::string& error);

constexpr const char* kCliUsage =
    "usage: vantrel-cli [--method auto|udp|tcp|http] [--async] [--seconds N] [--frames] [--dump DIR]\n"
    "                   [--json] [--user NAME] [--password PASSWORD]\n"
    "                   [--ca-file PEM] [--trust-fingerprint SHA256] [--insecure]\n"
    "                   rtsp[s]://[user[:password]@]host[:port][/path]\n"
    "  User and password in the address are percent-encoded (%40 for @, %3A for :, %2F for /).\n"
    "  The password may instead come from the environment variable VANTREL_PASSWORD.\n"
    "  rtsps:// is RTSP over TLS (port 322 unless given), the media interleaved in it. The\n"
    "  camera's certificate is verified against the system's CA store and the host name:\n"
    "  --ca-file PEM            also trust the CA certificates of this file\n"
    "  --trust-fingerprint FP   accept the certificate with this SHA-256 fingerprint as it is\n"
    "                           (the refusal of an unknown certificate prints it)\n"
    "  --insecure               do not verify the certificate (still encrypted, not authenticated)\n"
    "  -h, --help  print this text\n";
