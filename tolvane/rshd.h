// Remote commands: the configurator reboots, powers off or marks a terminal
// for update through an rsh-style service on TCP 514, open while the
// managed setting is not off.
//
// A request is four 0-ended fields of at most 255 bytes (stderr port, local
// user, remote user, command); the answer one write of a status byte (0 done,
// 1 error), the text, CR, LF and a 0 byte.
#pragma once

#include <string>

constexpr int RSHD_PORT = 514;
// The local port a requested back-connection comes from.
constexpr int RSHD_STDERR_LOCAL_PORT = 1023;

// The listener; -1 while closed.  main marks it and serves it with the
// managed filter.
extern int g_rshdFD;

// Bounds of one request: the supervisor serves nothing else meanwhile.
constexpr int kBindRetryStepMs = 300;
struct rshdTiming {
  int fieldsMs = 1000;    // the four fields must have come within this (the back-connection's time aside)
  int bindRetryMs = 3000; // local port 1023 in use: retried every kBindRetryStepMs for this long
  int connectMs = 1000;   // the back-connection's connect
};
extern rshdTiming g_rshdTiming;

// Opens the listener (once; a listener already open is kept) and logs
// "RSHd listener active."; a port that cannot be had is logged and the
// service stays off, the supervisor goes on.  The listener or -1.
int rshd_init();

// Accepts one connection and serves its request when the peer passes the
// filter (SERVICE_ANY everyone, else the one address).
void processRshd(int listener, unsigned filter);

// Reads one 0-ended field from a non-blocking connection by deadlineMs (of
// monotonicMs()); the text kept in *text when given.  False, with a report,
// when it does not come whole in time, the peer ends or 256 bytes carry no 0.
bool readAsciiz(int connection, std::string* text, long long deadlineMs);

// Writes one answer; false (reported) when it did not go out whole.
bool writeAsciiz(int connection, bool success, const char* text);

// The answer's bytes, as writeAsciiz sends them.
std::string rshReply(bool success, const char* text);
