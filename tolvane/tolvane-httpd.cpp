// The status and control pages on TCP 80.
#include "tolvane-httpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catctlRecords.h"
#include "error.h"
#include "fill_pciids.h"
#include "misc.h"
#include "misc2.h"
#include "pcidevice.h"
#include "process.h"
#include "tolvane.h"
#include "unicode.h"
#include "usbvk.h"

// Serves status pages and three control buttons over HTTP from a select loop, with a fixed table
// of non-blocking connections. The loop calls httpd_markUsedFD and httpd_markTimeout before it
// waits and httpd_checkUsedFD afterwards. A connection gathers its request in receive, serve picks
// the page, and answer and flush send it until dropConnection frees the slot. File and command
// pages are read piece by piece as the socket drains; the other pages are built whole in memory.
// The listener, the control filter and the connection table are shared through s.
httpdTiming g_httpdTiming;

namespace {

// Also the limit for a DMI value: _writeDMI_line treats a read that fills the whole buffer as an
// error.
constexpr int kPiece = 1024;             // a file is read and converted in pieces of this
constexpr size_t kQueueLow = 64 * 1024;  // a file page reads on while less than this waits to go
// The most entries an id page lists; the enumeration stops once the list is that long.
constexpr int kIdsPci = 20, kIdsUsb = 10;

// One connection: first waiting for its request, then being answered.
struct connection {
  // A negative fd marks a free slot, and the other fields then mean nothing until acceptConnection
  // and startFilePage set them again.
  int fd = -1;
  unsigned peer = 0;
  long long deadline = 0;  // the request by then; when answering, the next progress
  bool answering = false;
  // One byte more than is ever received, so that serve can put a zero behind a full request.
  char request[HTTPD_REQUEST_MAX + 1];
  int received = 0;
  std::string out;  // the answer, sent from `sent` on
  size_t sent = 0;
  // Owned by the connection: closed at the end of the file, on a send error or in dropConnection.
  int file = -1;    // a file page's file, read on as the answer drains
  bool wide = false;
  int carry = -1;   // an odd byte of 16-bit text between pieces
  std::string tail; // what follows the file's text
};

// The filter is read when a request is served, not when the connection is accepted, so a change
// also applies to connections that are still waiting.
struct state {
  int listener = -1;
  unsigned filter = SERVICE_OFF;  // none before the services message: pages open, buttons refused
  bool closedByFilter = false;    // "off" from the services message: no listener wanted
  connection connections[HTTPD_CONNECTIONS];
} s;

// Each name is both the file read under /sys/class/dmi/id and the label shown in the table.
constexpr const char* kDmiNames[] = {
    "bios_vendor",    "bios_version",    "bios_date",       "sys_vendor",     "product_name",   "product_version",
    "product_serial", "product_uuid",    "board_vendor",    "board_name",     "board_version",  "board_serial",
    "board_asset_tag", "chassis_vendor", "chassis_type",    "chassis_version", "chassis_serial", "chassis_asset_tag"};

// The line comes from the caller, because __LINE__ used in here would name this line each time.
void report(const char* function, int line) { internalErrorAt(VK_SOURCE, function, line); }

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats through a fixed buffer, so one call adds at most 2047 bytes. vsnprintf returns the
// length the text would have had: for 3000 the min cuts it to the 2047 bytes really in the buffer.
// Nothing is escaped here; text from files or devices goes through htmlEscape instead.
void appendf(std::string& out, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

// ---- the page frame --------------------------------------------------------------------

void _writeHeader(std::string& out, int code, const char* reason, const char* title) {
  // No Content-Length is sent, since a file page's length is not known when its header goes out.
  // The closing of the connection marks the end of the page.
  appendf(out, "HTTP/1.1 %d %s\r\n", code, reason);
  out += "Server: " HTTPD_PRODUCT "\r\n";
  appendf(out, "Content-Type: %s\r\n", "text/html; charset=UTF-8");
  out += "Connection: close\r\n\r\n";
  out += "<html>\n<head>\n";
  appendf(out, "<title>%s</title>\n", title);
  out += "<style type=\"text/css\">\n"
         "SPAN.source {color: #7f7f7f; font: small;}\n"
         "SPAN.error  {color: #ff0000; font-weight: bold;}\n"
         "</style>\n"
         "</head>\n"
         "<body bgcolor=\"#ffffff\">\n";
  appendf(out, "<h1>%s</h1>\n", title);
}

// Returned as a string rather than appended, because a file page keeps it in its tail until the
// file has been read.
std::string _writeFooter(bool home) {
  std::string out = "<hr>\n";
  if (home) out += "<a href=\"/\">Home</a>&nbsp;&nbsp;&nbsp;";
  out += "Velkor diskless client.\n</body>\n</html>\n";
  return out;
}

void _writeOKPage(std::string& out, const char* text) {
  _writeHeader(out, 200, "OK", HTTPD_PRODUCT);
  appendf(out, "<p>%s</p>\n", text);
  out += _writeFooter(true);
}

// The text goes out as it stands, without a paragraph or escaping around it.
void _writeErrorPage(std::string& out, int code, const char* reason, const char* text) {
  char title[64];
  std::snprintf(title, sizeof title, "%d %s", code, reason);
  _writeHeader(out, code, reason, title);
  out += "<p>" HTTPD_PRODUCT "</p>\n";
  out += text;
  out += "\n";
  out += _writeFooter(true);
}

void indexPage(std::string& out) {
  _writeHeader(out, 200, "OK", HTTPD_PRODUCT);
  struct link {
    const char* target;
    const char* label;
    const char* onlyWith;  // shown only when this file exists
  };
  // The targets are relative and must match the prefixes in serve. /mount is served too but has no
  // link here.
  static const link links[] = {{"config", "Compiled Config file", nullptr},
                               {"log", "Log", nullptr},
                               {"dmi", "DMI", nullptr},
                               {"cpuinfo", "CPU", nullptr},
                               {"loadavg", "CPU load average", nullptr},
                               {"meminfo", "Memory", nullptr},
                               {"ifconfig", "ifconfig", nullptr},
                               {"iwconfig", "iwconfig", "/sbin/iwconfig"},
                               {"route", "route", nullptr},
                               {"dns", "DNS", "/etc/resolv.conf"},
                               {"pciids", "PCIIDs", nullptr},
                               {"usbids", "USBIDs", nullptr}};
  for (const link& l : links) {
    // Hides the link only; serve still answers a request for that page.
    if (l.onlyWith && access(l.onlyWith, F_OK) != 0) continue;
    appendf(out, "<p><a href=\"%s\">%s</a></p>\n", l.target, l.label);
  }
  out += "<table>\n<tr>\n";
  // Each button is a form of its own whose action is a path known to serve. A browser may put a
  // "?" behind that path, which the comparison by prefix in serve lets through.
  static const char* const buttons[][2] = {
      {"shutdown", "    Shut down    "}, {"reboot", "    Reboot    "}, {"update", "    Update    "}};
  for (const auto& b : buttons)
    appendf(out,
            "<td><form name=\"web\" method=\"get\" action=\"%s\"><input type=\"submit\" value=\"%s\"></form></td>\n",
            b[0], b[1]);
  out += "</tr>\n</table>\n";
  out += _writeFooter(false);
}

// ---- file pages -----------------------------------------------------------------

// Starts a file page of an open file: the text follows as the answer drains.
void startFilePage(connection& c, int fd, bool wide) {
  // The status 200 is queued before any of the file is read, so a later read error can only
  // shorten the text.
  _writeHeader(c.out, 200, "OK", HTTPD_PRODUCT);
  c.out += "<code>\n";
  c.file = fd;
  c.wide = wide;
  // Cleared for each file, or an odd byte left by an earlier page in this slot would shift all the
  // 16-bit units of this one.
  c.carry = -1;
  c.tail = "</code>\n" + _writeFooter(true);
}

void _writeFile(connection& c, const char* path, bool wide) {
  // Only a regular file is a page (the kernel's /proc files are regular
  // too): a FIFO or device planted under a name would never end.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  // The check is made on the open descriptor, not on the path, so it holds for the very file that
  // will be read.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    amessage("HTTP: file %s not found.", path);
    _writeErrorPage(c.out, 404, "Not Found", "File not found.");
    return;
  }
  startFilePage(c, fd, wide);
}

// Reads the next piece of a file page; at the end (or a read error, which
// ends the text) the page's tail follows.
void _writeFile2fd(connection& c) {
  // Adds at most one piece per call; flush calls it again while the queue is low and the file is
  // still open.
  char piece[kPiece];
  const ssize_t got = read(c.file, piece, sizeof piece);
  if (got > 0) {
    pageText(c.out, piece, static_cast<size_t>(got), c.wide, &c.carry);
    return;
  }
  if (got < 0) {
    // Nothing was added and the file stays open, so the loop in flush simply tries again.
    if (errno == EINTR) return;
    report("_writeFile2fd", __LINE__);
  }
  close(c.file);
  // A negative file tells flush that the queue now holds all that is left of the answer.
  c.file = -1;
  c.out += c.tail;
  c.tail.clear();
}

// The command's output, in a temporary file of the supervisor's own: a name
// nobody can foresee, created here and removed before the page is sent.
void _writeCommand(connection& c, const char* command) {
  // mkostemp overwrites the X characters with the name it chose, so this must be a writable array.
  char path[] = "/tmp/tolvane-wrt-ntk.XXXXXX";
  const int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) {
    report("_writeCommand", __LINE__);
    _writeErrorPage(c.out, 404, "Not Found", "File not found.");
    return;
  }
  systmIntVsLog(command, path);
  // The command is given the path, so the name may go only after it has run. The open descriptor
  // keeps the contents until the page is sent and the file closed.
  unlink(path);
  lseek(fd, 0, SEEK_SET);
  startFilePage(c, fd, false);
}

