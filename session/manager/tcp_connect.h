// The TCP side of a connect: the server's address, a connect bounded in time, and the socket
// settings the blocking request exchanges rely on.
#pragma once

#include <netinet/in.h>

#include <string>

bool ResolveHost(const std::string& host, sockaddr_in& address);
// Non-blocking connect with a time limit; the socket is blocking again on success. -1 with the
// reason in words on failure.
int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& error);
const char* ConnectErrorText(int error);

void SetBlocking(int fd, bool blocking);
// SO_RCVTIMEO and SO_SNDTIMEO: every blocking read and write of the socket ends within ms.
void SetSocketTimeouts(int fd, int ms);
