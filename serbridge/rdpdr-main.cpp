// The program frame of serbridge: start-up, the select loop, the peers, the
// requests they send and the completions that answer them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catctl.h"
#include "console.h"
#include "misc.h"
#include "process.h"
#include "rdpdr-serial-worker.h"
#include "serbridge.h"

// Serves requests that local clients send over a socket, one request at a time. Each pass of
// _loopBody gathers descriptors, waits in select, accepts a newcomer, takes one request from each
// readable peer and then lets the worker advance what is pending. _process fills g_request and the
// shared input buffer and calls the worker; the answer collects in g_reply and g_replyWord and
// leaves through rdpdr_sendIRPCompletion. The next request overwrites this shared state, so a
// handler that returns STATUS_PENDING must first copy what it needs.
nospacesvect<serbridgePeer, SERBRIDGE_PEERS> g_peers;
serbridgeCurrent g_request;
// Goes out as the last header word of an immediate answer. _process zeroes it before the handler
// runs, so a handler that leaves it alone answers 0.
uint32_t g_replyWord = 0;

namespace {

streamOutBuffer<4096> s_reply(VK_SOURCE, __LINE__);

// The request data: one buffer for the whole run, so that requests of
// ordinary size never allocate.  It starts inline and moves to the heap the
// first time a request outgrows it.
const int s_inputLine = __LINE__ + 1;
char s_inputArea[SERBRIDGE_INPUT_START];
char* s_input = s_inputArea;
// Changes together with s_input and holds the size of the area that s_input points to.
uint32_t s_inputCapacity = SERBRIDGE_INPUT_START;

// Ids are not given out again when a peer leaves, so an answer kept for a departed peer finds
// nobody instead of reaching a newcomer.
int s_lastConnection = 0;

// Makes the input buffer hold length bytes (length is at most
// SERBRIDGE_REQUEST_MAX, so the rounding below cannot wrap).
bool growInput(uint32_t length) {
  if (length <= s_inputCapacity) return true;
  // Rounds up to whole 4096-byte steps: 5000 gives 9095 / 4096 = 2 steps, so 8192 bytes.
  const uint64_t rounded = (static_cast<uint64_t>(length) + 4095) / 4096 * 4096;
  const bool first = s_input == s_inputArea;
  amessage(first ? "WARNING: streamIn (file %s line %d) alloc %d bytes."
                 : "WARNING: streamIn (file %s line %d) realloc to %d bytes.",
           VK_SOURCE, s_inputLine, static_cast<int>(rounded));
  // The inline area did not come from malloc and so must not be given to realloc. When either call
  // fails, s_input and its capacity stay as they were and still match.
  char* block = static_cast<char*>(first ? std::malloc(rounded) : std::realloc(s_input, rounded));
  if (!block) return false;
  s_input = block;
  s_inputCapacity = static_cast<uint32_t>(rounded);
  return true;
}

// Removes peer i: the port goes with it when it owned it.
void dropPeer(int i) {
  serbridgePeer* peer = g_peers[i];
  if (!peer) return;
  // The worker is told while the peer is still in the list, because the connection id is read from
  // it.
  worker_peerClosed(peer->connection);
  g_peers.erase(i);
}

}  // namespace

streamOutOps& g_reply = s_reply;

// Copies only the fields that identify the request; whoever keeps the header fills in firstWord
// and the data later.
_keepIRPHeader keepCurrentRequest() {
  _keepIRPHeader h;
  h.connection = g_request.connection;
  h.MajorFunction = g_request.MajorFunction;
  h.DeviceId = g_request.DeviceId;
  h.CompletionId = g_request.CompletionId;
  return h;
}

int serbridgePortNumber(const char* text) {
  if (!text) return -1;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  int digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  int n = -1;
  // Nine digits at most (999999999) fit in an int, so the conversion cannot overflow. The spaces
  // and sign were skipped only to count the digits; the conversion itself gets the whole text.
  if (digits > 9 || _s2n_R<char, int>(text, n) != S2N_WHOLE) return -1;
  return n;
}

bool worker_name(char* name, int size, int argc, char** argv) {
  if (argc != 2 || !argv || !argv[1]) return false;
  std::snprintf(name, size, "serbridge %d", serbridgePortNumber(argv[1]));
  return true;
}