// ---- DMI and device ids --------------------------------------------------------

void _writeDMI_line(std::string& out, const char* name) {
  appendf(out, "<tr><td>%s:</td><td>&nbsp;", name);
  char path[128];
  std::snprintf(path, sizeof path, "/sys/class/dmi/id/%s", name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  // Many machines lack some of these files; the row is then still closed properly and its cell
  // stays blank.
  if (fd < 0) {
    amessage("File %s not found.", path);
  } else {
    char text[kPiece];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got < 0 || got >= static_cast<ssize_t>(sizeof text)) {
      report("_writeDMI_line", __LINE__);
    } else {
      // Only the first line is shown: "ABC\n" gives a length of 3, and a text without a line end
      // is taken whole.
      const char* end = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(got)));
      out += htmlEscape(text, end ? static_cast<size_t>(end - text) : static_cast<size_t>(got));
    }
  }
  out += "</td></tr>\n";
}

void dmiPage(std::string& out) {
  _writeHeader(out, 200, "OK", HTTPD_PRODUCT);
  out += "<table>\n";
  for (const char* name : kDmiNames) _writeDMI_line(out, name);
  out += "</table>\n";
  out += _writeFooter(true);
}

void _writeIDsText(std::string& out, const fillIdList& list) {
  _writeHeader(out, 200, "OK", HTTPD_PRODUCT);
  if (list.size() == 0) out += "<p>No devices found.</p>\n";
  for (int i = 0; i < list.size(); ++i) {
    const stroka_base<char> text = list.items[i].id_text();
    out += "<p>";
    out += htmlEscape(text.text ? text.text : "", static_cast<size_t>(text.length));
    out += "</p>\n";
  }
  out += _writeFooter(true);
}

