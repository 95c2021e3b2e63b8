// The TCP side of a connect: a connect bounded in time, and the socket settings the blocking
// request exchanges rely on. (The server's address comes from host_lookup.h.)
#pragma once

#include <netinet/in.h>

#include <string>

// Non-blocking connect with a time limit; the socket is blocking again on success. -1 with the
// reason in words on failure. The wait also ends when abortFd (when given: another connection
// of the same connect, which Disconnect shuts down) ends.
int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& error,
                  int abortFd = -1);
const char* ConnectErrorText(int error);

void SetBlocking(int fd, bool blocking);
// SO_RCVTIMEO and SO_SNDTIMEO: every blocking read and write of the socket ends within ms.
void SetSocketTimeouts(int fd, int ms);
