// catctl server.
//
// Only root's programs may talk here: the messages power the terminal off,
// open remote services and dump files into a log that leaves the terminal.
// So the socket is 0600 and every peer's credentials are checked.  A client
// must hand over each unit (hello, or one message) whole within a second;
// the supervisor serves every other source from the same loop and must not
// hang on a client that stops half-way.
#include "tolvane-catctl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "arp.h"
#include "rshd.h"
#include "saned.h"
#include "tolvane-httpd.h"
#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "console.h"
#include "dhcp-client.h"
#include "dhcpConfig.h"
#include "error.h"
#include "misc2.h"
#include "fstream.h"
#include "hardware.h"
#include "tolvane-vkc.h"
#include "tolvane.h"
#include "vkvector.h"

namespace {

constexpr int kMaxClients = 20;
constexpr int kNameSize = 32;
constexpr int kLineSize = 1024;
constexpr int kPathSize = 128;
// How long a unit (the hello, one message) may take to arrive whole.
constexpr int kWholeMs = 1000;

}  // namespace

class logClient {
 public:
  explicit logClient(streamIOFileUNUXDOMSock* s) : stream(s) {}
  ~logClient() { delete stream; }
  logClient(const logClient&) = delete;
  logClient& operator=(const logClient&) = delete;

  int fd() const { return stream->getFD(); }
  // Reads the hello; false when it did not come whole in time.
  bool readHello();
  // Runs one message; false when the client is to be removed.
  bool process();

  // Bytes received and not yet run: a pass reads what the socket holds at
  // once, so a busy client costs one read for many messages.
  bool buffered() const { return in.size() > at; }

  streamIOFileUNUXDOMSock* stream;
  char name[kNameSize] = {};

 private:
  long long deadline = 0;
  std::string in;
  size_t at = 0;  // the first byte not yet taken