void pciIdsPage(std::string& out) {
  fillIdList list;
  pciEnum devices;
  // The size is tested before seek, so no further device is fetched once the list is full.
  while (list.size() < kIdsPci && devices.seek())
    list.addOnce(_fill_id_type(devices.dev.classCode, devices.dev.subclass, devices.dev.vendor, devices.dev.device));
  fill_ids(list, true);
  _writeIDsText(out, list);
}

void usbIdsPage(std::string& out) {
  fillIdList list;
  usbEnum devices;
  // USB devices are entered with zero for class and subclass; only vendor and product tell them
  // apart here.
  while (list.size() < kIdsUsb && devices.seek())
    list.addOnce(_fill_id_type(0, 0, devices.dev.idVendor, devices.dev.idProduct));
  fill_ids(list, false);
  _writeIDsText(out, list);
}

// ---- connections ------------------------------------------------------------------

void dropConnection(connection& c) {
  if (c.fd >= 0) {
    // What the peer still sends is read away first: closing over unread
    // bytes would reset the connection and could cut the page it gets.
    char rest[512];
    // MSG_DONTWAIT ends the loop as soon as the socket holds nothing, so a silent peer cannot hold
    // up the supervisor.
    while (recv(c.fd, rest, sizeof rest, MSG_DONTWAIT) > 0) {
    }
    shutdown(c.fd, SHUT_WR);
    close(c.fd);
  }
  if (c.file >= 0) close(c.file);
  c.fd = -1;
  c.file = -1;
  c.answering = false;
  c.received = 0;
  c.out.clear();
  // clear alone would keep the memory of a large page in the idle slot.
  c.out.shrink_to_fit();
  c.tail.clear();
  c.sent = 0;
}

