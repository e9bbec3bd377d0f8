// The USB/IP request listener of the service: terminals ask for one of their
// USB devices to be attached here by sending "USBIP: add <bus id>" to TCP
// port 780.  Windows only.
//
// The listener thread waits on one socket per interface that BindIP allows
// (or one on any address) and accepts each connection itself; a connection
// thread then reads and parses the request and runs the device's import on
// that thread until the device goes away.  The request gets no reply.
//
// Who may ask: only a peer on the server's own networks (inside the subnet
// of an interface the BindIP setting allows, or loopback); an import makes a
// device of that host a device of the server.  At most kMaxRequestThreads
// connections are served at once; more are closed as they come.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "request.h"
#include "sysiplist.h"
#include "winstream.h"

constexpr unsigned short kRequestPort = 780;
constexpr int kMaxRequestThreads = 128;
// How long a connection may take to send its request.
constexpr int kRequestWaitMs = 10;

// Where the request lines of the log point: the listener's source and
// function, and the numbered steps (request.h).
extern const char kListenerSource[];    // "..\ip"
extern const char kListenerFunction[];  // "connectionProcessor"

// True for loopback and for an address inside the subnet of one of the
// interfaces of allowed.
bool peerOnLocalNetwork(unsigned peer, sysiplist& allowed);

// The import of one device, run on the connection's thread: false when it
// ended in failure.  busid as parsed; terminal: IPv4, network order.
typedef bool (*usbipImportFn)(const char* busid, std::uint32_t terminal);
// Set by the program before the listener starts; null: every import fails.
extern usbipImportFn g_usbipImport;

// The service thread's start of the listener: binds TCP 780 on the
// interfaces, listens and starts the listener thread.  False (logged) on
// any failure.
bool startListener();

// Serves one accepted request connection on the calling thread: wait (until
// kRequestWaitMs after acceptedAt, a GetTickCount time), read, parse, log,
// import.  The stream is closed at the end.
void serveRequest(win::streamTCP& connection, unsigned peer, DWORD acceptedAt);

// The service's variant of the interface list: log lines to the service
// log, TCP sockets.
const sysiplistVariant& serviceSysiplistVariant();