serbridgePeer* findPeer(int connection) {
  for (int i = 0; i < g_peers.size(); ++i)
    if (g_peers.items[i]->connection == connection) return g_peers.items[i];
  return nullptr;
}

// With pending null this answers g_request from g_reply and g_replyWord and then clears both. With
// a kept header it leaves them alone, so the worker can answer an older request while it is still
// building the reply to the current one.
bool rdpdr_sendIRPCompletion(uint32_t status, const _keepIRPHeader* pending) {
  _keepIRPHeader h;
  if (pending) {
    h = *pending;
  } else {
    h = keepCurrentRequest();
    h.firstWord = g_replyWord;
    h.dataLength = g_reply.used();
    h.data = g_reply.data();
  }
  bool sent = false;
  serbridgePeer* peer = findPeer(h.connection);
  if (!peer) {
    INTERNAL_ERROR();
  } else {
    // An empty answer gets one zero byte unless it belongs to a read or a device control. The
    // length n does not count its own four bytes: a finished write sends 20 + 0 + 1 = 21, a read
    // of 5 bytes 25.
    const bool pad = h.MajorFunction != IRP_MJ_READ && h.MajorFunction != IRP_MJ_DEVICE_CONTROL && h.dataLength == 0;
    const uint32_t n = 20 + static_cast<uint32_t>(h.dataLength) + (pad ? 1 : 0);
    unsigned char header[20];
    const uint16_t type = RDPDR_CTYP_CORE, packet = PAKID_CORE_DEVICE_IOCOMPLETION;
    std::memcpy(header, &type, 2);
    std::memcpy(header + 2, &packet, 2);
    std::memcpy(header + 4, &h.DeviceId, 4);
    std::memcpy(header + 8, &h.CompletionId, 4);
    std::memcpy(header + 12, &status, 4);
    std::memcpy(header + 16, &h.firstWord, 4);
    const streamOutFileOps& out = peer->stream->out;
    const char zero = 0;
    sent = out.bin(&n, 4) && out.bin(header, sizeof header) && out.bin(h.data, h.dataLength) &&
           (!pad || out.bin(&zero, 1));
    if (!sent) INTERNAL_ERROR();
  }
  if (!pending) {
    g_reply.flush(nullptr);
    g_replyWord = 0;
  }
  return sent;
}