// Sends what the socket takes; true when the answer is out whole.
bool flush(connection& c) {
  // Alternates between refilling the queue from the file and sending, until the socket is full or
  // the answer is out. False means that the connection must wait until it is writable; true tells
  // the caller to drop it.
  for (;;) {
    while (c.file >= 0 && c.out.size() - c.sent < kQueueLow) _writeFile2fd(c);
    // With a file still open the refill has left at least kQueueLow bytes, so the queue is empty
    // only when the file is finished.
    if (c.sent == c.out.size()) return c.file < 0;
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return false;
      report("httpd_checkUsedFD", __LINE__);
      c.out.clear();  // the peer is gone: nothing more goes out
      c.sent = 0;
      if (c.file >= 0) close(c.file);
      c.file = -1;
      // True although the answer is cut short, because the caller's next step, dropping the
      // connection, is right here as well.
      return true;
    }
    c.sent += static_cast<size_t>(n);
    // Each successful send renews the deadline, so a slow peer that keeps taking data is not
    // dropped, however long the page is.
    c.deadline = monotonicMs() + g_httpdTiming.stalledMs;
    // Sent bytes are cut off only past 64 KiB. Doing it after each send would move the rest of the
    // queue every time, and never doing it would keep a whole file in memory.
    if (c.sent > kQueueLow) {
      c.out.erase(0, c.sent);
      c.sent = 0;
    }
  }
}

// Expects the page to be in c.out already. A short page often goes out at once, so the slot may be
// free again on return and the caller must not use the connection further.
void answer(connection& c) {
  c.answering = true;
  c.deadline = monotonicMs() + g_httpdTiming.stalledMs;
  if (flush(c)) dropConnection(c);
}

// With the filter off the pages are open to any peer, while _control asks filterAllows itself.
// With another filter the pages and the buttons are limited alike.
bool peerMaySee(const connection& c) { return s.filter == SERVICE_OFF || filterAllows(s.filter, c.peer); }

void refuse(connection& c) {
  amessage("HTTP: Warning. Access from ip %s (filter %s).", ipText(c.peer).text, ipText(s.filter).text);
  _writeErrorPage(c.out, 403, "Access denied", "Access denied.");
  answer(c);
}

// The buttons: the page goes out and the connection is closed before the
// terminal goes down.
void _control(connection& c, int action) {
  if (!filterAllows(s.filter, c.peer)) {
    refuse(c);
    return;
  }
  // An update only leaves a mark and goes on serving, so it is answered like a normal page;
  // shutdown and reboot have to send theirs before they act.
  if (action == 3) {
    // Confirmed only once the mark is there.
    if (writeUpdateMarker()) {
      _writeOKPage(c.out, "OK. Going to reboot when possible.");
    } else {
      report("_control", __LINE__);
      _writeErrorPage(c.out, 500, "Internal Server Error", "Cannot mark for update.");
    }
    answer(c);
    return;
  }
  _writeOKPage(c.out, action == 1 ? "OK. Going to shutdown." : "OK. Going to reboot.");
  c.answering = true;
  // One attempt only, with the result ignored: a peer that does not read must not delay the
  // shutdown.
  flush(c);
  dropConnection(c);
  if (action == 1)
    powerOff();
  else
    rebootTerminal();
}

// The values are indexes into prefixes in serve, so both lists must keep the same order and be
// extended together.
enum page { P_CONFIG, P_LOG, P_DMI, P_CPU, P_LOAD, P_MEM, P_IFCONFIG, P_IWCONFIG, P_ROUTE, P_DNS, P_PCI, P_USB,
            P_SHUTDOWN, P_REBOOT, P_UPDATE, P_MOUNT };

