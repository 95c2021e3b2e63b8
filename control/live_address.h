// Where a live view connects, from the address and port a page gives Play or Connect.
//
// An address as pages have always given it ("192.168.0.10", "cam/live") is used as it is, with
// the page's port. An address written as an RTSPS URL, rtsps://host[:port][/path] (the scheme in
// any case; IPv4 addresses and host names), asks for RTSP over TLS: the port written in the URL, else
// RTSPS's own 322 (the page's port argument is then not used: pages pass 554 by habit, which is
// the plain RTSP port), the media interleaved in the TLS connection.
//
//   LiveTarget t;
//   std::string error;
//   if (ResolveLiveAddress("rtsps://cam:8322/live", 554, t, error)) ...  // cam/live, 8322, tls
#pragma once

#include <cstdint>
#include <string>

struct LiveTarget {
  std::string server;  // host[/path], as the session library takes it
  std::uint16_t port = 0;
  bool tls = false;
};

// False, with the reason in words, for an rtsps:// address that names no usable host or port.
bool ResolveLiveAddress(const std::string& address, std::uint16_t port, LiveTarget& out,
                        std::string& error);

// True when the address asks for RTSPS (whether or not it is well formed).
bool IsRtspsAddress(const std::string& address);

// "UDP", "TCP", "HTTP" for the session library's connection methods 1-3; "" for anything else.
const char* LiveMethodName(int method);
