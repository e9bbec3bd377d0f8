// serbridge: one serial port of the terminal served to the remote-desktop
// client over the unix socket "/tmp/rdpdr[serial]_<n>".  The client forwards
// the device-redirection requests the server sends for the port; each one
// comes as a serbridgeRequest and is answered, at once or later, by one
// serbridgeCompletion to the peer that sent it.
//
// This header holds the records and the program frame (rdpdr-main.cpp): the
// select loop, the peers, the current request and the reply.  The port itself
// is rdpdr-serial-worker.h.
#pragma once

#include <sys/select.h>

#include <cstdint>

#include "fstream.h"
#include "streamOutOps.h"
#include "vkvector.h"

// ---- serbridgeRequest (peer to serbridge), u32 little-endian fields ---------------
//   0 DeviceId, 4 CompletionId, 8 FileId (read, not used), 12 MajorFunction,
//   16 MinorFunction, 20 L, then L bytes: the body of the request of that major
//   function without its common header.
constexpr int SERBRIDGE_REQUEST_HEADER = 24;
// Longest request body taken.  The client's requests are a few kilobytes at
// most (reads and writes are cut to 32767 bytes); a longer one can only come
// from a broken or hostile peer, which is dropped.
constexpr uint32_t SERBRIDGE_REQUEST_MAX = 1u << 20;
// The input buffer's first size.
constexpr int SERBRIDGE_INPUT_START = 33792;

// ---- serbridgeCompletion (serbridge to the peer), little-endian -------------------
//   0 u32 N (the bytes that follow: 20 + d + p), 4 u16 0x4472, 6 u16 0x4943,
//   8 DeviceId, 12 CompletionId, 16 IoStatus, 20 the first reply word,
//   24 d reply bytes, then one 0 byte when the major function is neither read
//   nor device control and d is 0.
constexpr uint16_t RDPDR_CTYP_CORE = 0x4472;
constexpr uint16_t PAKID_CORE_DEVICE_IOCOMPLETION = 0x4943;

// Major functions.
constexpr uint32_t IRP_MJ_CREATE = 0;
constexpr uint32_t IRP_MJ_CLOSE = 2;
constexpr uint32_t IRP_MJ_READ = 3;
constexpr uint32_t IRP_MJ_WRITE = 4;
constexpr uint32_t IRP_MJ_DEVICE_CONTROL = 14;
constexpr uint32_t IRP_MJ_LOCK_CONTROL = 17;

// IoStatus values.
constexpr uint32_t STATUS_SUCCESS = 0;
constexpr uint32_t STATUS_TIMEOUT = 0x102;
constexpr uint32_t STATUS_PENDING = 0x103;  // no completion now
constexpr uint32_t STATUS_SERIAL_MORE_WRITES = 0x40000008;
constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr uint32_t STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
constexpr uint32_t STATUS_ACCESS_DENIED = 0xC0000022;
constexpr uint32_t STATUS_PORT_IO_FAILED = 0xC0000056;
constexpr uint32_t STATUS_CANCELLED = 0xC0000120;

// What a later completion needs of a request that was answered with
// STATUS_PENDING.  data points at dataLength bytes that stay valid until the
// completion is sent.
struct _keepIRPHeader {
  int connection = -1;
  uint32_t MajorFunction = 0;
  uint32_t DeviceId = 0;
  uint32_t CompletionId = 0;
  uint32_t firstWord = 0;
  int dataLength = 0;
  const char* data = nullptr;
};

// ---- the frame's state ---------------------------------------------------------

struct serbridgePeer {
  streamIOFileUNUXDOMSock* stream = nullptr;  // owned
  int connection = 0;
  ~serbridgePeer() { delete stream; }
};

constexpr int SERBRIDGE_PEERS = 4;
extern nospacesvect<serbridgePeer, SERBRIDGE_PEERS> g_peers;

// The request being served.
struct serbridgeCurrent {
  int connection = -1;
  uint32_t DeviceId = 0, CompletionId = 0, FileId = 0, MajorFunction = 0, MinorFunction = 0;
  uint32_t length = 0;       // bytes of data
  const char* data = nullptr;  // the input buffer
};
extern serbridgeCurrent g_request;

// The reply to the current request: its first word and its data.
extern uint32_t g_replyWord;
extern streamOutOps& g_reply;

// A pending record of the current request (reply word and data left empty).
_keepIRPHeader keepCurrentRequest();

// ---- the frame's operations ------------------------------------------------------

// The program's main: start-up and the loop.  Returns only on a failure
// (the exit status).
int rdpdr_main(int argc, char** argv);

// Checks the argument count (exactly one argument) and writes the log tag
// "serbridge <n>" into name.
bool worker_name(char* name, int size, int argc, char** argv);
// The port number of the argument: decimal, blanks around it and a sign
// allowed; anything else or more than 9 digits gives -1.
int serbridgePortNumber(const char* text);

// Accepts a peer on the listener and serves the readable peers once each.
// False when select failed otherwise than by a signal.
bool _loopBody(streamUNUXDOMSock_listener& listener);
// Reads and serves one request of peer i; false when the peer was dropped
// (the peer that took its place is at i now).
bool _process(int i);
serbridgePeer* findPeer(int connection);

// Sends one serbridgeCompletion: of the pending record when given, else of the
// current request and the reply (which is reset afterwards).
bool rdpdr_sendIRPCompletion(uint32_t status, const _keepIRPHeader* pending = nullptr);

// Peers and request state back to their start (for the tests and the fuzz
// entry, which serve peers without the loop).
void serbridgeResetFrame();
// Adds a peer on a connected socket (the descriptor is taken); false when the
// list is full (the descriptor is closed then).
bool serbridgeAddPeer(int fd);