// Takes one request to its page. Afterwards the connection is either answering or dropped, so
// receive does not run on it again for the same request.
void serve(connection& c) {
  c.request[c.received] = 0;
  if (!peerMaySee(c)) {
    refuse(c);
    return;
  }
  char path[HTTPD_PATH_MAX + 1];
  // A negative result means that the request is not a GET; zero means an empty path, which gets
  // the index page.
  const int n = httpRequestPath(c.request, c.received, path);
  if (n < 0) {
    _writeErrorPage(c.out, 418, "I'm a teapot", "Method is not implemented.");
    dmessage("ERROR", VK_SOURCE, "httpd_checkUsedFD", __LINE__, "Bad request from %s, %d bytes:", ipText(c.peer).text,
             c.received);
    dmessage("ERROR", VK_SOURCE, "httpd_checkUsedFD", __LINE__, "%d bytes of binary:", c.received);
    hexDump(c.request, c.received);
    answer(c);
    return;
  }
  if (n == 0 || std::strcmp(path, "/") == 0) {
    indexPage(c.out);
    answer(c);
    return;
  }
  static const char* const prefixes[] = {"/config", "/log",     "/dmi",    "/cpuinfo", "/loadavg", "/meminfo",
                                         "/ifconfig", "/iwconfig", "/route", "/dns",   "/pciids",  "/usbids",
                                         "/shutdown", "/reboot", "/update", "/mount"};
  int found = -1;
  // The first matching prefix wins, so a new entry that begins like an older one must stand before
  // it.
  for (int i = 0; i < static_cast<int>(sizeof prefixes / sizeof *prefixes) && found < 0; ++i)
    if (beginCASEcmp(path, prefixes[i])) found = i;
  switch (found) {
    case P_CONFIG: _writeFile(c, "/etc/config.compiled", true); break;
    case P_LOG:
      // Without a log file this is a normal page with an explanation, not a 404.
      if (access("/tmp/all.log", F_OK) == 0)
        _writeFile(c, "/tmp/all.log", false);
      else
        _writeOKPage(c.out, "All log messages where sent to vkc.exe.");
      break;
    case P_DMI: dmiPage(c.out); break;
    case P_CPU: _writeFile(c, "/proc/cpuinfo", false); break;
    case P_LOAD: _writeFile(c, "/proc/loadavg", false); break;
    case P_MEM: _writeFile(c, "/proc/meminfo", false); break;
    case P_IFCONFIG: _writeCommand(c, "/sbin/ifconfig"); break;
    case P_IWCONFIG: _writeCommand(c, "/sbin/iwconfig"); break;
    case P_ROUTE: _writeCommand(c, "/sbin/route -n"); break;
    case P_DNS: _writeFile(c, "/etc/resolv.conf", false); break;
    case P_PCI: pciIdsPage(c.out); break;
    case P_USB: usbIdsPage(c.out); break;
    // Returns instead of breaking, because _control has already answered and may have dropped the
    // connection; the answer below would then work on a free slot.
    case P_SHUTDOWN: _control(c, 1); return;
    case P_REBOOT: _control(c, 2); return;
    case P_UPDATE: _control(c, 3); return;
    case P_MOUNT: _writeFile(c, "/proc/mounts", false); break;
    default: _writeErrorPage(c.out, 404, "Not Found", "File not found.");
  }
  answer(c);
}


void receive(connection& c) {
  // There is always room for at least one byte: a full buffer counts as a whole request, so it has
  // been served before another read. A length of zero would make recv return 0, which looks like
  // the end of the stream.
  const ssize_t got = recv(c.fd, c.request + c.received, static_cast<size_t>(HTTPD_REQUEST_MAX - c.received), 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    // A peer that closes its sending side after part of a request still gets an answer to what
    // came; only one that sent nothing is dropped.
    if (c.received == 0) {
      report("httpd_checkUsedFD", __LINE__);
      dropConnection(c);
    } else {
      serve(c);
    }
    return;
  }
  c.received += static_cast<int>(got);
  if (httpRequestWhole(c.request, c.received)) serve(c);
}