// Returns false when the peer has left the list, which tells _loopBody that index i now holds
// another peer or none.
bool _process(int i) {
  serbridgePeer* peer = g_peers[i];
  if (!peer) return false;
  g_request.connection = peer->connection;
  const streamInFileOps& in = peer->stream->in;
  uint32_t deviceId = 0;
  // A failure on the first word is taken as the client hanging up, so the peer goes without an
  // internal error being reported.
  if (!in.bin(&deviceId, 4)) {
    dropPeer(i);
    return false;
  }
  g_request.DeviceId = deviceId;
  // The order of these reads is the order of the fields on the wire.
  g_request.CompletionId = XU32(in);
  g_request.FileId = XU32(in);
  g_request.MajorFunction = XU32(in);
  g_request.MinorFunction = XU32(in);
  const uint32_t length = XU32(in);
  // This has to come before growInput, which relies on the limit for its rounding, and before the
  // cast to int.
  if (length > SERBRIDGE_REQUEST_MAX) {
    amessage("Request of %u bytes from connection %d refused, connection closed.", length, peer->connection);
    dropPeer(i);
    return false;
  }
  if (!growInput(length) || !in.bin(s_input, static_cast<int>(length))) {
    INTERNAL_ERROR();
    dropPeer(i);
    return false;
  }
  g_request.length = length;
  g_request.data = s_input;
  g_reply.flush(nullptr);
  g_replyWord = 0;

  uint32_t status;
  switch (g_request.MajorFunction) {
    case IRP_MJ_CREATE: status = worker_IRP_MJ_CREATE(); break;
    case IRP_MJ_CLOSE: status = worker_IRP_MJ_CLOSE(); break;
    case IRP_MJ_READ: status = worker_IRP_MJ_READ(); break;
    case IRP_MJ_WRITE: status = worker_IRP_MJ_WRITE(); break;
    case IRP_MJ_DEVICE_CONTROL: status = worker_IRP_MJ_DEVICE_CONTROL(); break;
    case IRP_MJ_LOCK_CONTROL: status = STATUS_SUCCESS; break;
    default:
      amessage("Unknown device redirector IRP 0x%08x:0x%08x.", g_request.MajorFunction, g_request.MinorFunction);
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  // A pending request is answered later by the worker from its kept header; answering it here as
  // well would give the client two completions.
  if (status != STATUS_PENDING && !rdpdr_sendIRPCompletion(status)) INTERNAL_ERROR();
  return true;
}

namespace {

// The next connection id goes to a peer of the list, unless it is full.
bool addPeer(streamIOFileUNUXDOMSock* stream) {
  auto* peer = new serbridgePeer;
  peer->stream = stream;
  peer->connection = ++s_lastConnection;
  if (g_peers.add(peer)) return true;
  delete peer;
  return false;
}

}  // namespace

bool serbridgeAddPeer(int fd) {
  auto* stream = new streamIOFileUNUXDOMSock;
  stream->setFD(fd, true);
  return addPeer(stream);
}

// Removing from the end keeps the remaining indexes valid, and dropPeer also closes the port when
// its owner goes.
void serbridgeResetFrame() {
  while (g_peers.size() > 0) dropPeer(g_peers.size() - 1);
  g_request = serbridgeCurrent{};
  g_reply.flush(nullptr);
  g_replyWord = 0;
}

bool _loopBody(streamUNUXDOMSock_listener& listener) {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int highest = -1;
  if (listener.isOpen()) {
    FD_SET(listener.getFD(), &readable);
    highest = listener.getFD();
  }
  timeval timeout{0, 0};
  // While this stays false, select gets no time-out and sleeps until a descriptor is ready.
  bool wait = false;
  worker_markUsedFDs(readable, writable, highest, timeout, wait);
  for (int i = 0; i < g_peers.size(); ++i) {
    const int fd = g_peers.items[i]->stream->getFD();
    FD_SET(fd, &readable);
    if (fd > highest) highest = fd;
  }
  const int ready = select(highest + 1, &readable, &writable, nullptr, wait ? &timeout : nullptr);
  if (ready < 0) {
    // A signal that the program lives on (its handler returned) only
    // interrupted the wait.
    if (errno == EINTR) return true;
    INTERNAL_ERROR_N(errno);
    return false;
  }

  if (listener.isOpen() && FD_ISSET(listener.getFD(), &readable)) {
    streamIOFileUNUXDOMSock* stream = listener.accept();
    if (!stream) {
      INTERNAL_ERROR();
    } else {
      if (stream->in.getFD() != stream->out.getFD()) INTERNAL_ERROR();
      // A full list refuses the peer (the vector reports it); closing the
      // connection tells the client at once.
      if (!addPeer(stream)) INTERNAL_ERROR();
    }
  }

  // The peer that moves into a dropped peer's place is served in this pass.
  for (int i = 0; i < g_peers.size();) {
    // A peer accepted just above was not in the set given to select, so its first request waits
    // for the next pass.
    if (FD_ISSET(g_peers.items[i]->stream->getFD(), &readable)) {
      if (_process(i)) ++i;
    } else {
      ++i;
    }
  }
  // When select merely timed out the sets are empty, and this call is what notices the deadlines
  // that are due.
  worker_checkUsedFDs(readable, writable);
  return true;
}

int rdpdr_main(int argc, char** argv) {
  char name[32];
  if (!worker_name(name, sizeof name, argc, argv)) return 1;
  if (!iniloggerInit(name)) return 1;
  installSignalHandlers();
  setsid();
  umask(0);
  if (chdir("/") != 0) INTERNAL_ERROR_IN("main");
  g_console = 2;
  nullStandardDescriptors();

  char path[108];
  // Comes before the listener is opened because it supplies the socket path.
  if (!worker_init(path, sizeof path, argv)) {
    INTERNAL_ERROR_IN("main");
    return 1;
  }
  streamUNUXDOMSock_listener listener;
  if (!listener.open(path)) INTERNAL_ERROR_IN("main");
  while (_loopBody(listener)) {
  }
  INTERNAL_ERROR_IN("main");
  serbridgeResetFrame();
  worker_closePort();
  return 1;
}