  // Receives what the socket holds; false at the end of the stream or on an
  // error, true (also with nothing new) otherwise.
  bool receive();
  // Makes n bytes available before the deadline (or the end of the stream).
  bool fill(size_t n);
  bool read(void* buffer, int n) {
    if (!fill(static_cast<size_t>(n))) return false;
    std::memcpy(buffer, in.data() + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return true;
  }
  bool skip(int n) {
    if (!fill(static_cast<size_t>(n))) return false;
    at += static_cast<size_t>(n);
    return true;
  }
  bool logMessage(int length);
  bool logFile(int length);
  bool processServicesConfig(int length);
  bool processNetworkUp(int length);
  void reloadGlobal();
  bool incomplete(const char* what);
};

namespace {

streamUNUXDOMSock_listener s_listener;
nospacesvect<logClient, kMaxClients> s_clients;

}  // namespace

bool logClient::incomplete(const char* what) {
  amessage("catctl: %s of client \"%s\" did not arrive whole; client dropped.", what, name);
  return false;
}

bool logClient::receive() {
  if (at > 0 && at == in.size()) {
    in.clear();
    at = 0;
  } else if (at >= 65536) {
    in.erase(0, at);
    at = 0;
  }
  char block[65536];
  for (;;) {
    const ssize_t got = recv(fd(), block, sizeof block, MSG_DONTWAIT);
    if (got > 0) {
      in.append(block, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

bool logClient::fill(size_t n) {
  while (in.size() - at < n) {
    const long long left = deadline - monotonicMs();
    if (left <= 0) return false;
    pollfd f{fd(), POLLIN, 0};
    const int ready = poll(&f, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const size_t had = in.size();
    if (!receive() || (in.size() == had && !(f.revents & POLLIN))) return false;
  }
  return true;
}

bool logClient::readHello() {
  deadline = monotonicMs() + kWholeMs;
  unsigned length = 0;
  if (!read(&length, 4)) return incomplete("hello");
  if (length == 0) return true;
  if (length < kNameSize) {
    if (!read(name, static_cast<int>(length))) {
      std::memset(name, 0, sizeof name);
      return incomplete("hello");
    }
    name[kNameSize - 1] = 0;
    return true;
  }
  INTERNAL_ERROR_IN("logClient");
  if (length > CATCTL_MAX_BODY || !skip(static_cast<int>(length))) return incomplete("hello");
  return true;
}

bool logClient::process() {
  if (!buffered()) {
    const size_t had = in.size() - at;
    if (!receive()) return false;                // end of stream: removed silently
    if (in.size() - at == had) return true;     // select's word was stale
  }
  unsigned char type = static_cast<unsigned char>(in[at++]);

  deadline = monotonicMs() + kWholeMs;
  unsigned short length = 0;
  if (!read(&length, 2)) return incomplete("a message");

  switch (type) {
    case CATCTL_LOG:
      return logMessage(length);
    case CATCTL_LOG_FILE:
      return logFile(length);
    case CATCTL_POWER_OFF:
    case CATCTL_REBOOT:
      if (!skip(length)) return incomplete("a message");
      if (type == CATCTL_POWER_OFF)
        powerOff();
      else
        rebootTerminal();
      return true;
    case CATCTL_SERVICES:
      return processServicesConfig(length);
    case CATCTL_NETWORK_UP:
      return processNetworkUp(length);
    case CATCTL_RELOAD_GLOBAL:
      if (!skip(length)) return incomplete("a message");
      reloadGlobal();
      return true;
    default:
      dmessage("ERROR", VK_SOURCE, "process", __LINE__, "message %d, len %d", type, length);
      return skip(length) || incomplete("a message");
  }
}

bool logClient::logMessage(int length) {
  char line[kLineSize];
  const int prefix = std::snprintf(line, sizeof line, "[%s] ", name);
  if (length >= kLineSize - prefix) {
    INTERNAL_ERROR_IN("logMessage");
    return skip(length) || incomplete("a log line");
  }
  if (!read(line + prefix, length)) return incomplete("a log line");
  line[prefix + length] = 0;
  ::logMessage(line);
  return true;
}

bool logClient::logFile(int length) {
  char path[kPathSize] = {};
  if (length <= kPathSize - 1) {
    if (!read(path, length)) return incomplete("a log file path");
    path[kPathSize - 1] = 0;
    ::logFile(path);
  } else {
    INTERNAL_ERROR_IN("logFile");
    if (!skip(length)) return incomplete("a log file path");
  }
  // The client's catctlWait waits for this byte, refused path or not.
  const unsigned char done = 1;
  return stream->out.bin(&done, 1);
}

bool logClient::processServicesConfig(int length) {
  unsigned char body[SERVICES_CONFIG_SIZE];
  if (length != SERVICES_CONFIG_SIZE) {
    amessage("catctl: services message of %d bytes ignored.", length);
    return skip(length) || incomplete("a services message");
  }
  if (!read(body, length)) return incomplete("a services message");
  // A repeated message only changes the filters: the listeners opened by
  // the first one stay as they are, but for HTTP, which "off" closes.
  g_services.fromBytes(body, length);
  if (g_services.scanner) saned_init();
  if (g_services.managed != SERVICE_OFF) rshd_init();
  httpd_setControl(g_services.httpd);
  return true;
}

bool logClient::processNetworkUp(int length) {
  if (length != NETWORK_UP_SIZE) {
    amessage("catctl: network-up message of %d bytes ignored.", length);
    return skip(length) || incomplete("a network-up message");
  }
  unsigned char body[NETWORK_UP_SIZE];
  if (!read(body, length)) return incomplete("a network-up message");
  readNetworkUp(body, length);
  if (g_arpFD < 0) g_arpFD = initARPMain();
  vkcu_activate(0);
  if (g_dhcp_rw.valid) dhcp_init();
  return true;
}

void logClient::reloadGlobal() {
  streamInFile global;
  if (!global.open("/tmp/global") || !g_dhcp_rw.read(global) || !g_boot_rw.read(global) || !g_hw_rw.read(global))
    fatalInternalError(VK_SOURCE, __LINE__, "process");
  global.close();
}

void catctl_init() {
  // A socket file left from an earlier run would make the bind fail.
  struct stat st;
  if (lstat(CATCTL_SOCKET, &st) == 0 && !S_ISDIR(st.st_mode)) unlink(CATCTL_SOCKET);
  const mode_t mask = umask(0177);
  const bool opened = s_listener.open(CATCTL_SOCKET);
  umask(mask);
  if (!opened || chmod(CATCTL_SOCKET, 0600) != 0) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "SUPERVISOR INTERNAL ERROR, line %d. PLEASE, REPORT TO Velkor TECH SUPPORT.", __LINE__);
    supervisorFatal(text);
  }
  // A connection that is reset between select and accept must not block the loop.
  s_listener.setNonBlock(true);
}

void catctl_markUsedFD(fd_set& set, int& highest) {
  markFD(s_listener.getFD(), set, highest);
  for (int i = 0; i < s_clients.size(); ++i) markFD(s_clients[i]->fd(), set, highest);
}

namespace {

void acceptClient() {
  streamIOFileUNUXDOMSock* stream = s_listener.accept();
  if (!stream) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(stream->getFD(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    INTERNAL_ERROR_IN("catctl_checkUsedFD");
    delete stream;
    return;
  }
  if (peer.uid != 0) {
    amessage("catctl: connection of uid %u (pid %d) refused.", static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid));
    delete stream;
    return;
  }
  logClient* client = new logClient(stream);
  if (!client->readHello()) {
    delete client;
    return;
  }
  if (!s_clients.add(client)) {
    INTERNAL_ERROR_IN("catctl_checkUsedFD");
    delete client;
  }
}

}  // namespace

void catctl_checkUsedFD(const fd_set& set) {
  if (isMarked(s_listener.getFD(), set)) acceptClient();
  for (int i = 0; i < s_clients.size();) {
    logClient* client = s_clients[i];
    if (!isMarked(client->fd(), set) && !client->buffered()) {
      ++i;
      continue;
    }
    if (client->process()) {
      ++i;
      continue;
    }
    // The client that moves into this place is served in this pass too.
    s_clients.erase(i);
  }
}

bool catctl_buffered() {
  for (int i = 0; i < s_clients.size(); ++i)
    if (s_clients[i]->buffered()) return true;
  return false;
}

void catctl_close() {
  s_clients.clear();
  s_listener.close();
}