void acceptConnection() {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // The flag makes the new socket non-blocking from the start, and receive relies on that since
  // its recv passes no flag.
  const int fd = accept4(s.listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // Gone before the accept, or out of descriptors for now: the listener stays.
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
      report("accept", __LINE__);
      report("httpd_checkUsedFD", __LINE__);
    }
    return;
  }
  connection* slot = nullptr;
  connection* oldestWaiting = nullptr;
  for (connection& c : s.connections) {
    if (c.fd < 0) {
      slot = &c;
      break;
    }
    // Connections being answered are never displaced. All waiting ones got the same time span when
    // accepted, so the earliest deadline belongs to the one waiting longest.
    if (!c.answering && (!oldestWaiting || c.deadline < oldestWaiting->deadline)) oldestWaiting = &c;
  }
  if (!slot && oldestWaiting) {
    // A browser keeps idle connections it may never use; the one waiting
    // longest gives way.
    dropConnection(*oldestWaiting);
    slot = oldestWaiting;
  }
  // All slots are busy answering, so the new peer is closed without a page.
  if (!slot) {
    close(fd);
    return;
  }
  slot->fd = fd;
  // Stays in network byte order, the form in which it is handed to filterAllows and ipText.
  slot->peer = a.sin_addr.s_addr;
  slot->deadline = monotonicMs() + g_httpdTiming.requestMs;
  slot->answering = false;
  slot->received = 0;
}

void closeAll() {
  for (connection& c : s.connections) dropConnection(c);
}

}  // namespace

// Returns the length of the path, or -1 if the request does not begin with "get " in any case.
// "GET /log HTTP/1.1" is copied from index 4 up to the blank at index 8, which gives "/log" and 4.
// A path longer than HTTPD_PATH_MAX is cut there, with room left for the zero.
int httpRequestPath(const char* request, int received, char (&path)[HTTPD_PATH_MAX + 1]) {
  path[0] = 0;
  if (!request || received < 4 || !beginCASEcmp(request, "get ")) return -1;
  // Up to the first blank (or line end), never past what arrived.
  int n = 0;
  for (int i = 4; i < received && n < HTTPD_PATH_MAX; ++i) {
    const char ch = request[i];
    if (ch == ' ' || ch == '\r' || ch == '\n' || ch == 0) break;
    path[n++] = ch;
  }
  path[n] = 0;
  return n;
}

// Looks for an empty line, either "\n\n" or "\n\r\n". It scans from the start each time, because
// the line end may be split over two reads. A full buffer counts as whole, since nothing more
// could be stored.
bool httpRequestWhole(const char* request, int received) {
  if (received >= HTTPD_REQUEST_MAX) return true;
  for (int i = 1; i < received; ++i)
    if (request[i] == '\n' && (request[i - 1] == '\n' || (i >= 2 && request[i - 1] == '\r' && request[i - 2] == '\n')))
      return true;
  return false;
}

// Covers both kinds of quote, so the result also fits inside an attribute value.
std::string htmlEscape(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(text[i]);
    }
  }
  return out;
}

// Converts one piece of a file to HTML. Plain text keeps its bytes apart from line ends and the
// escaped characters; wide text is read as 16-bit units, low byte first, and turned into UTF-8.
// The carry is -1 when no byte is left over from the previous piece.
void pageText(std::string& out, const char* piece, size_t length, bool wide, int* carry) {
  auto put = [&out](unsigned short unit) {
    if (unit == '\n') {
      out += "<br />\n";
    } else if (unit < 0x80) {
      const char ch = static_cast<char>(unit);
      out += htmlEscape(&ch, 1);
    } else {
      // Three bytes are enough for any single 16-bit unit in UTF-8.
      char utf8[3];
      out.append(utf8, static_cast<size_t>(putUTF8Char(utf8, unit)));
    }
  };
  if (!wide) {
    // Copies runs of ordinary bytes whole: "a<b" goes out as "a", "&lt;" and "b". Bytes from 0x80
    // up stay in the runs and must not go through put, which would encode each one again.
    size_t from = 0;
    for (size_t i = 0; i < length; ++i) {
      const char ch = piece[i];
      if (ch != '\n' && ch != '&' && ch != '<' && ch != '>' && ch != '"' && ch != '\'') continue;
      out.append(piece + from, i - from);
      put(static_cast<unsigned char>(ch));
      from = i + 1;
    }
    out.append(piece + from, length - from);
    return;
  }
  size_t i = 0;
  if (*carry >= 0 && length > 0) {
    // The carried byte is the low half: a carry of 0x41 and a first byte of 0x00 give 0x0041, "A".
    // The pairs then start at index 1.
    put(static_cast<unsigned short>(*carry | (static_cast<unsigned char>(piece[0]) << 8)));
    *carry = -1;
    i = 1;
  }
  for (; i + 1 < length; i += 2)
    put(static_cast<unsigned short>(static_cast<unsigned char>(piece[i]) | (static_cast<unsigned char>(piece[i + 1]) << 8)));
  // With an odd number of bytes left, the last one waits for the next piece. If the file ends
  // there, it is not shown.
  if (i < length) *carry = static_cast<unsigned char>(piece[i]);
}

