/*
 * Takes TCP requests on the service's port, turns away peers outside the server's own networks,
 * and gives an admitted connection a thread that reads one request and passes its bus id to
 * g_usbipImport. startListener binds, listens and builds the peer network list before it starts
 * the listener thread, which uses both lists. That thread does the selecting, accepting and peer
 * checks, so a slow client holds up its own request thread and not the accept loop. The thread
 * count is raised before a request thread starts and lowered when it ends.
 */
#include "listener.h"

#include <atomic>
#include <cstdio>

#include "crtThread.h"
#include "serviceLog.h"
#include "common/text.h"

const char kListenerSource[] = "..\\ip";
const char kListenerFunction[] = "connectionProcessor";

usbipImportFn g_usbipImport = nullptr;

namespace {

constexpr int kListenBacklog = 0x7FFFFFFF;
// The server's own networks are read again at most this often when a peer
// is outside all of them (an interface may have come up since).
constexpr DWORD kPeerNetworksRefreshMs = 10000;

// Both lists live as long as the process: the listener thread and the
// request threads use them until it ends.
sysiplist* g_requestList = nullptr;
sysiplist* g_peerNetworks = nullptr;
// GetTickCount at the last build. After startListener, only the listener thread touches this and
// the list pointer, so they need no lock.
DWORD g_peerNetworksBuilt = 0;

// Raised by the listener thread before it starts a request thread; lowered by that thread at its
// end, or by the listener if the start is refused or fails.
std::atomic<int> g_requestThreads{0};
// The list closes its sockets after a failed bind, which may clear the
// system's error: the list's own log line keeps it.
std::atomic<int> g_lastBindError{0};

void serviceListLog(const char* line) {
  int error = 0;
  // For example, "sysiplist: bind () failed: 10048." stores 10048; other lines leave the stored
  // error alone and are just logged.
  if (std::sscanf(line, "sysiplist: bind () failed: %d.", &error) == 1) g_lastBindError = error;
  serviceLogPost(line);
}

const sysiplistVariant kPeerNetworksVariant{nullptr, SOCK_STREAM, IPPROTO_TCP, {0, 0}, 0};

void requestFailed(int step, int errorNumber = 0) {
  serviceInternalError(kListenerSource, step, kListenerFunction, errorNumber);
}

// All or nothing: one failed listen closes the whole list. The error is logged before
// closeSockets, which could change it.
bool listenAll(sysiplist& list) {
  for (int i = 0; i < list.count(); ++i) {
    const SOCKET s = list.socket(i);
    if (s == 0) continue;
    if (::listen(s, kListenBacklog) != 0) {
      serviceLogf("sysiplist: listen () failed: %d.", WSAGetLastError());
      list.closeSockets();
      return false;
    }
    // The listener accepts only what select reported; a connection reset in
    // between must not block it.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
  }
  return true;
}

bool peerAllowed(unsigned peer) {
  if (peerOnLocalNetwork(peer, *g_peerNetworks)) return true;
  // Unsigned subtraction stays right when the tick count wraps: built at 0xFFFFFF00 and asked at
  // 0x100 gives 512 ms, so the list is still fresh and the peer is refused.
  if (GetTickCount() - g_peerNetworksBuilt < kPeerNetworksRefreshMs) return false;
  delete g_peerNetworks;
  g_peerNetworks = new sysiplist(nullptr, 3, kPeerNetworksVariant);
  g_peerNetworksBuilt = GetTickCount();
  return peerOnLocalNetwork(peer, *g_peerNetworks);
}

struct requestJob {
  SOCKET socket;
  unsigned peer;
  DWORD acceptedAt;  // GetTickCount
};

// Owns the job block. The inner scope ends the stream object before the count drops, so a place is
// given back only after the connection is done with.
void __cdecl connectionProcessor(void* argument) {
  requestJob* job = static_cast<requestJob*>(argument);
  {
    win::streamTCP connection;
    connection.setFD(job->socket);
    serveRequest(connection, job->peer, job->acceptedAt);
  }
  delete job;
  --g_requestThreads;
}

void acceptOne(SOCKET listening) {
  sockaddr_in from{};
  int size = sizeof from;
  const SOCKET s = ::accept(listening, reinterpret_cast<sockaddr*>(&from), &size);
  if (s == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    // WSAEWOULDBLOCK means the reported connection went away before the accept, so it is not
    // logged as a failure.
    if (error != WSAEWOULDBLOCK) requestFailed(kRequestAcceptFailed, error);
    return;
  }
  // Under Winsock an accepted socket inherits the listening socket's non-blocking mode, so it is
  // set back here.
  u_long blocking = 0;
  ioctlsocket(s, FIONBIO, &blocking);
  const unsigned peer = from.sin_addr.s_addr;
  char dotted[16];
  iptoa(peer, dotted);
  if (!peerAllowed(peer)) {
    serviceLogf("Request from %s refused: not on a network of this server.", dotted);
    closesocket(s);
    return;
  }
  // fetch_add returns the count before the raise: kMaxRequestThreads - 1 still gets in, while
  // kMaxRequestThreads is undone and the connection closed.
  if (g_requestThreads.fetch_add(1) >= kMaxRequestThreads) {
    --g_requestThreads;
    serviceLogf("Too many requests: connection from %s closed.", dotted);
    closesocket(s);
    return;
  }
  // The job and its socket pass to the new thread; if the thread does not start, both are released
  // here.
  requestJob* job = new requestJob{s, peer, GetTickCount()};
  if (_beginthread(&connectionProcessor, 0, job) == kThreadStartFailed) {
    serviceLogReport(kServiceEventError, "_beginthread () failed");
    closesocket(s);
    delete job;
    --g_requestThreads;
  }
}

void __cdecl listenerThread(void* argument) {
  sysiplist& list = *static_cast<sysiplist*>(argument);
  while (!serviceStartFailed()) {
    fd_set set;
    // select overwrites the set with the ready sockets, so it is filled again on each round.
    FD_ZERO(&set);
    SOCKET highest = 0;
    list.fillFdSet(&set, &highest);
    const int ready = select(static_cast<int>(highest + 1), &set, nullptr, nullptr, nullptr);
    if (ready < 1) {
      serviceLogReport(kServiceEventError, "select () failed, return %d, errno %d.", ready, WSAGetLastError());
      break;
    }
    for (int i = 0; i < list.count(); ++i) {
      const SOCKET s = list.socket(i);
      if (s != 0 && FD_ISSET(s, &set)) acceptOne(s);
    }
  }
  // Reached by either way out of the loop. The flag is checked only between selects, and select
  // has no timeout, so a flag set elsewhere is noticed after the next connection.
  serviceLogReport(kServiceEventError, "Listener thread failed.");
  list.closeSockets();
  setServiceStartFailed();
}

}  // namespace

