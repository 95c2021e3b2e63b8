// The TCP connection of one connect attempt of a slot. The socket is named as the slot's
// connecting socket (LiveChannel::connectingSocket) for as long as the attempt uses it, so that a
// Disconnect from another thread can abort the attempt at any step by shutting it down. The
// synchronous connect, the next attempt of an automatic connect and the asynchronous connect all
// go through these.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

struct LiveChannel;

// The name looked up and the socket connected within the connect time-out: the connected socket,
// named as the slot's connecting one, with the server's address in `address`; -1 with the reason
// in the slot's last connect error. A Disconnect of the slot after `generation` cancels it.
int ConnectNow(LiveChannel& slot, const std::string& host, unsigned short port,
               std::uint32_t generation, sockaddr_in& address);
// The same to an address already looked up (the next attempt of an automatic connect). `host`
// names the server in the error text.
int ConnectAddress(LiveChannel& slot, const sockaddr_in& address, std::uint32_t generation,
                   const std::string& host);
// The slot stops naming fd as its connecting socket (before fd is closed, whose number may be
// reused at once). Only fd: a newer connect of the slot may have named its own meanwhile.
void ClearConnectingSocket(LiveChannel& slot, int fd);