// Can be called again and again: it does nothing while the listener is open, and after a failure
// httpd_listenerMissing stays true so that the caller can try later.
void httpd_init() {
  static int failedWith = 0;
  if (s.listener >= 0) return;
  const int fd = openServiceListener(HTTPD_PORT);
  if (fd < 0) {
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    if (listenFailureIsNews(failedWith, error))
      dmessage("ERROR", VK_SOURCE, "httpd_init", __LINE__, "HTTPd listener failed (errno %d) on port %d: %s; trying again.",
               error, HTTPD_PORT, std::strerror(error));
    return;
  }
  failedWith = 0;
  amessage("HTTPd listener active.");
  s.listener = fd;
}

// Tells a listener that failed to open from one that was closed on purpose; only the first should
// be tried again.
bool httpd_listenerMissing() { return s.listener < 0 && !s.closedByFilter; }

void httpd_setControl(unsigned filter) {
  s.filter = filter;
  s.closedByFilter = filter == SERVICE_OFF;
  if (filter == SERVICE_OFF) {
    amessage("Nobody can control terminal by http.");
    if (s.listener >= 0) {
      // Drops the open connections too, even those in the middle of an answer.
      httpd_close();
      amessage("HTTPd listener closed.");
    }
    return;
  }
  if (filter == SERVICE_ANY)
    amessage("Everyone can control terminal by http.");
  else
    amessage("Only %s can control terminal by http.", ipText(filter).text);
  // Opens the listener if an earlier "off" closed it or an earlier try failed; otherwise it
  // changes nothing.
  httpd_init();
}

bool httpd_active() { return s.listener >= 0; }

// A connection is in one set only. While it is being answered its input is not watched, or unread
// bytes would wake the loop again and again.
void httpd_markUsedFD(fd_set& readable, fd_set& writable, int& highest) {
  markFD(s.listener, readable, highest);
  for (connection& c : s.connections) {
    if (c.fd < 0) continue;
    if (c.answering)
      markFD(c.fd, writable, highest);
    else
      markFD(c.fd, readable, highest);
  }
}

// Shortens the loop's wait to the nearest deadline and leaves it alone if it is already as short.
// A null wait means no limit so far. As wait may then point to storage, storage must live until
// select has returned.
void httpd_markTimeout(timeval& storage, timeval*& wait) {
  long long next = -1;
  for (const connection& c : s.connections)
    if (c.fd >= 0 && (next < 0 || c.deadline < next)) next = c.deadline;
  if (next < 0) return;
  long long left = next - monotonicMs();
  if (left < 0) left = 0;
  if (wait && static_cast<long long>(wait->tv_sec) * 1000 + wait->tv_usec / 1000 <= left) return;
  // 2500 ms left become 2 s and 500000 us; a deadline already past gives zero, so select returns
  // at once.
  storage.tv_sec = static_cast<time_t>(left / 1000);
  storage.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
  wait = &storage;
}

void httpd_checkUsedFD(const fd_set& readable, const fd_set& writable) {
  // Readiness is handled before deadlines, so data that arrived in time counts even if the loop
  // comes round late.
  for (connection& c : s.connections) {
    if (c.fd < 0) continue;
    if (c.answering) {
      if (isMarked(c.fd, writable) && flush(c)) dropConnection(c);
    } else if (isMarked(c.fd, readable)) {
      receive(c);
    }
  }
  const long long now = monotonicMs();
  for (connection& c : s.connections) {
    if (c.fd < 0 || c.deadline > now) continue;
    // Here the deadline has passed without any progress in sending, as flush would have renewed
    // it.
    if (c.answering) {
      report("httpd_checkUsedFD", __LINE__);
      dropConnection(c);
    } else if (c.received > 0) {
      serve(c);  // what came is the request
    } else {
      report("httpd_checkUsedFD", __LINE__);
      dropConnection(c);
    }
  }
  // Accepting comes last: a new socket may get the number of one closed above, whose mark is still
  // in the sets, and would be taken for ready.
  if (isMarked(s.listener, readable)) acceptConnection();
}

void httpd_close() {
  closeAll();
  if (s.listener >= 0) close(s.listener);
  // Back to the state before httpd_init, so the listener can be opened again later.
  s.listener = -1;
}
