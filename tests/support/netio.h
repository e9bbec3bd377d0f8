// Small socket steps of the tests and the lab, each with a bound on its wait.
// Linux only.
#pragma once

#include <netinet/in.h>

#include <string>

// The IPv4 socket address of dotted text and a port.
sockaddr_in inet(const char* address, int port);

// Milliseconds of the monotonic clock.
long long nowMs();
// Sends all of bytes (the socket may be non-blocking): false when the peer
// took nothing for 3 s (a guard, scaled by VK_TEST_TIME_SCALE), went away or
// the send failed.  The other steps wait the ms their caller gives, as it is.
bool sendAll(int fd, const std::string& bytes);
// Connects fd (made non-blocking by the caller or not) to address:port
// within ms; false, fd still open, when it did not.
bool connectWithin(int fd, const char* address, int port, int ms);
// Everything up to the peer's end of stream in out (a reset counts as the
// end); false when it did not come within ms.
bool readToEnd(int fd, std::string& out, int ms);
// Exactly n bytes within ms; false on end of stream, error or time-out.
bool readExact(int fd, std::string& out, size_t n, int ms);