const sysiplistVariant& serviceSysiplistVariant() {
  static const sysiplistVariant variant{&serviceListLog, SOCK_STREAM, IPPROTO_TCP, {0, 0}, 0};
  return variant;
}

bool peerOnLocalNetwork(unsigned peer, sysiplist& allowed) {
  // 127.0.0.0/8: the first octet is the lowest byte in network order.
  if ((peer & 0xFF) == 127) return true;
  for (int i = 0; i < allowed.count(); ++i) {
    sysipinterface* r = nullptr;
    if (!allowed.record(i, &r) || r->address == 0 || r->mask == 0) continue;
    if ((peer & r->mask) == (r->address & r->mask)) return true;
  }
  return false;
}

bool startListener() {
  g_requestList = new sysiplist(nullptr, 2, serviceSysiplistVariant());
  g_lastBindError = 0;
  if (!g_requestList->bindSockets(kRequestPort)) {
    const int error = g_lastBindError.load();
    serviceLogReport(kServiceEventError, "bind () failed: %d", error ? error : WSAGetLastError());
    serviceLogReport(kServiceEventError, "Port 780 already in use?");
    return false;
  }
  if (!listenAll(*g_requestList)) {
    serviceLogReport(kServiceEventError, "listen () failed.");
    return false;
  }
  // Must exist before the thread starts, since peerAllowed dereferences it without a check.
  g_peerNetworks = new sysiplist(nullptr, 3, kPeerNetworksVariant);
  g_peerNetworksBuilt = GetTickCount();
  if (_beginthread(&listenerThread, 0, g_requestList) == kThreadStartFailed) {
    serviceLogReport(kServiceEventError, "_beginthread () failed.");
    g_requestList->closeSockets();
    return false;
  }
  return true;
}

void serveRequest(win::streamTCP& connection, unsigned peer, DWORD acceptedAt) {
  const SOCKET s = connection.getFD();
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // The wait counts from the accept: a thread that was slow to start gives
  // the client no more time.
  const DWORD spent = GetTickCount() - acceptedAt;
  // Once the time is used up, left is 0 and select merely polls: a request that has already
  // arrived is still read.
  const long left = spent < static_cast<DWORD>(kRequestWaitMs) ? static_cast<long>(kRequestWaitMs - spent) : 0;
  timeval wait{0, left * 1000};
  const int ready = select(0, &set, nullptr, nullptr, &wait);
  if (ready < 1) {
    requestFailed(kRequestNothingSent, ready < 0 ? WSAGetLastError() : 0);
    connection.close();
    return;
  }
  char bytes[kRequestBuffer];
  const int n = ::recv(s, bytes, kRequestBuffer, 0);
  // Saved at once, before parsing or logging can change the thread's last error.
  const int readError = n < 0 ? WSAGetLastError() : 0;
  usbipRequest request;
  const int result = parseUsbipRequest(bytes, n, request);
  if (result == kRequestUnknownAction) {
    serviceLogf("Unknown action.");
  } else if (result != 0) {
    requestFailed(result, result == kRequestTooShort ? readError : 0);
  } else {
    char dotted[16];
    iptoa(peer, dotted);
    serviceLogf("Action: add, ip %s, bus %s.", dotted, request.busid);
    // The address given to the import is the connection's own peer address; the request supplies
    // only the bus id.
    if (!g_usbipImport || !g_usbipImport(request.busid, peer))
      serviceLogf("Add: incorrect termination (%s, %s).", dotted, request.busid);
  }
  connection.close();
}
