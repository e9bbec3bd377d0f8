/*
 * Plays a scripted peer on real sockets, for tests to talk to. The first functions build and parse
 * the byte records; the class binds the configured ports, inside a named network namespace if one
 * is given, and serves them from one polling thread plus one thread per accepted connection. Those
 * threads put what they see into a shared, locked event list, which a test reads or waits on. One
 * pipe wakes all of the threads at stop, and descriptors they share are closed only after they are
 * joined.
 */
#include "scripted_terminal.h"
#include "vkc/tests/support/test_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace vkterm {

// ---- Wire records --------------------------------------------------------------------

std::string u32le(uint32_t value) {
  // Least significant byte first whatever the machine's own order: 0x0102 becomes 02 01 00 00.
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The length counts the closing NUL: "abc" gives 04 00 00 00, the three letters and 00.
std::string textField(const std::string& text) { return u32le(static_cast<uint32_t>(text.size() + 1)) + text + '\0'; }

// An empty host is a bare zero length without a NUL, unlike an empty version, which is length 1
// and a NUL. The MAC is six raw bytes with no length. The tail depends on the tag: 1 goes into
// both records and is followed by four bytes of serverId, while other positive tags go into the
// discover record only, as a single byte.
std::string identityFields(const identity& who, bool discover) {
  std::string out = textField(who.version);
  out += who.host.empty() ? u32le(0) : textField(who.host);
  out.append(reinterpret_cast<const char*>(who.mac), 6);
  if (who.bootTag == 1) {
    out.push_back(1);
    // Copied as it lies in memory, with no change of byte order, unlike the lengths made by u32le.
    out.append(reinterpret_cast<const char*>(&who.serverId), 4);
  } else if (discover && who.bootTag > 0) {
    out.push_back(static_cast<char>(who.bootTag));
  }
  return out;
}

// The record starts with a byte of value 2 and carries no total length; the datagram's own size
// bounds it.
std::string discoverRecord(const identity& who) { return std::string(1, 2) + identityFields(who, true); }

// The leading length covers the body only, not its own four bytes.
std::string helloRecord(const identity& who) {
  const std::string body = identityFields(who, false);
  return u32le(static_cast<uint32_t>(body.size())) + body;
}

std::string frameHeader(unsigned char type, uint32_t length) {
  return std::string(1, static_cast<char>(type)) + u32le(length);
}

// Five header bytes, the type and then the length, come before the payload; the length counts the
// payload alone.
std::string logFrame(unsigned char type, const std::string& bytes) {
  return frameHeader(type, static_cast<uint32_t>(bytes.size())) + bytes;
}

// The first byte is the number 0 or 1, not a digit character, and the text ends with CR, LF and
// NUL.
std::string rshReply(bool success, const std::string& text) {
  return std::string(1, success ? 0 : 1) + text + "\r\n" + '\0';
}

// The size 10 is needed because the literal holds NULs and would otherwise be cut after its first
// character: 2 bytes for "0" and 4 for each "vkc", NULs included. With the command this makes the
// four NUL-ended fields that serveCommand counts.
std::string rshRequest(const std::string& command) { return std::string("0\0vkc\0vkc\0", 10) + command + '\0'; }

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes colons or dashes, but the same one throughout. The bytes are stored while parsing, so
// after a false return the first ones may already be overwritten.
bool parseMAC(const std::string& text, unsigned char (&mac)[6]) {
  if (text.size() != 17) return false;
  const char sep = text[2];
  if (sep != ':' && sep != '-') return false;
  for (int i = 0; i < 6; ++i) {
    const int hi = hexDigit(text[3 * i]), lo = hexDigit(text[3 * i + 1]);
    // The last pair sits at 15 and 16 and has no separator after it, hence the test of i before
    // text[17] would be looked at.
    if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != sep)) return false;
    mac[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

std::string macText(const unsigned char* mac) {
  // 17 characters and the closing NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string hexText(const std::string& bytes) {
  return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// An odd length fails with bytes empty; a bad digit fails with the pairs before it kept: "0aFFx0"
// leaves two bytes.
bool parseHex(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// The address is in network byte order, as parseIP gives it and socketAddress takes it.
std::string ipText(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = address;
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "?";
}

// On failure address keeps its former value.
bool parseIP(const std::string& text, uint32_t& address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

// ---- The terminal -------------------------------------------------------------------

namespace {

// Deadlines and event times use this clock so that setting the system's time does not shift them.
long long monotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string endpoint(const sockaddr_in& a) {
  return ipText(a.sin_addr.s_addr) + ":" + std::to_string(ntohs(a.sin_port));
}

sockaddr_in socketAddress(uint32_t address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Moves only the calling thread, which stays there after the descriptor is closed. An empty name
// means staying where one is.
bool joinNamespace(const std::string& name) {
  if (name.empty()) return true;
  const int f = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return false;
  const bool joined = setns(f, CLONE_NEWNET) == 0;
  close(f);
  return joined;
}

// Runs body on a thread that joined the namespace (a namespace belongs to a
// thread, and a socket to the namespace it was made in).
template <class F>
auto inNamespace(const std::string& name, F body) -> decltype(body()) {
  if (name.empty()) return body();
  // The async policy forces a new thread, so the caller's own namespace is untouched. Waiting in
  // get keeps what body refers to alive until it is done.
  return std::async(std::launch::async,
                    [&]() -> decltype(body()) {
                      // A failed join yields a default value: false for announce, but an empty
                      // string for start, which there reads as success and has to be told apart.
                      if (!joinNamespace(name)) return decltype(body())();
                      return body();
                    })
      .get();
}

int boundSocket(int type, uint32_t address, int port, bool datagramDestinations) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Lets a listener bind again while connections of an earlier run linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (type == SOCK_DGRAM) {
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Has the kernel hand over each datagram's destination address, which receiveDatagram reads.
    if (datagramDestinations) setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  }
  const sockaddr_in a = socketAddress(address, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct scriptedTerminal::state {
  // Guards events, and is held while record copies onEvent. The descriptors need no lock: they are
  // set before the loop thread starts and closed after the threads are joined.
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<event> events;
  long long startMs = 0;
  int stopPipe[2] = {-1, -1};  // its read end becomes readable at stop
  int discovery = -1, logListener = -1, commandListener = -1;
  std::vector<std::pair<int, int>> wol;  // socket, port
  std::thread loop;
  std::vector<std::thread> connections;  // loop thread only, joined at stop
  // The number of connections accepted so far on each port, used to pick the script. Stop does not
  // reset them, so a second start goes on from there.
  size_t logCount = 0, commandCount = 0;
  bool running = false;
};

scriptedTerminal::scriptedTerminal(settings given) : m_settings(std::move(given)), m_state(new state) {}

scriptedTerminal::~scriptedTerminal() { stop(); }

// The callback is copied under the lock but called without it, so it may call events itself. It
// runs on whichever thread records, so several connections can be in it at once.
void scriptedTerminal::record(event e) {
  std::function<void(const event&)> tell;
  {
    std::lock_guard<std::mutex> hold(m_state->lock);
    e.ms = monotonicMs() - m_state->startMs;
    m_state->events.push_back(e);
    tell = onEvent;
  }
  if (tell) tell(e);
  m_state->changed.notify_all();
}

std::vector<scriptedTerminal::event> scriptedTerminal::events() const {
  std::lock_guard<std::mutex> hold(m_state->lock);
  return m_state->events;
}

std::vector<scriptedTerminal::event> scriptedTerminal::eventsOf(const std::string& kind) const {
  std::vector<event> out;
  // The copy returned by events lives until the loop ends, and the lock is not held meanwhile.
  for (const event& e : events())
    if (e.kind == kind) out.push_back(e);
  return out;
}

// Counts from the beginning of the list, not from the call: with two probes already recorded,
// waiting for a further one takes a count of 3.
bool scriptedTerminal::waitFor(const std::string& kind, size_t count, int ms) const {
  std::unique_lock<std::mutex> hold(m_state->lock);
  return m_state->changed.wait_for(hold, std::chrono::milliseconds(ms), [&] {
    size_t n = 0;
    for (const event& e : m_state->events) n += e.kind == kind;
    return n >= count;
  });
}

// Either all configured sockets are open or none: any failure leaves its text in m_error and goes
// through stop, which closes what was opened. A port of 0 leaves that service out.
bool scriptedTerminal::start() {
  if (m_state->running) return true;
  uint32_t address = 0;
  if (!parseIP(m_settings.address, address)) {
    m_error = "bad address " + m_settings.address;
    return false;
  }
  // The sockets are made on a thread in the namespace; the serving thread
  // joins it too, so the connections' threads it starts are there as well.
  m_error = inNamespace(m_settings.netns, [&]() -> std::string {
    state& s = *m_state;
    // Made before the sockets, so an open pipe also shows that this body ran at all.
    if (pipe2(s.stopPipe, O_CLOEXEC) != 0) return "no pipe";
    if (m_settings.discoveryPort &&
        (s.discovery = boundSocket(SOCK_DGRAM, address, m_settings.discoveryPort, true)) < 0)
      return "cannot bind UDP " + std::to_string(m_settings.discoveryPort) + ": " + std::strerror(errno);
    if (m_settings.logPort && (s.logListener = boundSocket(SOCK_STREAM, address, m_settings.logPort, false)) < 0)
      return "cannot listen on TCP " + std::to_string(m_settings.logPort) + ": " + std::strerror(errno);
    if (m_settings.commandPort &&
        (s.commandListener = boundSocket(SOCK_STREAM, address, m_settings.commandPort, false)) < 0)
      return "cannot listen on TCP " + std::to_string(m_settings.commandPort) + ": " + std::strerror(errno);
    for (int port : m_settings.wolPorts) {
      const int fd = boundSocket(SOCK_DGRAM, address, port, true);
      if (fd < 0) return "cannot bind UDP " + std::to_string(port) + ": " + std::strerror(errno);
      s.wol.emplace_back(fd, port);
    }
    return "";
  });
  // The error is empty both on success and when the namespace could not be joined; only in the
  // latter case was no pipe made.
  if (m_settings.netns.size() && m_state->stopPipe[0] < 0 && m_error.empty())
    m_error = "no namespace " + m_settings.netns;
  if (!m_error.empty()) {
    stop();
    return false;
  }
  m_state->startMs = monotonicMs();
  m_state->running = true;
  m_state->loop = std::thread([this] {
    joinNamespace(m_settings.netns);
    loop();
  });
  return true;
}

// May be called repeatedly, after a failed start or without one, since each step checks or empties
// what it handles.
void scriptedTerminal::stop() {
  state& s = *m_state;
  if (s.stopPipe[1] >= 0) {
    // Nobody reads this byte, so the pipe stays readable and wakes every thread that polls it, not
    // just the first.
    const char byte = 0;
    if (write(s.stopPipe[1], &byte, 1) < 0) {
      // The threads then end with their own waits.
    }
  }
  // The loop goes first because it alone adds to connections; once it has ended the list can be
  // walked without a lock.
  if (s.loop.joinable()) s.loop.join();
  for (std::thread& t : s.connections) t.join();
  s.connections.clear();
  // Only now, as the joined threads polled and used these descriptors, whose numbers could be
  // reused once closed.
  for (int* fd : {&s.discovery, &s.logListener, &s.commandListener, &s.stopPipe[0], &s.stopPipe[1]})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  for (auto& w : s.wol) close(w.first);
  s.wol.clear();
  s.running = false;
}

// Uses a socket of its own, so it works without start, and the sender's port is one the system
// picks. The event is recorded only when the whole datagram was sent.
bool scriptedTerminal::announce(const std::string& address, const std::string& bytes, int port) {
  uint32_t to = 0;
  if (!parseIP(address, to)) return false;
  const bool sent = inNamespace(m_settings.netns, [&] {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in a = socketAddress(to, port);
    const bool ok = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
                    static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
  });
  if (sent) record({"announce", "", address + ":" + std::to_string(port), port, bytes, 0});
  return sent;
}

scriptedTerminal::conversation scriptedTerminal::scriptFor(const std::vector<conversation>& scripts,
                                                           size_t index) const {
  if (scripts.empty()) return conversation{"", 5000};
  // The last script serves all later connections: with two scripts, connections 0, 1, 2, 3 get
  // scripts 0, 1, 1, 1.
  return scripts[index < scripts.size() ? index : scripts.size() - 1];
}

namespace {

struct datagramIn {
  std::string bytes;
  sockaddr_in from{};
  std::string to;
};

bool receiveDatagram(int fd, datagramIn& d) {
  // Large enough for any UDP datagram over IPv4, so none is cut.
  char buffer[65536], control[256];
  iovec io{buffer, sizeof buffer};
  msghdr m{};
  m.msg_name = &d.from;
  m.msg_namelen = sizeof d.from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
  if (n < 0) return false;
  d.bytes.assign(buffer, static_cast<size_t>(n));
  d.to.clear();
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
      d.to = ipText(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr);
  return true;
}

// Writes all of bytes unless the stop pipe wakes or the peer takes nothing
// for 5 s.
bool writeAll(int fd, int stop, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    // The 5 s start anew each round, so a slow peer that keeps taking bytes is not cut off.
    if (poll(p, 2, 5000) <= 0 || p[1].revents) return false;
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process by
    // default.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The value data may come with nothing appended, so callers compare sizes or test again; waitOver
// also stands for a stop or a failed poll.
enum class readResult { data, ended, waitOver };

// Reads what is there within ms (appended to out).
readResult readSome(int fd, int stop, std::string& out, int ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  // A negative wait would make poll block for good, so it is raised to 0.
  if (poll(p, 2, ms > 0 ? ms : 0) <= 0 || p[1].revents) return readResult::waitOver;
  char block[65536];
  const ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return readResult::data;
  // A reset connection counts as ended, like an orderly close.
  if (n <= 0) return readResult::ended;
  out.append(block, static_cast<size_t>(n));
  return readResult::data;
}

}  // namespace

void scriptedTerminal::loop() {
  state& s = *m_state;
  for (;;) {
    // The stop pipe is always entry 0, and services without a socket are left out.
    std::vector<pollfd> polled{{s.stopPipe[0], POLLIN, 0}};
    for (int fd : {s.discovery, s.logListener, s.commandListener})
      if (fd >= 0) polled.push_back({fd, POLLIN, 0});
    for (auto& w : s.wol) polled.push_back({w.first, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents) return;
    for (size_t i = 1; i < polled.size(); ++i) {
      if (!polled[i].revents) continue;
      const int fd = polled[i].fd;
      if (fd == s.logListener || fd == s.commandListener) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int connection = accept4(fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const bool log = fd == s.logListener;
        const int port = log ? m_settings.logPort : m_settings.commandPort;
        // Recorded before the thread starts, so a connection's first event is always its connect.
        record({"connect", endpoint(from), "", port, "", 0});
        if (log)
          s.connections.emplace_back(&scriptedTerminal::serveLog, this, connection, endpoint(from),
                                     scriptFor(m_settings.logLink, s.logCount++));
        else
          s.connections.emplace_back(&scriptedTerminal::serveCommand, this, connection, endpoint(from),
                                     scriptFor(m_settings.commands, s.commandCount++));
        continue;
      }
      datagramIn d;
      if (!receiveDatagram(fd, d)) continue;
      if (fd != s.discovery) {
        int port = 0;
        for (auto& w : s.wol)
          if (w.first == fd) port = w.second;
        record({"wol", endpoint(d.from), d.to, port, d.bytes, 0});
        continue;
      }
      // Exactly one byte of value 1; the same byte with anything after it is a plain datagram and
      // gets no answer.
      const bool probe = d.bytes == std::string(1, 1);
      record({probe ? "probe" : "datagram", endpoint(d.from), d.to, m_settings.discoveryPort, d.bytes, 0});
      if (!probe || !m_settings.answerProbes) continue;
      // The supervisor answers on the discovery port, whatever port the probe came from.
      const sockaddr_in to = socketAddress(d.from.sin_addr.s_addr, m_settings.discoveryPort);
      const std::string& answer = m_settings.probeAnswer;
      // Sent through the discovery socket, so that the answer also comes from the configured
      // address and port.
      if (sendto(s.discovery, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
          static_cast<ssize_t>(answer.size()))
        record({"answer", "", endpoint(to), m_settings.discoveryPort, answer, 0});
    }
  }
}

// Sends the script at once, then records what arrives until the hold is over, the peer ends or
// stop wakes it.
void scriptedTerminal::serveLog(int fd, std::string from, conversation script) {
  const int stop = m_state->stopPipe[0];
  const int port = m_settings.logPort;
  bool peerClosed = !writeAll(fd, stop, script.send);
  std::string got;
  // Fixed once, so arriving bytes do not prolong the hold: with 5000 ms and data after 1200, the
  // next wait is at most 3800.
  const long long end = monotonicMs() + script.holdMs;
  while (!peerClosed) {
    const long long left = end - monotonicMs();
    if (left <= 0) break;
    const size_t before = got.size();
    const readResult r = readSome(fd, stop, got, static_cast<int>(left));
    if (r == readResult::waitOver) break;
    if (r == readResult::ended) peerClosed = true;
    // Each read gives its own event with the new bytes only, so one message of the peer may be
    // spread over several.
    if (got.size() > before) record({"received", from, "", port, got.substr(before), 0});
  }
  if (peerClosed) {
    record({"peer-closed", from, "", port, "", 0});
  } else {
    record({"closed", from, "", port, "", 0});
  }
  // After the closing event, so that a peer which sees the connection end finds the event already
  // in the list.
  close(fd);
}

// Reads the request, records it, then sends the script. An incomplete request still gets the
// script when the wait runs out; a peer that ended before completing it gets none.
void scriptedTerminal::serveCommand(int fd, std::string from, conversation script) {
  const int stop = m_state->stopPipe[0];
  const int port = m_settings.commandPort;
  // Four NUL-ended fields; a peer that sends fewer is recorded as it is.
  std::string request;
  const long long end = monotonicMs() + m_settings.requestWaitMs;
  bool ended = false;
  // Gives the position after the fourth NUL, or npos while fields are lacking. For
  // rshRequest("ls") the NULs are at 1, 5, 9 and 12, so it gives 13.
  auto fields = [&] {
    size_t n = 0, at = 0;
    for (; n < 4 && (at = request.find('\0', at)) != std::string::npos; ++at) ++n;
    return n == 4 ? at : std::string::npos;
  };
  while (fields() == std::string::npos) {
    const long long left = end - monotonicMs();
    if (left <= 0) break;
    const readResult r = readSome(fd, stop, request, static_cast<int>(left));
    if (r == readResult::waitOver) break;
    if (r == readResult::ended) {
      ended = true;
      break;
    }
  }
  // All that came, so that bytes after the fourth field show too.
  record({"request", from, "", port, request, 0});
  if (ended) {
    record({"peer-closed", from, "", port, "", 0});
    close(fd);
    return;
  }
  if (!writeAll(fd, stop, script.send)) ended = true;
  // Read only to notice the peer's end; these bytes are not recorded.
  std::string rest;
  const long long holdEnd = monotonicMs() + script.holdMs;
  while (!ended) {
    const long long left = holdEnd - monotonicMs();
    if (left <= 0) break;
    const readResult r = readSome(fd, stop, rest, static_cast<int>(left));
    if (r == readResult::waitOver) break;
    if (r == readResult::ended) ended = true;
  }
  record({ended ? "peer-closed" : "closed", from, "", port, "", 0});
  close(fd);
}

}  // namespace vkterm
