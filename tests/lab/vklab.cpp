// vklab: the terminal lab.  One process boots a terminal as a real one
// boots, from dnsmasq's DHCP and TFTP through the real boot shell under the
// real supervisor to the session program, and plays the configurator's side
// against it: discovery, the log link, the status pages, remote commands.
//
// Everything runs in namespaces of the lab's own: a private mount namespace
// (its own /tmp and /run/netns) and network namespace, made at start, hold
// the switch and three hosts:
//   velkor-srv   10.88.0.1/24 on the switch, 10.88.1.1/24 towards velkor-out;
//                dnsmasq (DHCP, TFTP of the tree) and the configurator's peer
//   velkor-term  the terminal: MAC 00:1A:2B:3C:4D:5E, a terminal root with a
//                small init as process 1 of a PID namespace, the supervisor
//                and the boot shell on a pseudo-terminal as its console
//   velkor-out   10.88.1.2/24, routed through velkor-srv: a stranger
// so nothing of this machine changes, and all of it goes when the process
// ends, however it ends.
//
// With a Windows tree (--windows) the configurator's side is the real one:
// vkc.exe runs under Wine in velkor-srv, with a wine server, an X server
// (or the user's display, --show) and their sockets on the lab's own /tmp,
// and keeps the lab's data root (STATE/data), which dnsmasq serves by TFTP
// through a view of its folders, and from which the lab's DHCP service
// (dhcp_option_files.h) takes its options, ranges, reservations and ignored
// MACs: at the start, before each boot, when vkc saves its DHCP folder or
// restarts "Velkor DHCP" (a service stand-in registered under the lab's
// Wine), and on SIGUSR1.  The lab's own discovery peer and log link are
// then off: the supervisor keeps one log-link peer, and that is vkc.  A
// terminal that reboots boots again; velkor-spare is a second DHCP client
// on the switch.  vkc's window is driven through its lab pipe by
// vkcdrive.exe, when the tree has it.
//
//   vklab up|once --state DIR --build TREE [--tree DIR] [--json] [--nosetup]
//                 [--windows TREE [--show]]
//   vklab keys --state DIR [--when TEXT] [--until TEXT] [--within MS] KEY...
//                           keys for the running lab's console (see below)
//   vklab usb --state DIR --build TREE [--windows TREE] [--class HEX]
//             [--id VVVV:PPPP] BUSID
//                           a USB device plugged into the running lab's
//                           terminal, which exports it to vkusbip.exe (see
//                           below)
//   vklab usbipd            the terminal's usbipd (vklab usb starts it)
//   vklab check-show        whether --show can put vkc's window on DISPLAY:
//                           0, or 2 saying why not (lab.sh asks first)
//   vklab session ARGV...   the session program's stand-in (runs in the root)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catctl.h"
#include "dhcp_option_files.h"
#include "md5.h"
#include "netio.h"
#include "netlab.h"
#include "packer.h"
#include "sandbox.h"
#include "screen.h"
#include "terminal_root.h"
#include "test_time.h"
#include "usbip_peer.h"

namespace {

constexpr const char* kServer = "10.88.0.1";
constexpr const char* kTerminal = "10.88.0.10";  // the lease dnsmasq keeps for the MAC
constexpr const char* kOutside = "10.88.1.2";
constexpr const char* kMac = "00:1A:2B:3C:4D:5E";
constexpr const char* kMacFolder = "00.1A.2B.3C.4D.5E";
constexpr const char* kPassword = "velkor";
constexpr const char* kVersion = "5.0.7";
constexpr const char* kSrv = "velkor-srv";
constexpr const char* kTerm = "velkor-term";
constexpr const char* kOut = "velkor-out";
constexpr const char* kSpare = "velkor-spare";  // with vkc: a second DHCP client on the switch
constexpr const char* kSpareMac = "02:00:00:00:00:99";
constexpr int kBootTimeoutMs = 40000;
// How long a run of vkcdrive waits for vkc's lab pipe (a guard, scaled): the
// pipe takes one client at a time, and the lab's own watch for the
// terminal's row holds it while a terminal boots.
constexpr long long kPipeWaitMs = 60000;
// The terminal's address: the reservation of the generated tree, or what
// dnsmasq leased it (the data root of the configurator reserves none).
std::string s_terminal = kTerminal;

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  char text[4096];
  va_list a;
  va_start(a, f);
  std::vsnprintf(text, sizeof text, f, a);
  va_end(a);
  return text;
}

bool writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::error_code e;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), e);
  const std::string part = path + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok && chmod(part.c_str(), mode) == 0 && rename(part.c_str(), path.c_str()) == 0;
}

std::string shellWord(const std::string& s) { return "'" + s + "'"; }

std::string utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) out += c, out += '\0';
  return out;
}

std::string hexText(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += format("%02x", c);
  return out;
}

std::string dotted(const std::string& bytes, size_t at) {
  if (bytes.size() < at + 4) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

unsigned u32At(const std::string& s, size_t at) {
  unsigned v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    default: return format("signal %d", sig);
  }
}

// ---- JSON out -------------------------------------------------------------------------

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) out += format("\\u%04x", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

// An object written field by field; values are JSON already.
struct jsonObject {
  std::vector<std::pair<std::string, std::string>> fields;
  void raw(const std::string& k, const std::string& v) { fields.push_back({k, v}); }
  void text(const std::string& k, const std::string& v) { raw(k, jsonText(v)); }
  void number(const std::string& k, long long v) { raw(k, std::to_string(v)); }
  void flag(const std::string& k, bool v) { raw(k, v ? "true" : "false"); }
  void texts(const std::string& k, const std::vector<std::string>& v) {
    std::string a = "[";
    for (size_t i = 0; i < v.size(); ++i) a += (i ? ", " : "") + jsonText(v[i]);
    raw(k, a + "]");
  }
  std::string str(const std::string& indent = "") const {
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i)
      out += (i ? ",\n" : "\n") + indent + "  " + jsonText(fields[i].first) + ": " + fields[i].second;
    return out + "\n" + indent + "}";
  }
};

// ---- options ---------------------------------------------------------------------------

struct options {
  std::string mode;   // up, once
  std::string state;  // the lab's folder: tree, logs, pid file
  std::string build;  // the Linux build tree
  std::string tree;   // a data folder to serve instead of the generated files
  std::string windows;  // the Windows tree: vkc.exe keeps the data root
  bool json = false;
  bool nosetup = false;
  bool show = false;  // vkc on the user's display
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: vklab up|once --state DIR --build TREE [--tree DIR] [--json] [--nosetup]\n"
               "                     [--windows TREE [--show]]\n"
               "       (scripts/lab.sh runs it)\n");
  std::exit(2);
}

options parse(int argc, char** argv) {
  options o;
  if (argc < 2) usage();
  o.mode = argv[1];
  if (o.mode != "up" && o.mode != "once") usage();
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--state") o.state = value();
    else if (a == "--build") o.build = value();
    else if (a == "--tree") o.tree = value();
    else if (a == "--json") o.json = true;
    else if (a == "--nosetup") o.nosetup = true;
    else if (a == "--windows") o.windows = value();
    else if (a == "--show") o.show = true;
    else usage();
  }
  if (o.state.empty() || o.build.empty()) usage();
  if (o.show && o.windows.empty()) usage();
  for (std::string* p : {&o.state, &o.build, &o.tree, &o.windows}) {
    if (p->empty()) continue;
    std::error_code e;
    const auto full = std::filesystem::absolute(*p, e);
    if (!e) *p = full.lexically_normal().string();
    while (p->size() > 1 && p->back() == '/') p->pop_back();
  }
  return o;
}

// Why --show cannot put vkc's window on the display named (DISPLAY); "" when
// it can.  The lab's server has a network of its own: the user's X server is
// reached through its socket in /tmp/.X11-unix alone, which the lab binds
// into its own /tmp.
std::string showRefusal(const char* display) {
  if (!display || !*display) return "--show needs DISPLAY";
  std::string d = display;
  if (d.rfind("unix:", 0) == 0) d.erase(0, 4);
  // ":N" or ":N.S": the number N.
  const std::string number = d[0] == ':' ? d.substr(1, d.find('.') - 1) : "";
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return format("--show needs an X server of this machine (DISPLAY=:N), not DISPLAY=%s", display);
  const std::string socketPath = "/tmp/.X11-unix/X" + number;
  if (access(socketPath.c_str(), F_OK) != 0)
    return format("--show: no X server on DISPLAY=%s (no %s)", display, socketPath.c_str());
  // A socket a crashed server left: nobody answers on it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answers = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!answers)
    return format("--show: no X server answers on DISPLAY=%s (%s: %s)", display, socketPath.c_str(), std::strerror(error));
  return "";
}

// ---- signals ---------------------------------------------------------------------------

int s_signalPipe[2] = {-1, -1};
volatile sig_atomic_t s_stopSignal = 0;
volatile sig_atomic_t s_dhcpSignal = 0;  // SIGUSR1: the DHCP service reads the data root again

void onDhcp(int) {
  s_dhcpSignal = 1;
  const int saved = errno;
  (void)!write(s_signalPipe[1], "d", 1);
  errno = saved;
}

void onStop(int sig) {
  s_stopSignal = sig;
  const int saved = errno;
  (void)!write(s_signalPipe[1], "s", 1);
  errno = saved;
}

void installStopHandlers() {
  if (pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction a {};
  a.sa_handler = onStop;
  a.sa_flags = SA_RESTART;
  sigemptyset(&a.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &a, nullptr);
  a.sa_handler = onDhcp;
  sigaction(SIGUSR1, &a, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void defaultSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) signal(sig, SIG_DFL);
}

// ---- the lab's own namespaces --------------------------------------------------------

// A private mount and network namespace, a tmpfs of its own on /tmp; the
// folders under this machine's /tmp that the lab works in are bound back.
bool enterLabNamespaces(const std::vector<std::string>& keep, std::string& why) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return why = format("unshare: %s", std::strerror(errno)), false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return why = format("private mounts: %s", std::strerror(errno)), false;
  std::set<std::string> tops;
  for (const std::string& p : keep)
    if (p.rfind("/tmp/", 0) == 0) tops.insert(p.substr(0, p.find('/', 5)));
  const int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=512m,mode=1777") != 0)
    return why = format("tmpfs on /tmp: %s", std::strerror(errno)), false;
  for (const std::string& top : tops) {
    const std::string from = "/proc/self/fd/" + std::to_string(oldTmp) + top.substr(4);
    if (mkdir(top.c_str(), 0755) != 0 || mount(from.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return why = format("binding %s back: %s", top.c_str(), std::strerror(errno)), false;
  }
  close(oldTmp);
  return true;
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// ---- sockets in the hosts' namespaces ---------------------------------------------------

int s_labNs = -1;

// A socket made in the network namespace of the host (the lab's own when null).
int socketIn(const char* host, int type) {
  int ns = -1;
  if (host) {
    ns = open((std::string("/run/netns/") + host).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      if (ns >= 0) close(ns);
      return -1;
    }
  }
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (host) {
    setns(s_labNs, CLONE_NEWNET);
    close(ns);
  }
  return fd;
}

// A TCP connection from the host to address:port within ms; -1 when refused
// or not made.
int connectFrom(const char* host, const char* address, int port, int ms) {
  const int fd = socketIn(host, SOCK_STREAM | SOCK_NONBLOCK);
  if (fd >= 0 && !connectWithin(fd, address, port, ms)) {
    close(fd);
    return -1;
  }
  return fd;
}

struct httpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

httpAnswer httpGet(const char* host, const std::string& path) {
  httpAnswer a;
  const int fd = connectFrom(host, s_terminal.c_str(), 80, 3000);
  if (fd < 0) return a;
  std::string all;
  if (sendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: " + s_terminal + "\r\n\r\n")) readToEnd(fd, all, 5000);
  close(fd);
  if (all.rfind("HTTP/1.", 0) == 0 && all.size() > 12) a.status = std::atoi(all.c_str() + 9);
  const size_t body = all.find("\r\n\r\n");
  if (body != std::string::npos) a.body = all.substr(body + 4);
  return a;
}

struct rshAnswer {
  bool connected = false;
  std::string reply;  // the status byte and text as they came; "" when the connection closed at once
};

// A command in the configurator's rsh form: no back-connection (port "0").
rshAnswer rsh(const char* host, const std::string& command) {
  rshAnswer a;
  const int fd = connectFrom(host, s_terminal.c_str(), 514, 3000);
  if (fd < 0) return a;
  a.connected = true;
  const std::string request = std::string("0\0vkc\0vkc\0", 10) + command + std::string(1, '\0');
  sendAll(fd, request);
  readToEnd(fd, a.reply, 5000);
  close(fd);
  return a;
}

// The reply's text without its status byte and line end.
std::string rshText(const std::string& reply) {
  if (reply.empty()) return "";
  std::string t = reply.substr(1);
  const size_t end = t.find("\r\n");
  return end == std::string::npos ? t : t.substr(0, end);
}

// An HTML page as plain text: the head left out, tags out, breaks and
// paragraphs as new lines, a link's target after its label, a button as
// [its label].
std::string pageText(const std::string& html) {
  std::string out, href;
  auto newLine = [&] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  auto attribute = [](const std::string& tag, const std::string& name) {
    const size_t at = tag.find(name + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 2;
    return tag.substr(from, tag.find('"', from) - from);
  };
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const size_t close = html.find('>', i);
      if (close == std::string::npos) break;
      const std::string tag = html.substr(i + 1, close - i - 1);
      std::string name = tag.substr(0, tag.find(' '));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      i = close + 1;
      if (name == "head") {
        const size_t end = html.find("</head>", i);
        i = end == std::string::npos ? html.size() : end + 7;
      } else if (name == "a") {
        href = attribute(tag, "href");
      } else if (name == "/a" && !href.empty()) {
        out += "  (" + (href[0] == '/' ? href : "/" + href) + ")";
        href.clear();
      } else if (name == "input") {
        std::string label = attribute(tag, "value");
        label.erase(0, label.find_first_not_of(' '));
        label.erase(label.find_last_not_of(' ') + 1);
        out += "[" + label + "] ";
      } else if (name == "br" || name == "br/" || name == "/p" || name == "/h1" || name == "/tr" || name == "hr" ||
                 name == "table" || name == "code" || name == "/code") {
        newLine();
      }
    } else if (html[i] == '&') {
      static const std::pair<const char*, const char*> entities[] = {
          {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
      bool known = false;
      for (const auto& [entity, text] : entities)
        if (html.compare(i, std::strlen(entity), entity) == 0) {
          out += text;
          i += std::strlen(entity);
          known = true;
          break;
        }
      if (!known) out += html[i++];
    } else if (html[i] == '\n' || html[i] == '\r') {
      ++i;
    } else if (html.compare(i, 3, "\xEF\xBB\xBF") == 0) {
      i += 3;  // the mark of a UTF-16 file shown as UTF-8
    } else {
      out += html[i++];
    }
  }
  // No blank lines, no blanks around.
  std::string tidy, line;
  for (size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || out[i] == '\n') {
      const size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos) tidy += line.substr(first, line.find_last_not_of(' ') - first + 1) + "\n";
      line.clear();
    } else {
      line += out[i];
    }
  }
  return tidy;
}

// The text of a file page (between <code> and </code>).
std::string fileText(const std::string& html) {
  const size_t from = html.find("<code>");
  const size_t to = html.find("</code>");
  if (from == std::string::npos || to == std::string::npos || to < from) return pageText(html);
  return pageText(html.substr(from, to + 7 - from));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    at = end + 1;
  }
  return out;
}

// ---- the discovery record ------------------------------------------------------------

struct discovery {
  bool ok = false;
  std::string version, host, mac, boot, dhcpServer;
};

// vkcuDiscover: u8 2; u32 n, version and its 0; u32 n, host name and its 0
// (or u32 0); the MAC; the boot tag (network: 1 and the DHCP server).
discovery decodeDiscovery(const std::string& d) {
  discovery r;
  size_t at = 1;
  auto text = [&](std::string& out) {
    if (d.size() < at + 4) return false;
    const unsigned n = u32At(d, at);
    at += 4;
    if (n > 64 || d.size() < at + n) return false;
    out = n ? std::string(d.data() + at, n - 1) : "";
    at += n;
    return true;
  };
  if (d.empty() || d[0] != 2 || !text(r.version) || !text(r.host) || d.size() < at + 7) return r;
  const auto* m = reinterpret_cast<const unsigned char*>(d.data() + at);
  r.mac = format("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  at += 6;
  const int tag = static_cast<unsigned char>(d[at++]);
  static const char* const kinds[] = {"?", "network", "CD", "USB", "disk"};
  r.boot = tag >= 1 && tag <= 4 ? kinds[tag] : format("tag %d", tag);
  if (tag == 1) {
    if (d.size() < at + 4) return r;
    r.dhcpServer = dotted(d, at);
  }
  r.ok = true;
  return r;
}

std::string describe(const discovery& d) {
  return format("version %s, host \"%s\", MAC %s, %s boot%s", d.version.c_str(), d.host.c_str(), d.mac.c_str(),
                d.boot.c_str(), d.dhcpServer.empty() ? "" : (", DHCP server " + d.dhcpServer).c_str());
}

// ---- keys for the console ------------------------------------------------------------
//
// A running lab takes keys for the terminal's console on a Unix socket in
// its state folder ("console.sock"), one request a connection:
//   when <hex of UTF-8 text>\n   (may be empty) the keys wait until the
//                                 screen shows the text
//   until <hex of UTF-8 text>\n  (may be empty) the keys are tapped again
//                                 and again until the screen shows the text,
//                                 as a person taps Del through a boot's start
//                                 until the setup's prompt shows: taps that
//                                 find no console (a terminal between two
//                                 boots) or a full one are lost, as a
//                                 person's are
//   within <ms>\n                 how long they may wait for it
//   key <hex of its bytes>\n      a key, one line each, typed in order
// Keys go one at a time, a moment apart, as a keyboard sends them (the
// console's reader takes one read for one key).  The answer, once the
// console has been quiet for a moment after the last key (with until, once
// the screen shows its text and has settled): "typed\n" or "timeout\n",
// then the screen as it stands.

constexpr const char* kConsoleSocket = "console.sock";
constexpr int kConsoleSettleMs = 400;
constexpr int kKeyGapMs = 30;
constexpr int kTapGapMs = 100;  // between two taps of the keys (until)
constexpr long long kKeysWithinMs = 60000;  // within's default (a guard, scaled)

// The bytes of hex digits; a request that is not hex gives no bytes.
std::string bytesOfHex(const std::string& hex) {
  std::string out;
  if (hex.size() % 2 || !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// The keys of a word, each as the console sends it: <del>, <enter>, <esc>,
// <tab>, <backspace>, <up>, <down>, <left>, <right>, <home>, <end>, <pgup>,
// <pgdn>, <f2>, <f9>, <f10> are one key each; any other word is typed
// character by character.
std::vector<std::string> keysOf(const std::string& word) {
  static const std::pair<const char*, const char*> named[] = {
      {"<del>", "\033[3~"},  {"<enter>", "\r"},      {"<esc>", "\033"},     {"<tab>", "\t"},     {"<backspace>", "\177"},
      {"<up>", "\033[A"},    {"<down>", "\033[B"},   {"<right>", "\033[C"}, {"<left>", "\033[D"}, {"<home>", "\033[1~"},
      {"<end>", "\033[4~"},  {"<pgup>", "\033[5~"},  {"<pgdn>", "\033[6~"}, {"<f2>", "\033[[B"}, {"<f9>", "\033[20~"},
      {"<f10>", "\033[21~"}};
  for (const auto& [name, bytes] : named)
    if (word == name) return {bytes};
  std::vector<std::string> keys;
  for (size_t i = 0; i < word.size();) {
    size_t n = 1;  // a UTF-8 character's bytes are one key
    while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
    keys.push_back(word.substr(i, n));
    i += n;
  }
  return keys;
}

// A socket address for path; false when the path is too long for one.
bool unixAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

// The state folder's socket path, through a descriptor of the folder when
// the path itself is too long for a socket address.
std::string consoleSocketPath(const std::string& state, int& folder) {
  const std::string path = state + "/" + kConsoleSocket;
  folder = -1;
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
  folder = open(state.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return folder < 0 ? path : "/proc/self/fd/" + std::to_string(folder) + "/" + kConsoleSocket;
}

// vklab keys: sends the request and prints the answer.
int runKeys(int argc, char** argv) {
  std::string state, when, until;
  std::vector<std::string> keys;
  long within = static_cast<long>(std::min(vktest::guardMs(kKeysWithinMs), 3600000LL));
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--state" || a == "--when" || a == "--until" || a == "--within") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--state") state = v;
      else if (a == "--when") when = v;
      else if (a == "--until") until = v;
      else within = std::min(std::atol(v.c_str()), 3600000L);
    } else {
      for (const std::string& k : keysOf(a)) keys.push_back(k);
    }
  }
  if (state.empty() || keys.empty() || within <= 0) {
    std::fprintf(stderr, "usage: vklab keys --state DIR [--when TEXT] [--until TEXT] [--within MS] KEY...\n");
    return 2;
  }
  int folder = -1;
  sockaddr_un address;
  const std::string path = consoleSocketPath(state, folder);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !unixAddress(path, address) ||
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "vklab keys: no lab takes keys at %s/%s (scripts/lab.sh up)\n", state.c_str(), kConsoleSocket);
    return 1;
  }
  std::string request = "when " + hexText(when) + "\nuntil " + hexText(until) + "\nwithin " + std::to_string(within) + "\n";
  for (const std::string& k : keys) request += "key " + hexText(k) + "\n";
  std::string answer;
  const bool sent = sendAll(fd, request);
  shutdown(fd, SHUT_WR);
  if (sent) readToEnd(fd, answer, static_cast<int>(within) + 15000);
  close(fd);
  if (folder >= 0) close(folder);
  std::fputs(answer.c_str(), stdout);
  return answer.rfind("typed\n", 0) == 0 ? 0 : 1;
}

// ---- a USB device for the terminal (vklab usb, vklab usbipd) ------------------------------
//
// This kernel has no USB.  "vklab usb" plugs a device into the running lab's
// terminal as far as the terminal's programs can tell: a USB bus in the
// terminal's own view of sysfs (made at the first plug-in of a boot, gone
// with the terminal's mount namespace), the device's attributes, its
// interface, the driver that holds the interface, and usbip-host's bind and
// match_busid.  The
// terminal then exports it as it exports any plugged-in device:
// usbip_redirect (vkdrive usbip, in the terminal's namespaces and root)
// moves it to usbip-host and tells the initiator that
// /tmp/usbip_running_server names, the lab's server, where vkusbip.exe runs
// under the lab's Wine as "Velkor USBIP Initiator".  The kernel's usbipd is
// played by the scripted peer of the winnet tests ("vklab usbipd"), started
// at the first plug-in of a boot as a process of the terminal, on TCP 3240
// of velkor-term; it exports what usbip-host took, and holds an imported
// device's link for as long as the initiator does (the terminal's end ends
// it).  When the Windows tree has the bus driver stand-in of its tests
// (vkusbip/tests/vbusdrv.sys), it is installed into the lab's Wine first,
// so that vkusbip attaches what it imports.
//
// The running lab names its terminal's init in STATE/terminal.pid.

constexpr const char* kTerminalPidFile = "terminal.pid";
// In the terminal's root.
constexpr const char* kUsbBus = "/sys/bus/usb/";
constexpr const char* kUsbipHost = "/sys/bus/usb/drivers/usbip-host/";
constexpr const char* kUsbipServerFile = "/tmp/usbip_running_server";
// The usbipd's log is in the state folder (STATE/usbipd.log), where the
// user can read it: opened before the terminal's namespaces are entered.
constexpr const char* kUsbipdLog = "usbipd.log";
constexpr const char* kUsbipdPid = "/tmp/usbipd.pid";
// How long vkusbip may take to ask for the device once the terminal told
// it (it lists and imports at once; Wine on a busy machine is slow).
constexpr int kUsbImportWaitMs = 30000;
constexpr int kBusDriverInstallMs = 120000;

struct usbPlug {
  std::string busid;
  unsigned vendor = 0x0781, product = 0x5567;  // a flash drive
  unsigned interfaceClass = 0x08, subClass = 0x06, protocol = 0x50;
};

// A bus id as sysfs names a device: "<bus>-<port>[.<port>...]", at most 31
// characters; nothing else may name a file under /sys.
bool usbBusid(const std::string& b) {
  if (b.empty() || b.size() > 31) return false;
  int numbers = 0;
  bool dash = false, digit = false;
  for (const char c : b) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (!digit) ++numbers;
      digit = true;
    } else if ((c == '-' && !dash && numbers == 1) || (c == '.' && dash)) {
      if (!digit) return false;
      dash = dash || c == '-';
      digit = false;
    } else {
      return false;
    }
  }
  return dash && digit;
}

// The driver that holds an interface of the class before usbip-host takes it.
std::string usbDriverOf(unsigned interfaceClass) {
  switch (interfaceClass) {
    case 0x01: return "snd-usb-audio";
    case 0x02: return "cdc_acm";
    case 0x03: return "usbhid";
    case 0x07: return "usblp";
    case 0x08: return "usb-storage";
    case 0x0e: return "uvcvideo";
    case 0xe0: return "btusb";
    default: return "usb-lab";
  }
}

unsigned hexFile(const std::string& path) { return static_cast<unsigned>(std::strtoul(readTextFile(path).c_str(), nullptr, 16)); }
unsigned decimalFile(const std::string& path) {
  return static_cast<unsigned>(std::strtoul(readTextFile(path).c_str(), nullptr, 10));
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The USB bus of the terminal's sysfs view, made once a boot (its mount
// namespace goes with the terminal): a tmpfs over /sys/bus/usb, or, where
// this kernel has no such folder, over /sys/bus with the other buses bound
// back; then usbip-host's files.
bool makeUsbBus(std::string& why) {
  struct statfs fs;
  if (statfs(kUsbBus, &fs) == 0 && fs.f_type == TMPFS_MAGIC) return true;
  if (access(kUsbBus, F_OK) == 0) {
    if (mount("tmpfs", kUsbBus, "tmpfs", 0, "size=4m,mode=0755") != 0)
      return why = format("a tmpfs over %s: %s", kUsbBus, std::strerror(errno)), false;
  } else {
    std::vector<std::string> buses;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus", e)) buses.push_back(entry.path().filename());
    const int old = open("/sys/bus", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (e || old < 0 || mount("tmpfs", "/sys/bus", "tmpfs", 0, "size=4m,mode=0755") != 0)
      return why = format("a tmpfs over /sys/bus: %s", e ? e.message().c_str() : std::strerror(errno)), false;
    for (const std::string& bus : buses) {
      const std::string from = "/proc/self/fd/" + std::to_string(old) + "/" + bus, to = "/sys/bus/" + bus;
      if (mkdir(to.c_str(), 0755) != 0 || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return why = format("binding %s back: %s", to.c_str(), std::strerror(errno)), false;
    }
    close(old);
  }
  if (!writeFile(std::string(kUsbipHost) + "bind", "") || !writeFile(std::string(kUsbipHost) + "match_busid", "") ||
      mkdir((std::string(kUsbBus) + "devices").c_str(), 0755) != 0)
    return why = "usbip-host's files", false;
  return true;
}

// The device's folder and its interface's, as the kernel lists them, the
// interface held by its class's driver; usbip-host's files empty, as
// attributes read.
bool plugUsbDevice(const usbPlug& p, std::string& why) {
  const std::string devices = std::string(kUsbBus) + "devices/", dir = devices + p.busid + "/";
  unsigned devnum = decimalFile(dir + "devnum");
  if (devnum == 0) {
    devnum = 2;  // the root hub has 1
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(devices, e))
      if (entry.path().filename().string().find(':') == std::string::npos) ++devnum;
  }
  const std::string interface = devices + p.busid + ":1.0/", driver = usbDriverOf(p.interfaceClass);
  const std::string drivers = std::string(kUsbBus) + "drivers/";
  const std::pair<std::string, std::string> files[] = {
      {dir + "idVendor", format("%04x\n", p.vendor)},
      {dir + "idProduct", format("%04x\n", p.product)},
      {dir + "bcdDevice", "0100\n"},
      {dir + "busnum", std::to_string(std::atoi(p.busid.c_str())) + "\n"},
      {dir + "devnum", format("%u\n", devnum)},
      {dir + "speed", "480\n"},
      {dir + "bDeviceClass", "00\n"},
      {dir + "bDeviceSubClass", "00\n"},
      {dir + "bDeviceProtocol", "00\n"},
      {dir + "bConfigurationValue", "1\n"},
      {dir + "bNumConfigurations", "1\n"},
      {dir + "bNumInterfaces", " 1\n"},
      {dir + "product", "The lab's USB device\n"},
      {interface + "bInterfaceNumber", "00\n"},
      {interface + "bInterfaceClass", format("%02x\n", p.interfaceClass)},
      {interface + "bInterfaceSubClass", format("%02x\n", p.subClass)},
      {interface + "bInterfaceProtocol", format("%02x\n", p.protocol)},
      {drivers + driver + "/unbind", ""},
      {std::string(kUsbipHost) + "bind", ""},
      {std::string(kUsbipHost) + "match_busid", ""},
  };
  for (const auto& [path, content] : files)
    if (!writeFile(path, content)) return why = "writing " + path, false;
  // Plugged in anew: usbip-host has not taken it (yet).
  unlink((dir + "usbip_status").c_str());
  unlink((interface + "driver").c_str());
  if (symlink(("../../drivers/" + driver).c_str(), (interface + "driver").c_str()) != 0)
    return why = format("the driver link of %s: %s", interface.c_str(), std::strerror(errno)), false;
  return true;
}

// The device as usbipd describes it, from its folder.
usbipWire::device usbipdRecord(const std::string& busid) {
  const std::string dir = std::string(kUsbBus) + "devices/" + busid + "/";
  usbipWire::device d;
  d.busid = busid;
  d.busnum = decimalFile(dir + "busnum");
  d.devnum = decimalFile(dir + "devnum");
  d.path = format("/sys/devices/platform/lab-usb/usb%u/%s", d.busnum, busid.c_str());
  const unsigned mbps = decimalFile(dir + "speed");
  d.speed = mbps >= 5000 ? 5 : mbps >= 480 ? 3 : mbps >= 12 ? 2 : 1;  // super, high, full, low
  d.idVendor = static_cast<std::uint16_t>(hexFile(dir + "idVendor"));
  d.idProduct = static_cast<std::uint16_t>(hexFile(dir + "idProduct"));
  d.bcdDevice = static_cast<std::uint16_t>(hexFile(dir + "bcdDevice"));
  d.deviceClass = static_cast<std::uint8_t>(hexFile(dir + "bDeviceClass"));
  d.configuration = static_cast<std::uint8_t>(decimalFile(dir + "bConfigurationValue"));
  const unsigned interfaces = decimalFile(dir + "bNumInterfaces");
  for (unsigned i = 0; i < interfaces && i < 32; ++i) {
    const std::string in = format("%s%s:%u.%u/", (std::string(kUsbBus) + "devices/").c_str(), busid.c_str(),
                                  d.configuration, i);
    d.interfaces.push_back({static_cast<std::uint8_t>(hexFile(in + "bInterfaceClass")),
                            static_cast<std::uint8_t>(hexFile(in + "bInterfaceSubClass")),
                            static_cast<std::uint8_t>(hexFile(in + "bInterfaceProtocol"))});
  }
  return d;
}

// What the terminal's usbipd exports at a request: the devices usbip-host
// holds.  usbip-host's part is played here too: a device whose interfaces
// were written into its bind file after its match entry was added is its
// own from then on (usbip_status 1, as the kernel shows it); one whose
// entry was deleted again is not.
std::vector<usbipWire::device> usbipHostDevices() {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const std::string devices = std::string(kUsbBus) + "devices/";
  const std::string match = firstLine(readTextFile(std::string(kUsbipHost) + "match_busid"));
  const std::string busid = match.size() > 4 ? match.substr(4) : "";
  if (usbBusid(busid) && access((devices + busid).c_str(), F_OK) == 0) {
    if (match.rfind("add ", 0) == 0 && readTextFile(std::string(kUsbipHost) + "bind").rfind(busid + ":", 0) == 0)
      writeFile(devices + busid + "/usbip_status", "1\n");
    else if (match.rfind("del ", 0) == 0)
      unlink((devices + busid + "/usbip_status").c_str());
  }
  std::vector<std::string> names;
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator(devices, e)) {
    const std::string name = entry.path().filename();
    if (usbBusid(name) && readTextFile(devices + name + "/usbip_status") == "1\n") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<usbipWire::device> out;
  for (const std::string& name : names) out.push_back(usbipdRecord(name));
  return out;
}

// vklab usbipd: the terminal's usbipd, in the terminal.  Its log lines on
// standard output: "listening", then what the initiator asks.
int runUsbipd() {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  static usbipPeer peer;  // its threads run as long as the process
  peer.exported = usbipHostDevices;
  peer.silentGuardMs = 0;
  std::thread([] { peer.serve("0.0.0.0"); }).detach();
  if (!vktest::waitUntil([] { return peer.listening(); }, 10000, 20)) {
    std::printf("could not listen on TCP 3240\n");
    std::fflush(nullptr);
    _exit(1);
  }
  std::printf("listening on TCP 3240\n");
  writeFile(kUsbipdPid, format("%d\n", getpid()));
  size_t lists = 0, imports = 0;
  std::vector<bool> ended;
  for (;;) {
    usleep(100000);
    const usbipPeer::record r = peer.result();
    for (; lists < r.listRequests.size(); ++lists) {
      std::string names;
      for (const usbipWire::device& d : usbipHostDevices()) names += " " + d.busid;
      std::printf("a device list asked for: exported%s\n", names.empty() ? " nothing" : names.c_str());
    }
    for (; imports < r.imports.size(); ++imports) std::printf("import of %s asked for\n", r.imports[imports].busid.c_str());
    ended.resize(r.imports.size());
    for (size_t i = 0; i < r.imports.size(); ++i)
      if (r.imports[i].clientClosed && !ended[i]) {
        ended[i] = true;
        std::printf("the initiator ended the link of %s\n", r.imports[i].busid.c_str());
      }
  }
}

// The pid a file of the running lab names; 0 when none, or when the process
// is not the lab's (a crash's leftover): the lab and its forks (the
// terminal's init is one) carry the state folder in their command line.
pid_t labPidFrom(const std::string& state, const std::string& name) {
  const pid_t pid = static_cast<pid_t>(std::atoi(readTextFile(state + "/" + name).c_str()));
  if (pid <= 0) return 0;
  const std::string word = std::string(1, '\0') + state + std::string(1, '\0');
  return readTextFile(format("/proc/%d/cmdline", pid)).find(word) != std::string::npos ? pid : 0;
}

// Child pid's exit status (128 + the signal that ended it), once it has
// ended; after ms, or as soon as abandon() holds, it is killed, and -1.
int waitChildFor(pid_t pid, int ms, bool (*abandon)() = nullptr) {
  int status = 0;
  pid_t got = 0;
  vktest::waitUntil([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0 || (abandon && abandon()); }, ms, 20);
  if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Kills every process but this one that carries the lab's mark
// (VK_LAB=state in its environment), each by its pid, and waits until none
// is left: what a stop cut short (a wine process not yet known to its
// server when the server was told to end) goes with the lab, not later as a
// crash's leftover.  What is still there when the wait gives up, a line
// each ("pid (name)"); none when all went.
std::vector<std::string> killMarked(const std::string& state) {
  const std::string mark = std::string(1, '\0') + "VK_LAB=" + state + std::string(1, '\0');
  auto marked = [&] {
    std::vector<pid_t> out;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", e)) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
        continue;
      const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
      if (pid != getpid() && (std::string(1, '\0') + readTextFile("/proc/" + name + "/environ")).find(mark) != std::string::npos)
        out.push_back(pid);
    }
    return out;
  };
  std::vector<pid_t> left;
  if (vktest::waitUntil(
          [&] {
            left = marked();
            for (pid_t pid : left) kill(pid, SIGKILL);
            return left.empty();
          },
          5000, 20))
    return {};
  std::vector<std::string> named;
  for (pid_t pid : left) {
    std::string comm = readTextFile(format("/proc/%d/comm", pid));
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    named.push_back(format("%d (%s)", pid, comm.empty() ? "gone meanwhile" : comm.c_str()));
  }
  return named;
}

// Runs body in a child process that joins the namespaces of process pid
// (those named by kinds) and, with root, its root; body's value is the
// exit status.  -1 when the child could not be made or did not end in ms.
int inNamespacesOf(pid_t pid, const std::vector<std::pair<const char*, int>>& kinds, bool root,
                   const std::function<int()>& body, int ms) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<std::pair<int, int>> fds;
    for (const auto& [kind, type] : kinds) fds.push_back({open(format("/proc/%d/ns/%s", pid, kind).c_str(), O_RDONLY | O_CLOEXEC), type});
    const int rootFd = root ? open(format("/proc/%d/root", pid).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    for (const auto& [fd, type] : fds)
      if (fd < 0 || setns(fd, type) != 0) _exit(120);
    if (root && (rootFd < 0 || fchdir(rootFd) != 0 || chroot(".") != 0)) _exit(121);
    if (chdir("/") != 0) _exit(121);
    // A new PID namespace takes the children only.
    std::fflush(nullptr);
    const pid_t worker = fork();
    if (worker < 0) _exit(122);
    if (worker == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      _exit(body());
    }
    int status = 0;
    while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
  }
  return waitChildFor(child, ms);
}

// Runs argv to its end; its standard output and error, line by line, to
// each.  Its exit status; -1 when it could not be run.
int runLines(const std::vector<std::string>& argv, const std::function<void(const std::string&)>& each) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char b[4096];
  for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(b, static_cast<size_t>(n));
  close(out[0]);
  for (const std::string& l : lines(text)) each(l);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Everything the file open as fd holds now.
std::string readWholeFd(int fd) {
  std::string text;
  char b[8192];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, b, sizeof b, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(b, static_cast<size_t>(n));
    at += n;
  }
}

// The terminal's usbipd, started once a boot: its pid file names a live
// "vklab usbipd" of the terminal's.  The daemon is a child of the terminal's
// init, which collects it; the terminal's end ends it.  Its output goes to
// logFd, the log in the state folder (logPath).
bool startUsbipd(const std::string& build, int logFd, const std::string& logPath, std::string& why) {
  const std::string pid = firstLine(readTextFile(kUsbipdPid));
  if (!pid.empty() && readTextFile("/proc/" + pid + "/cmdline").find(std::string("usbipd") + '\0') != std::string::npos)
    return true;
  unlink(kUsbipdPid);
  const std::string program = build + "/tests/lab/vklab";
  std::fflush(nullptr);
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(logFd, 1);
    dup2(logFd, 2);
    execl(program.c_str(), program.c_str(), "usbipd", static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(middle, nullptr, 0);
  if (vktest::waitUntil([] { return access(kUsbipdPid, F_OK) == 0; }, 10000, 20)) return true;
  return why = "the terminal's usbipd did not start (its log " + logPath + ")", false;
}

// In the terminal (its namespaces and root): the device plugged in, the
// usbipd up, the terminal's export, then the initiator's import awaited.
int plugInTerminal(const usbPlug& p, const std::string& build, int logFd, const std::string& logPath) {
  std::string why;
  in_addr server{};
  inet_pton(AF_INET, kServer, &server);
  if (!makeUsbBus(why) || !plugUsbDevice(p, why) ||
      !writeFile(kUsbipServerFile, std::string(reinterpret_cast<const char*>(&server), 4)) ||
      !startUsbipd(build, logFd, logPath, why)) {
    std::printf("usb: %s\n", why.empty() ? "the server file" : why.c_str());
    return 1;
  }
  std::printf("usb: %s plugged into the terminal: %04x:%04x, interface class %02x held by %s (%sdevices/%s)\n",
              p.busid.c_str(), p.vendor, p.product, p.interfaceClass, usbDriverOf(p.interfaceClass).c_str(), kUsbBus,
              p.busid.c_str());
  std::printf("usb: the terminal's usbipd (the scripted peer) listens on TCP 3240; its log: %s\n", logPath.c_str());
  const std::string vkdrive = build + "/termlib/tests/vkdrive";
  if (access(vkdrive.c_str(), X_OK) != 0) {
    std::printf("usb: %s is not built: the terminal cannot export\n", vkdrive.c_str());
    return 1;
  }
  const size_t seen = readWholeFd(logFd).size();
  const int status = runLines({vkdrive, "usbip", p.busid},
                              [](const std::string& l) { std::printf("terminal: %s\n", l.c_str()); });
  const std::string driver = usbDriverOf(p.interfaceClass);
  std::printf("usb: the kernel's files: %s/unbind \"%s\", usbip-host/match_busid \"%s\", usbip-host/bind \"%s\"\n",
              driver.c_str(), readTextFile(std::string(kUsbBus) + "drivers/" + driver + "/unbind").c_str(),
              readTextFile(std::string(kUsbipHost) + "match_busid").c_str(),
              readTextFile(std::string(kUsbipHost) + "bind").c_str());
  if (status != 0) {
    std::printf("usb: the terminal did not export %s (vkdrive usbip: exit %d)\n", p.busid.c_str(), status);
    return 1;
  }
  // The usbipd's lines from here on, until the import of the device.
  const std::string wanted = "import of " + p.busid + " asked for";
  size_t shown = seen;
  bool imported = false;
  vktest::waitUntil(
      [&] {
        const std::string log = readWholeFd(logFd);
        const size_t complete = log.rfind('\n');
        if (complete != std::string::npos && complete + 1 > shown) {
          for (const std::string& l : lines(log.substr(shown, complete + 1 - shown))) {
            std::printf("usbipd: %s\n", l.c_str());
            imported = imported || l == wanted;
          }
          shown = complete + 1;
        }
        return imported;
      },
      kUsbImportWaitMs, 50);
  std::fflush(nullptr);
  if (!imported) {
    std::printf("usb: no import of %s came within %d s (vkusbip.exe's log: vkc's USB/IP service page)\n", p.busid.c_str(),
                kUsbImportWaitMs / 1000);
    return 1;
  }
  std::printf("usb: the initiator imported %s; vkc's USB/IP service page shows it\n", p.busid.c_str());
  return 0;
}

// Installs the bus driver stand-in into the lab's Wine (in velkor-srv, the
// lab's mount namespace, vkc's environment): "installed", or why not.
std::string installBusDriver(pid_t lab, const std::string& state, const std::string& installer) {
  const std::string display = [&] {
    for (const std::string& l : lines(readTextFile(state + "/vkc.env")))
      if (l.rfind("DISPLAY=", 0) == 0) return l.substr(8);
    return std::string();
  }();
  const std::string out = state + "/vbusinstall.out";
  unlink(out.c_str());
  const int status = inNamespacesOf(
      lab, {{"mnt", CLONE_NEWNS}}, false,
      [&] {
        if (!joinNetns(kSrv)) return 120;
        for (const auto& [name, value] :
             std::vector<std::pair<const char*, std::string>>{{"WINEPREFIX", state + "/wineprefix"},
                                                              {"WINEDEBUG", "-all"},
                                                              {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                              {"TMPDIR", "/tmp"},
                                                              {"LANG", "ru_RU.UTF-8"},
                                                              {"DISPLAY", display}})
          setenv(name, value.c_str(), 1);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execlp("wine", "wine", installer.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      kBusDriverInstallMs);
  std::string said = readTextFile(out);
  said.erase(std::remove(said.begin(), said.end(), '\r'), said.end());
  if (status == 0 && said.find("installed") != std::string::npos) return "installed";
  return format("not installed (exit %d): %s", status, firstLine(said).c_str());
}

// vklab usb --state DIR --build TREE [--windows TREE] [--class HEX] [--id VVVV:PPPP] BUSID
int runUsb(int argc, char** argv) {
  std::string state, build, windows;
  usbPlug p;
  bool wrong = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--state" && more) state = argv[++i];
    else if (a == "--build" && more) build = argv[++i];
    else if (a == "--windows" && more) windows = argv[++i];
    else if (a == "--class" && more) wrong = std::sscanf(argv[++i], "%x", &p.interfaceClass) != 1 || p.interfaceClass > 0xff;
    else if (a == "--id" && more)
      wrong = std::sscanf(argv[++i], "%x:%x", &p.vendor, &p.product) != 2 || p.vendor > 0xffff || p.product > 0xffff;
    else if (p.busid.empty() && a[0] != '-') p.busid = a;
    else wrong = true;
    if (wrong) break;
  }
  if (wrong || state.empty() || build.empty() || !usbBusid(p.busid)) {
    std::fprintf(stderr,
                 "usage: vklab usb --state DIR --build TREE [--windows TREE] [--class HEX] [--id VVVV:PPPP] BUSID\n"
                 "       (scripts/lab.sh usb [--class HEX] [--id VVVV:PPPP] BUSID runs it)\n"
                 "       BUSID as sysfs names a device: 1-1, 2-1.4 ...; the device is a flash drive\n"
                 "       (0781:5567, interface class 08) unless --id and --class say otherwise\n");
    return 2;
  }
  if (p.interfaceClass != 0x08) p.subClass = p.protocol = 0;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // What vklab usb starts carries the lab's mark, as the lab's own do.
  setenv("VK_LAB", state.c_str(), 1);
  const pid_t lab = labPidFrom(state, "vklab.pid");
  const pid_t init = lab ? labPidFrom(state, kTerminalPidFile) : 0;
  if (!lab) {
    std::fprintf(stderr, "vklab usb: no lab is running for %s (scripts/lab.sh up)\n", state.c_str());
    return 1;
  }
  if (!init) {
    std::fprintf(stderr, "vklab usb: the lab's terminal is not running now (it reboots?)\n");
    return 1;
  }
  const std::string installer = windows + "/vkusbip/tests/vbusinstall.exe";
  if (access((state + "/vkc.env").c_str(), F_OK) != 0)
    std::printf("usb: the lab runs without vkc: no initiator listens on %s:780\n", kServer);
  else if (windows.empty() || access(installer.c_str(), F_OK) != 0 ||
           access((windows + "/vkusbip/tests/vbusdrv.sys").c_str(), F_OK) != 0)
    std::printf("usb: the Windows tree has no bus driver stand-in: vkusbip.exe imports, but attaches nothing\n");
  else
    std::printf("usb: the bus driver stand-in in the lab's Wine: %s\n", installBusDriver(lab, state, installer).c_str());
  const std::string logPath = state + "/" + kUsbipdLog;
  const int logFd = open(logPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    std::printf("usb: the usbipd's log %s: %s\n", logPath.c_str(), std::strerror(errno));
    return 1;
  }
  const int status = inNamespacesOf(init, {{"net", CLONE_NEWNET}, {"pid", CLONE_NEWPID}, {"mnt", CLONE_NEWNS}}, true,
                                    [&] { return plugInTerminal(p, build, logFd, logPath); }, kUsbImportWaitMs + 60000);
  close(logFd);
  if (status < 0) std::printf("usb: the terminal's namespaces could not be entered, or the plug-in hung\n");
  return status == 0 ? 0 : 1;
}

// ---- the terminal's init ----------------------------------------------------------------

// What the init and the process that waits for it tell the lab, one line at
// a time on a pipe.
void tell(int fd, const std::string& line) { (void)!write(fd, (line + "\n").data(), line.size() + 1); }

struct terminalPaths {
  std::string bootshell, tolvane;
};

// Process 1 of the terminal's PID namespace, inside its root: the supervisor
// first, a kernel line into the kernel log, then the boot shell on the
// console; then it reaps, as an init does.
int terminalInit(const terminalPaths& paths, int report) {
  setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);
  setenv("TERM", "linux", 1);
  setenv("HOME", "/", 1);
  // The folder of the X server's logs, where the supervisor puts its pipes.
  std::error_code e;
  std::filesystem::create_directories("/X11R7/var/log", e);
  // Held open, so that the supervisor's reader never sees the log's end.
  const int kmsg = open("/proc/kmsg", O_RDWR | O_CLOEXEC);
  const pid_t tolvane = fork();
  if (tolvane == 0) {
    execl(paths.tolvane.c_str(), paths.tolvane.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  tell(report, format("tolvane %d", tolvane));
  // The boot shell waits for the supervisor itself; the kernel's line goes
  // in once the supervisor reads the kernel log.
  struct stat st;
  for (int i = 0; i < 500 && (stat(CATCTL_SOCKET, &st) != 0 || !S_ISSOCK(st.st_mode)); ++i) usleep(10000);
  if (kmsg >= 0) {
    const std::string line = "<5>Linux version 3.2.6 (root@velkor) (gcc version 4.3.2 (Debian 4.3.2-1.1)) #1 SMP\n";
    (void)!write(kmsg, line.data(), line.size());
  }
  const long long started = nowMs();
  const pid_t shell = fork();
  if (shell == 0) {
    setsid();
    const int console = open("/dev/console", O_RDWR);
    if (console < 0) _exit(126);
    ioctl(console, TIOCSCTTY, 1);
    for (int fd = 0; fd < 3; ++fd) dup2(console, fd);
    if (console > 2) close(console);
    execl(paths.bootshell.c_str(), paths.bootshell.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  tell(report, format("bootshell %d %lld", shell, started));
  for (;;) {
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid < 0) {
      if (errno == ECHILD) pause();
      continue;
    }
    const std::string how = WIFSIGNALED(status) ? "killed by " + signalName(WTERMSIG(status))
                                                 : format("exit status %d", WEXITSTATUS(status));
    if (pid == shell) tell(report, "sessionend " + how);
    if (pid == tolvane) tell(report, "note the supervisor ended: " + how);
  }
}

// The lines a growing file has gained since the last look; a file cut short
// is read again from its start.
struct lineTail {
  size_t offset = 0;
  std::string carry;

  void feed(const std::string& path, const std::function<void(const std::string&)>& each) {
    const std::string all = readTextFile(path);
    if (all.size() < offset) offset = 0, carry.clear();
    if (all.size() == offset) return;
    carry += all.substr(offset);
    offset = all.size();
    for (size_t end; (end = carry.find('\n')) != std::string::npos; carry.erase(0, end + 1)) each(carry.substr(0, end));
  }
};

// ---- the lab ---------------------------------------------------------------------------

struct lab {
  options opt;
  FILE* human = stdout;
  std::string why;
  long long t0 = 0;  // the terminal's start

  // The hosts.
  std::unique_ptr<NetLab> net;
  std::string tree, dnsLog;
  std::vector<std::string> dnsArgs, dnsTags;  // its command line and tags at its start
  pid_t dnsmasq = -1;

  // The terminal.
  int ptyMaster = -1;
  std::string ptySlave;
  pid_t keeper = -1;  // waits for the terminal's init
  pid_t initPid = -1;  // the init as this process sees it
  int report = -1;
  std::string reportIn;
  pid_t bootshellPid = -1;
  long long bootshellMs = 0;
  long long pidNamespace = 0;
  bool terminalEnded = false;
  std::string endedBy;
  std::string sessionEnd;

  // The console.
  consoleScreen screen;
  std::string lastShown;
  long long consoleQuietSince = 0, ptyQuietUntil = 0;
  bool consoleDirty = false;

  // The configurator's side.
  int discoveryFd = -1;
  bool announced = false;
  discovery announce, probed;
  int link = -1;
  bool linkConnecting = false;
  std::string linkIn;
  bool helloSeen = false;
  std::deque<std::string> logTail;
  bool sessionUp = false;
  std::string sessionClient;  // how the session's remote-desktop client ended

  // dnsmasq's log.
  lineTail dnsTail;
  bool leased = false, configFetched = false;
  std::vector<std::string> tftpFiles;

  // The hand-over.
  bool handedOver = false;
  std::string handoverArgv, global;
  long long sessionPid = -1, handoverMs = 0;

  bool stdinWatched = false, enterPressed = false;

  // Keys for the console (vklab keys): the listening socket and the
  // requests not yet answered.
  int keysListen = -1;
  std::string keysSocket;
  struct keyRequest {
    int fd = -1;
    std::string in;
    bool complete = false;
    std::string when, until;
    std::vector<std::string> keys;
    size_t typed = 0;  // keys typed so far (of this tap, with until)
    long long deadline = 0, typedAt = 0;
    bool started = false;  // when's text was seen (or none was asked for)
  };
  std::vector<keyRequest> keyRequests;

  // The configurator under Wine (vkc mode).
  std::string dataRoot, programs, prefix, shots, display, vkcdrive, vkcOut;
  pid_t vkcPid = -1;       // vkc.exe under Wine, once started
  bool vkcEndSaid = false;
  dhcpLabService dhcp;
  bool wineStarted = false;
  long long vkcReadyMs = 0;
  int drives = 0;
  struct driveRun {
    std::vector<std::string> commands;
    pid_t pid = -1;
    std::string log;
    int status = -1;  // -1: its guard ended it
    std::string output;
    long long started = 0, ms = 0;  // its start, and how long it ran
  };
  driveRun untilRow;        // the row awaited while the terminal boots
  bool listed = false, folderWritten = false, rowFound = false;
  timespec bootWall{};  // the boot's start by the wall clock, as files are stamped
  long long listedMs = 0, folderMs = 0;
  std::string listedRow;
  lineTail spoolTail;
  std::vector<std::string> shotFiles;
  std::string dhcpSeen;  // the DHCP folder as the DHCP service last read it
  long long dhcpLooked = 0;
  bool dhcpService = false;  // "Velkor DHCP" registered under the lab's Wine
  long long vkcStartedMs = 0;
  pid_t dhcpServicePid = 0;   // its process while it runs

  bool vkcMode() const { return !opt.windows.empty(); }

  // ---- output ----

  // A line of what happens: the time from the terminal's start and who says it.
  void say(const std::string& tag, const std::string& text) {
    if (t0 && !tag.empty()) std::fprintf(human, "%7lld ms  %-8s %s\n", nowMs() - t0, tag.c_str(), text.c_str());
    else std::fprintf(human, "%s\n", text.c_str());
    std::fflush(human);
  }
  void block(const std::string& text) {
    std::fputs(text.c_str(), human);
    std::fflush(human);
  }

  void showScreen(const consoleScreen& s) {
    const std::string text = s.text("                    ");
    if (text.empty() || text == lastShown) return;
    lastShown = text;
    say("console", "the terminal's screen:");
    block(text);
  }

  // ---- set-up ----

  bool network() {
    net = std::make_unique<NetLab>();
    if (!net->ok || !net->addHost(kSrv, "srv", std::string(kServer) + "/24") || !net->addHost(kTerm, "eth0", ""))
      return why = "the switch and the hosts velkor-srv, velkor-term", false;
    if (shell(std::string("ip -n ") + kTerm + " link set eth0 address " + kMac) != 0)
      return why = "the terminal's MAC", false;
    const std::string out =
        std::string("ip netns add ") + kOut + " && ip -n " + kOut + " link set lo up && ip link add out netns " + kSrv +
        " type veth peer name eth0 netns " + kOut + " && ip -n " + kSrv + " addr add 10.88.1.1/24 dev out && ip -n " +
        kSrv + " link set out up && ip -n " + kOut + " addr add " + kOutside + "/24 dev eth0 && ip -n " + kOut +
        " link set eth0 up && ip -n " + kOut + " route add default via 10.88.1.1 && ip netns exec " + kSrv +
        " sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'";
    if (shell(out) != 0) return why = "the host velkor-out and its route", false;
    if (vkcMode() && (!net->addHost(kSpare, "eth0", "") ||
                      shell(std::string("ip -n ") + kSpare + " link set eth0 address " + kSpareMac) != 0))
      return why = "the host velkor-spare", false;
    return true;
  }

  bool makeTree() {
    if (vkcMode()) {
      if (!seedData() || !makePrograms()) return false;
      std::error_code e;
      std::filesystem::create_directories(programs + "/TFTPDROOT/" + kVersion + "/packages", e);
      return writePackages(programs + "/TFTPDROOT/" + kVersion + "/packages/") &&
             writeVersionInstall(programs + "/TFTPDROOT/" + kVersion) && tftpView();
    }
    tree = opt.state + "/tree";
    shell("rm -rf " + shellWord(tree));
    std::error_code e;
    std::filesystem::create_directories(tree, e);
    if (e) return why = "the tree's folder " + tree + ": " + e.message(), false;
    if (!opt.tree.empty()) {
      if (shell("cp -a " + shellWord(opt.tree + "/.") + " " + shellWord(tree + "/")) != 0)
        return why = "copying " + opt.tree, false;
    } else {
      // As the configurator keeps them: UTF-16 with the mark; list.vkc by hand.
      const std::string own = std::string("server = ") + kServer + "\r\nmanaged = " + kServer + "\r\nhttpd = " +
                              kServer + "\r\n";
      if (!writeFile(tree + "/Everyone/list.vkc", std::string(kMac) + " (lab1)\r\n") ||
          !writeFile(tree + "/Terminals/" + kMacFolder + "/config.vkc", utf16(own)) ||
          !writeFile(tree + "/Everyone/all.vkc", utf16("resolution = 1024x768\r\n")))
        return why = "the configuration files", false;
    }
    return writePackages(tree + "/" + kVersion + "/packages/");
  }

  // The packages the boot asks for; the graphic one brings the session
  // program's stand-in, which hands over to this program.
  bool writePackages(const std::string& packages) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return why = "this program's path", false;
    const std::string gm = "#!/bin/sh\n# The session program's stand-in of the lab.\nexec " + std::string(self, n) +
                           " session \"$0\" \"$@\"\n";
    const std::vector<packEntry> base = {{"usr", 3, ""}, {"usr/share", 3, ""}, {"usr/share/velkor", 3, ""}};
    std::vector<packEntry> graphic = base;
    graphic.push_back({"usr/share/velkor/graphic", 1, "lab\n"});
    graphic.push_back({"sbin/gm", 1, gm});
    for (const auto& [name, entries] :
         std::vector<std::pair<std::string, std::vector<packEntry>>>{{"f", base}, {"graphic", graphic}}) {
      if (access((packages + name).c_str(), F_OK) == 0) continue;  // a data folder's own
      if (!writeFile(packages + name, pack(entries))) return why = "the package " + name, false;
    }
    return true;
  }

  // dnsmasq's command line: with vkc, the ranges of the data root and the
  // files of its tags, reservations and options; without, the generated
  // tree's few options.
  std::vector<std::string> dnsmasqCommand() {
    char verifier[33];
    setupPasswordVerifier(kPassword, verifier);
    // With vkc, the DHCP service of the data root vkc keeps gives the ranges.
    std::vector<std::string> args = dnsmasqArgs("srv", vkcMode() ? "" : "10.88.0.100", "10.88.0.199", "/tmp/dnsmasq");
    args.push_back("--enable-tftp");
    args.push_back("--tftp-root=" + tree);
    if (vkcMode()) {
      const std::vector<std::string> service = dhcpLabArguments(dhcp, opt.state);
      args.insert(args.end(), service.begin(), service.end());
    } else {
      for (const std::string& a :
           {std::string("--dhcp-option=3,") + kServer,
            std::string("--dhcp-option=tag:vk,66,") + kServer,
            std::string("--dhcp-option=tag:vk,67,") + kVersion + "/velkor.pxe",
            std::string("--dhcp-option=tag:vk,18,") + verifier, std::string("--dhcp-host=") + kMac + "," + kTerminal})
        args.push_back(a);
    }
    return args;
  }

  // The files of the DHCP service (dhcp_option_files.h) as it last read
  // the data root: the terminals' tags, which dnsmasq reads at its start,
  // and the reservations and ignored MACs, and the options, which it reads
  // again on SIGHUP.  In the state folder, where the user can read them.
  std::string dhcpTagsFile() const { return opt.state + "/dhcp-tags"; }
  std::string dhcpHostsFile() const { return opt.state + "/dhcp-hosts"; }
  std::string dhcpOptionsFile() const { return opt.state + "/dhcp-options"; }
  bool writeDhcpFiles() {
    if (writeDhcpLabFiles(dhcp, opt.state)) return true;
    return why = "the DHCP service's files in " + opt.state, false;
  }

  // Times dnsmasq said it read the options file (at its start and at each
  // SIGHUP, after the hosts file).
  size_t dhcpFileReadings() {
    const std::string log = readTextFile(dnsLog), line = "read " + dhcpOptionsFile() + "\n";
    size_t n = 0;
    for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  }

  bool startDnsmasq() {
    if (vkcMode()) {
      convertDhcp();
      if (!writeDhcpFiles()) return false;
    }
    dnsArgs = dnsmasqCommand();
    return launchDnsmasq();
  }

  bool launchDnsmasq() {
    mkdir("/tmp/dnsmasq", 0755);
    dnsLog = opt.state + "/dnsmasq.log";
    dnsTags = dhcp.tags;
    dnsmasq = net->start(kSrv, dnsArgs, dnsLog);
    // A guard, not a pace: on a busy machine dnsmasq took seconds to say so.
    // Its end is looked at without reaping it: the lab's end still waits for it.
    siginfo_t end{};
    const auto ended = [&] { return dnsmasq <= 0 || childEnded(dnsmasq, &end); };
    const auto ready = [&] {
      return readTextFile(dnsLog).find("TFTP root") != std::string::npos && (!vkcMode() || dhcpFileReadings() > 0);
    };
    if (waitStep([&] { return ended() || ready(); }, 30000) && !ended()) return true;
    std::string how;
    if (dnsmasq <= 0)
      how = "it could not be started; ";
    else if (ended())
      how = endText(end) + "; ";
    return failed("dnsmasq did not start (" + how + "its log: " + dnsLog + ")");
  }

  // The DHCP service's reading as one line: its ranges, and its
  // reservations and ignored MACs by name while they are few (the files
  // hold them all).
  std::string dhcpSummary() const {
    std::string t;
    for (const std::string& r : dhcp.ranges) t += (t.empty() ? "ranges " : ", ") + r;
    if (t.empty()) t = "no range";
    constexpr size_t kNamed = 4;
    if (dhcp.reservations.size() > kNamed)
      t += format("; %zu reservations", dhcp.reservations.size());
    else
      for (const std::string& r : dhcp.reservations) t += "; reserved " + r;
    if (dhcp.ignored.size() > kNamed)
      t += format("; %zu MACs ignored", dhcp.ignored.size());
    else
      for (const std::string& m : dhcp.ignored) t += "; ignored " + m;
    return t + format("; %zu options", dhcp.options.size());
  }

  // The DHCP service reads the data root again.  With the same ranges and
  // tags the running dnsmasq reads its hosts and options files again on
  // SIGHUP: the server stays, and so do its leases.  Those it reads at its
  // start only: when they changed it starts again (its lease file stays).
  bool restartDhcp(const std::string& why) {
    dhcpSeen = dhcpFolderState();
    convertDhcp();
    bool ok = writeDhcpFiles();
    const std::vector<std::string> command = dnsmasqCommand();
    std::string how;
    if (ok && command == dnsArgs && dhcp.tags == dnsTags && dnsmasq > 0 && !childEnded(dnsmasq)) {
      const size_t before = dhcpFileReadings();
      kill(dnsmasq, SIGHUP);
      ok = waitStep([&] { return dhcpFileReadings() > before || childEnded(dnsmasq); }, 30000) &&
           !childEnded(dnsmasq);
      how = ok ? "dnsmasq read " + dhcpHostsFile() + " and " + dhcpOptionsFile() + " again"
               : "dnsmasq did not read its files again (its log: " + dnsLog + ")";
    } else if (ok) {
      net->stop(dnsmasq);
      dnsTail = lineTail();
      dnsArgs = command;
      ok = launchDnsmasq();
      how = ok ? "dnsmasq started again (its ranges, or the terminals with options of their own, changed)"
               : "dnsmasq did not start (its log: " + dnsLog + ")";
    } else {
      how = "dnsmasq serves on as it was: " + this->why;
    }
    say("dhcp", "the data root read again (" + why + "): " + dhcpSummary() + "; " + how);
    for (const std::string& n : dhcp.notes) say("dhcp", "  " + n);
    return ok;
  }

  // The DHCP folder's names, sizes and times: vkc restarts its DHCP service
  // when it saves ranges, ignored MACs or default options there, and so
  // the lab's service reads it again when it changes.
  std::string dhcpFolderState() {
    std::string state;
    std::vector<std::string> names;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(dataRoot + "/DHCP", e)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      struct stat st;
      if (stat(n.c_str(), &st) == 0)
        state += format("%s %lld %lld.%09ld\n", n.c_str(), static_cast<long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    }
    return state;
  }

  // The process of the "Velkor DHCP" stand-in of this lab (0 when none runs).
  // The one last seen is looked at first: the whole of /proc only when it
  // is gone.
  pid_t dhcpServiceProcess() {
    const std::string mark = "VK_LAB=" + opt.state + std::string(1, '\0');
    const auto isStandin = [&](const std::string& proc) {
      return readTextFile(proc + "/cmdline").find("vksvcservice.exe") != std::string::npos &&
             readTextFile(proc + "/environ").find(mark) != std::string::npos;
    };
    if (dhcpServicePid > 0 && isStandin("/proc/" + std::to_string(dhcpServicePid))) return dhcpServicePid;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", e)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      if (isStandin(entry.path().string())) return static_cast<pid_t>(std::atoi(name.c_str()));
    }
    return 0;
  }

  void watchDhcpFolder() {
    if (nowMs() - dhcpLooked < 1000) return;
    dhcpLooked = nowMs();
    if (dhcpService) {
      const pid_t now = dhcpServiceProcess();
      if (now != dhcpServicePid) {
        if (now == 0) say("dhcp", "vkc stopped \"Velkor DHCP\" (dnsmasq serves on)");
        else if (dhcpServicePid != 0 || dhcpLooked - vkcStartedMs > 3000) restartDhcp("vkc restarted \"Velkor DHCP\"");
        dhcpServicePid = now;
      }
    }
    const std::string state = dhcpFolderState();
    if (dhcpSeen.empty()) dhcpSeen = state;
    if (state == dhcpSeen) return;
    dhcpSeen = state;
    restartDhcp("vkc saved its DHCP folder");
  }

  // After a reboot: the terminal's root and everything the lab knew of the
  // last boot go; the DHCP service reads the data root again.
  bool prepareReboot() {
    stopTerminal();
    if (untilRow.pid > 0) kill(untilRow.pid, SIGKILL), waitpid(untilRow.pid, nullptr, 0), untilRow.pid = -1;
    for (const char* mount : {TERMINAL_ROOT, "/tmp/rootwork"}) {
      umount2(mount, MNT_DETACH);
      rmdir(mount);
    }
    if (ptyMaster >= 0) close(ptyMaster), ptyMaster = -1;
    if (report >= 0) close(report), report = -1;
    screen = consoleScreen();
    lastShown.clear();
    consoleDirty = false;
    reportIn.clear();
    initPid = bootshellPid = -1;
    terminalEnded = handedOver = sessionUp = leased = configFetched = announced = false;
    folderWritten = listed = rowFound = false;
    endedBy.clear(), sessionEnd.clear(), sessionClient.clear(), handoverArgv.clear(), global.clear(), listedRow.clear();
    tftpFiles.clear();
    sessionPid = -1, handoverMs = 0;
    spoolTail = lineTail();
    return restartDhcp("before the boot");
  }

  // ---- the configurator's data root and install (vkc mode) ----

  // A Linux path as Wine's Z: drive names it.
  static std::string onZ(const std::string& path) {
    std::string w = "Z:" + path;
    for (char& c : w)
      if (c == '/') c = '\\';
    return w;
  }

  // The data root vkc keeps, seeded once: the terminal list naming lab1,
  // the settings for everyone, the DHCP defaults as vkc's option files and
  // a range; no terminal folder (vkc writes it when it hears the terminal).
  bool seedData() {
    dataRoot = opt.state + "/data";
    std::error_code e;
    for (const char* folder : {"Everyone", "Terminals", "Templates", "Connections", "ListIncludes", "DHCP", "Logs"})
      std::filesystem::create_directories(dataRoot + "/" + folder, e);
    if (e) return why = "the data root " + dataRoot + ": " + e.message(), false;
    if (access((dataRoot + "/Everyone/list.vkc").c_str(), F_OK) == 0) return true;  // kept from an earlier run
    char verifier[33];
    setupPasswordVerifier(kPassword, verifier);
    const std::string own = std::string("server = ") + kServer + "\r\nmanaged = " + kServer + "\r\nhttpd = " +
                            kServer + "\r\n";
    if (!writeFile(dataRoot + "/Everyone/list.vkc", std::string(kMac) + " (lab1)\r\n") ||
        !writeFile(dataRoot + "/Everyone/all.vkc", utf16(own)) ||
        !writeFile(dataRoot + "/DHCP/066.str", kServer) ||
        !writeFile(dataRoot + "/DHCP/067.str", std::string(kVersion) + "/velkor.pxe") ||
        !writeFile(dataRoot + "/DHCP/018.str", verifier) ||
        !writeFile(dataRoot + "/DHCP/ip_range", "10.88.0.100-10.88.0.150\n"))
      return why = "seeding the data root " + dataRoot, false;
    return true;
  }

  // The install vkc runs from, the lab's own: Bin and Docs copied from the
  // Windows tree at each start (what vkc's tools write beside their
  // programs, such as the CD tool's mkisofs.cmdline, stays in the state
  // folder and never reaches the build tree), and TFTPDROOT\5.0.7 with
  // what an installed version holds.
  bool makePrograms() {
    programs = opt.state + "/programs";
    std::error_code e;
    std::filesystem::create_directories(programs + "/TFTPDROOT", e);
    for (const char* folder : {"Bin", "Docs"}) {
      const std::string copy = programs + "/" + folder;
      // An earlier lab's copy, or its link into the build tree (removed as
      // a link: what it points at is left alone).
      std::filesystem::remove_all(copy, e);
      if (!e) copyInstall(opt.windows + "/" + folder, copy, e);
      if (e) return why = "copying " + opt.windows + "/" + folder + " to " + copy + ": " + e.message(), false;
    }
    return true;
  }

  // A folder of the install copied, without the command lines the tree's
  // own tests have the tools' stand-ins write beside themselves: no part of
  // an install, and written and removed while a test runs alongside (a copy
  // of all would then miss a file it listed).
  static void copyInstall(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& e) {
    std::filesystem::create_directories(to, e);
    if (e) return;
    for (const auto& entry : std::filesystem::directory_iterator(from, e)) {
      if (entry.path().extension() == ".cmdline") continue;
      const std::filesystem::path target = to / entry.path().filename();
      if (entry.is_directory(e)) copyInstall(entry.path(), target, e);
      else if (!e) std::filesystem::copy(entry.path(), target, e);
      if (e) return;
    }
  }

  // What vkc counts as an installed version (its folder in TFTPDROOT holds
  // velkor.pxe), and what its CD and USB tools put on a medium beside the
  // lab's packages: the boot loader's files (packages/kernel, initrd and
  // memtest).  The tree builds none of them, nor does the lab's terminal
  // take them (it starts its boot shell directly): they are stand-ins that
  // say so.  A file already there (an earlier run's) is kept.
  bool writeVersionInstall(const std::string& version) {
    for (const char* name : {"velkor.pxe", "packages/kernel", "packages/initrd", "packages/memtest"}) {
      const std::string path = version + "/" + name;
      if (access(path.c_str(), F_OK) == 0) continue;
      if (!writeFile(path, std::string("The lab's stand-in of ") + name + " of Velkor " + kVersion +
                               ": the lab's terminal starts its boot shell without it.\n"))
        return why = "the version's file " + path, false;
    }
    return true;
  }

  // dnsmasq's TFTP root: a view of the data root as the terminal asks for
  // it (empty configuration prefix), the version's folder beside; never
  // DHCP or Logs.  Bound, so that dnsmasq sees what vkc writes at once.
  bool tftpView() {
    tree = "/tmp/tftp";
    mkdir(tree.c_str(), 0755);
    std::vector<std::pair<std::string, std::string>> binds;
    for (const char* folder : {"Everyone", "Terminals", "Templates", "Connections", "ListIncludes"})
      binds.push_back({dataRoot + "/" + folder, tree + "/" + folder});
    binds.push_back({programs + "/TFTPDROOT/" + kVersion, tree + "/" + kVersion});
    for (const auto& [from, to] : binds) {
      mkdir(to.c_str(), 0755);
      if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return why = "binding " + from + " into the TFTP root: " + std::strerror(errno), false;
    }
    return true;
  }

  // The lab's DHCP service from the data root, as dnsmasq's arguments.
  void convertDhcp() {
    dhcp = dhcpFromDataRoot(dataRoot, 0x0A580000u, 0xFFFFFF00u);
  }

  // Runs a command line in velkor-srv (the lab's mount namespace, its
  // environment) to its end, at most ms; its exit code, -1 when killed.
  int runInServer(const std::string& command, const std::string& log, int ms, bool stoppable = true) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      defaultSignals();
      if (!joinNetns(kSrv)) _exit(120);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return waitFor(pid, ms, stoppable);
  }

  // A stop (lab.sh down, Ctrl-C, a hang-up) is honoured at once: every wait
  // of the start-up and the boot gives up on it, and no further step is
  // taken; only the ending's own waits (stoppable false) run their course.
  static bool stopAsked() { return s_stopSignal != 0; }
  static int waitFor(pid_t pid, int ms, bool stoppable = true) {
    return waitChildFor(pid, ms, stoppable ? stopAsked : nullptr);
  }
  // Waits up to ms (scaled) for done(), giving up at a stop; done()'s answer.
  static bool waitStep(const std::function<bool()>& done, int ms) {
    vktest::waitUntil([&] { return stopAsked() || done(); }, ms, 20);
    return done();
  }
  // False once a stop came, which is then the reason: the next step is not
  // taken.
  bool going() {
    if (!stopAsked()) return true;
    why = "stopped (" + signalName(s_stopSignal) + ")";
    return false;
  }
  // A step that failed: false, with its reason, or the stop's when a stop
  // cut it short.
  bool failed(const std::string& reason) {
    if (going()) why = reason;
    return false;
  }

  // vkcdrive.exe with one command an argument, started in velkor-srv; it
  // waits up to pipeWaitMs (scaled) for the pipe.
  driveRun startDrive(const std::vector<std::string>& commands, long long pipeWaitMs = kPipeWaitMs) {
    driveRun d;
    d.commands = commands;
    d.started = nowMs();
    d.log = opt.state + "/vkcdrive-" + std::to_string(++drives) + ".out";
    std::string line = "exec wine " + shellWord(vkcdrive) + " -w " +
                       std::to_string(std::min(3600LL, std::max(1LL, vktest::guardMs(pipeWaitMs) / 1000)));
    for (const std::string& c : commands) line += " " + shellWord(c);
    unlink(d.log.c_str());
    std::fflush(nullptr);
    d.pid = fork();
    if (d.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      defaultSignals();
      if (!joinNetns(kSrv)) _exit(120);
      const int out = open(d.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return d;
  }

  static std::string driveOutput(const driveRun& d) {
    std::string out = readTextFile(d.log);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
  }

  // True once the run ended (its output then read).
  static bool driveDone(driveRun& d) {
    if (d.pid <= 0) return true;
    int status = 0;
    if (waitpid(d.pid, &status, WNOHANG) != d.pid) return false;
    d.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    d.pid = -1;
    d.ms = nowMs() - d.started;
    d.output = driveOutput(d);
    return true;
  }

  // vkcdrive with the commands, to its end (at most ms, scaled); a run that
  // failed is said (quiet: left to the caller).
  driveRun drive(const std::vector<std::string>& commands, int ms, bool quiet = false,
                 long long pipeWaitMs = kPipeWaitMs) {
    if (vkcdrive.empty()) return {};
    driveRun d = startDrive(commands, pipeWaitMs);
    d.status = waitFor(d.pid, ms);
    d.pid = -1;
    d.ms = nowMs() - d.started;
    d.output = driveOutput(d);
    if (d.status != 0 && !quiet) sayDriveFailed(d);
    return d;
  }

  // A run of vkcdrive that failed: its commands, how it ended, what it
  // said and the tail of vkc's log.
  static std::string driveHow(const driveRun& d) {
    std::string commands;
    for (const std::string& c : d.commands) commands += (commands.empty() ? "'" : " '") + c + "'";
    const std::string how = d.status == -1  ? format("did not end within %lld ms and was killed", d.ms)
                            : d.status == 1 && ("\n" + d.output).find("\nerror") != std::string::npos
                                ? format("ended with 1 after %lld ms (a command said \"error\")", d.ms)
                            : d.status == 3
                                ? format("ended with 3 after %lld ms (vkc's lab pipe not reached, or it broke off)", d.ms)
                                : format("ended with %d after %lld ms", d.status, d.ms);
    return "vkcdrive " + commands + " " + how;
  }
  static std::string driveSaid(const driveRun& d) {
    std::string said;
    for (const std::string& l : lines(d.output)) said += "    " + l + "\n";
    return said.empty() ? "    (nothing)\n" : said;
  }
  // How a run ended and what it said, as one text.
  static std::string driveFailure(const driveRun& d) {
    if (d.commands.empty()) return "vkcdrive did not run";
    return driveHow(d) + "; it said:\n" + driveSaid(d);
  }
  void sayDriveFailed(const driveRun& d) {
    say("vkc", driveHow(d) + "; it said:");
    block(driveSaid(d));
    say("vkc", "vkc.log's tail:");
    block(vkcLogTail(10));
  }

  static std::vector<std::string> linesWith(const std::string& text, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& l : lines(text))
      if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
    return out;
  }

  // A screenshot of vkc's window into the lab's folder; its path, "" when
  // none was taken.
  std::string shot(const std::string& name) {
    const std::string file = shots + "/" + name;
    unlink(file.c_str());
    const driveRun d = drive({"shot " + onZ(file)}, 60000);
    if (access(file.c_str(), F_OK) != 0) return "";
    shotFiles.push_back(file);
    return file;
  }

  std::string vkcLogTail(size_t n) { return fileTail(dataRoot + "/Logs/vkc.log", n); }
  static std::string fileTail(const std::string& path, size_t n) {
    std::vector<std::string> all = lines(readTextFile(path));
    std::string out;
    for (size_t i = all.size() > n ? all.size() - n : 0; i < all.size(); ++i) out += "    " + all[i] + "\n";
    return out;
  }

  // The display, the wine server, the registry's install key and vkc.exe
  // in velkor-srv; ready when its window answers on the lab pipe (or, with
  // no client built, when its log has begun).
  bool startVkc() {
    const std::string log = opt.state + "/wine.log";
    unlink(log.c_str());
    // Discovery's probe to everyone needs a route out of the server.
    if (shell(std::string("ip -n ") + kSrv + " route add default dev srv") != 0)
      return why = "the default route of velkor-srv", false;
    if (opt.show) {
      const char* d = std::getenv("DISPLAY");
      display = d && *d ? d : "";
      if (display.empty()) return why = "--show needs DISPLAY", false;
    } else {
      display = ":9";
      net->start(kSrv, {"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, opt.state + "/xvfb.log");
      if (!waitStep([] { return access("/tmp/.X11-unix/X9", F_OK) == 0; }, 30000))
        return failed("Xvfb did not start (" + opt.state + "/xvfb.log)");
    }
    prefix = opt.state + "/wineprefix";
    shots = opt.state + "/shots";
    std::error_code e;
    std::filesystem::create_directories(shots, e);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("TMPDIR", "/tmp", 1);
    setenv("LANG", "ru_RU.UTF-8", 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VELKOR_VKC_LAB_PIPE", "1", 1);
    // A prefix is made once; one without its C: drive (a copy an earlier
    // lab left half made) is made again.
    if (access((prefix + "/system.reg").c_str(), F_OK) != 0 || access((prefix + "/dosdevices/c:").c_str(), F_OK) != 0) {
      const std::string source = opt.windows + "/wineprefix";
      shell("rm -rf " + shellWord(prefix));
      if (access((source + "/system.reg").c_str(), F_OK) == 0) {
        say("lab", "the lab's Wine prefix: a copy of " + source);
        // Hard links where they can be; they cannot across mounts (a state
        // folder under /tmp is one in the lab's namespace, bound from this
        // machine's /tmp), and the links made before the first refusal go
        // before the plain copy, which would otherwise land inside them.
        shell("cp -al " + shellWord(source) + " " + shellWord(prefix) + " 2>/dev/null || { rm -rf " +
              shellWord(prefix) + " && cp -a " + shellWord(source) + " " + shellWord(prefix) + "; }");
        shell("for f in " + shellWord(source) + "/*.reg; do cp --remove-destination \"$f\" " + shellWord(prefix) + "/; done");
      } else {
        say("lab", "the lab's Wine prefix: made once, in " + prefix + " (half a minute)");
      }
    }
    wineStarted = true;
    std::filesystem::create_directories(prefix, e);
    // One batch under one wine start: the install key; "Velkor DHCP", the
    // test tree's service stand-in registered under the service's name, so
    // that vkc's DHCP service page shows it running, can restart it (the
    // lab's DHCP service reads the data root again at each restart) and
    // shows dnsmasq's log, which it relays; it answers vkc's address query
    // with none, so discovery writes the lease to "ip".  "Velkor USBIP
    // Initiator" is the real vkusbip.exe.
    const std::string standin = opt.windows + "/vkc/vksvcservice.exe";
    std::string usbip = programs + "/Bin/vkusbip.exe";
    if (access(usbip.c_str(), F_OK) != 0) usbip = opt.windows + "/vkusbip/vkusbip.exe";
    dhcpService = access(standin.c_str(), F_OK) == 0;
    // On the lab's own X server no window manager runs, and Wine would wait
    // up to 2 s for one each time a window is shown or hidden: its windows
    // are then its own to manage.  On the user's display its manager does.
    std::string batch = "@echo off\r\n"
                        "reg add \"HKCU\\Software\\Wine\\X11 Driver\" /v Managed /t REG_SZ /d " +
                        std::string(opt.show ? "Y" : "N") + " /f >nul\r\n"
                        "reg add \"HKLM\\Software\\Velkor\" /v Programs /t REG_SZ /d \"" + onZ(programs) + "\" /f\r\n"
                        "if errorlevel 1 exit 1\r\n"
                        "reg add \"HKLM\\Software\\Velkor\" /v Data /t REG_SZ /d \"" + onZ(dataRoot) + "\" /f\r\n"
                        "if errorlevel 1 exit 1\r\n";
    if (dhcpService)
      batch += "sc delete \"Velkor DHCP\" >nul 2>&1\r\n"
               "sc create \"Velkor DHCP\" binpath= \"" + onZ(standin) +
               " --name \\\"Velkor DHCP\\\" --slot \\\\.\\mailslot\\VKDHCPLogging --source 3"
               " --line \\\"Velkor DHCP: the lab's dnsmasq serves the data root.\\\" --follow \\\"" + onZ(dnsLog) + "\\\"\"\r\n"
               "sc start \"Velkor DHCP\"\r\n"
               "if errorlevel 1 echo sc start \"Velkor DHCP\": status %errorlevel%\r\n";
    if (access(usbip.c_str(), F_OK) == 0)
      batch += "sc delete \"Velkor USBIP Initiator\" >nul 2>&1\r\n"
               "sc create \"Velkor USBIP Initiator\" binpath= \"" + onZ(usbip) + "\"\r\n"
               "sc start \"Velkor USBIP Initiator\"\r\n"
               "if errorlevel 1 echo sc start \"Velkor USBIP Initiator\": status %errorlevel%\r\n";
    const std::string batchFile = opt.state + "/wine-setup.bat";
    writeFile(batchFile, batch);
    // The next lab's start removes this log: a failure carries its tail.
    if (const int status = runInServer("wineserver -p && wine cmd /c " + shellWord(onZ(batchFile)), log, 180000);
        status != 0)
      return failed("Wine's prefix and the install key (status " + std::to_string(status) + "; " + log + "'s tail:\n" +
                    fileTail(log, 15) + ")");
    for (const std::string& candidate : {programs + "/Bin/vkcdrive.exe", opt.windows + "/vkc/vkcdrive.exe"})
      if (vkcdrive.empty() && access(candidate.c_str(), F_OK) == 0) vkcdrive = candidate;
    // What lab.sh vkc needs beside the prefix.
    writeFile(opt.state + "/vkc.env", "DISPLAY=" + display + "\nVKCDRIVE=" + vkcdrive + "\n");
    vkcOut = opt.state + "/vkc.out";
    const long long started = nowMs();
    vkcStartedMs = started;
    dhcpServicePid = dhcpServiceProcess();
    const pid_t vkc = net->start(kSrv, {"wine", programs + "/Bin/vkc.exe", "--lab-pipe"}, vkcOut);
    vkcPid = vkc;
    const std::string vkcLog = dataRoot + "/Logs/vkc.log";
    bool ready = false;
    // A guard: on a busy machine vkc's first start in a fresh prefix took
    // seconds; a vkc that ended is not waited for.  A run of vkcdrive that
    // waited for the pipe to its end (vkc not up yet) or that its own guard
    // ended (Wine slow to start it) is tried again; runs that end sooner
    // without the answer (no program, a pipe that broke off) fail the same
    // way each time: the third in a row ends the wait, naming its status.
    constexpr long long kPipeTryMs = 10000;
    constexpr int kAtOnceTries = 3;
    int atOnce = 0;
    siginfo_t vkcEnd{};
    driveRun last;
    const auto vkcGone = [&] {
      return failed("vkc.exe " + (vkc <= 0 ? std::string("could not be started") : endText(vkcEnd)) + " (" + vkcOut +
                    "; vkc.log's tail:\n" + vkcLogTail(10) + ")");
    };
    for (const long long end = nowMs() + vktest::guardMs(180000); !ready && nowMs() < end && !s_stopSignal;) {
      if (vkc <= 0 || childEnded(vkc, &vkcEnd)) return vkcGone();
      if (!vkcdrive.empty()) {
        last = drive({"echo ready"}, 15000, true, kPipeTryMs);
        ready = last.status == 0 && last.output.find("ready") != std::string::npos;
        const long long pipeWait = std::min(3600LL, std::max(1LL, vktest::guardMs(kPipeTryMs) / 1000)) * 1000;
        const bool waitedOut = last.status == 3 && last.ms >= pipeWait;
        atOnce = !ready && last.status != -1 && !waitedOut ? atOnce + 1 : 0;
        if (atOnce == kAtOnceTries) {
          if (childEnded(vkc, &vkcEnd)) return vkcGone();
          return failed("vkc's lab pipe did not answer: " + driveFailure(last) + "; vkc.log's tail:\n" + vkcLogTail(10));
        }
      } else if (!readTextFile(vkcLog).empty()) {
        // The window is up once its discovery socket (UDP 779) is: the
        // window opens it as it is made.
        ready = runInServer("grep -q ':030B ' /proc/net/udp", "/dev/null", 5000) == 0;
      }
      if (!ready) usleep(300000);
    }
    vkcReadyMs = nowMs() - started;
    if (!going()) return false;
    if (!ready && !vkcdrive.empty())
      return why = "vkc's lab pipe did not answer within " + std::to_string(vktest::guardMs(180000)) +
                   " ms (the last try: " + driveFailure(last) + "; vkc.log's tail:\n" + vkcLogTail(10) + ")",
             false;
    if (!ready) return why = "vkc.exe wrote no log or opened no window (" + vkcOut + ")", false;
    return true;
  }

  void stopVkc() {
    if (!wineStarted) return;
    const std::string log = opt.state + "/wine.log";
    runInServer("wineserver -k", log, 15000, false);
    wineStarted = false;
  }

  // The supervisor's spool, while the log link has not taken it (vkc's
  // live log has it then).
  void tailSpool() {
    spoolTail.feed(TERMINAL_ROOT "/tmp/all.log", [&](const std::string& line) { onLogLine(line); });
  }

  // vkc.exe's end, said once when it comes (the lab stays up without
  // it): how it ended and the last lines of its log, which tell why (a
  // close asked for, a second instance's request).
  void watchVkcEnd() {
    siginfo_t end{};
    if (vkcEndSaid || vkcPid <= 0 || !childEnded(vkcPid, &end)) return;
    vkcEndSaid = true;
    say("vkc", "vkc.exe is gone (" + endText(end) + "); the lab stays up without it. vkc.log's tail (" + dataRoot +
                   "/Logs/vkc.log):");
    block(vkcLogTail(5));
  }

  // What vkc shows of the terminal: its folder files, then its row.
  void watchVkc() {
    watchVkcEnd();
    if (!sessionUp && access(TERMINAL_ROOT HANDOVER_RECORD ".session", F_OK) == 0) {
      sessionUp = true;
      say("lab", "the session program's catctl line \"[gm] session up\" went to the supervisor");
    }
    // The folder files vkc writes when it hears the terminal (a kept data
    // root has them from an earlier boot: only this boot's count).
    const std::string folder = dataRoot + "/Terminals/" + kMacFolder;
    struct stat st;
    if (!folderWritten && stat((folder + "/version").c_str(), &st) == 0 &&
        (st.st_mtim.tv_sec > bootWall.tv_sec ||
         (st.st_mtim.tv_sec == bootWall.tv_sec && st.st_mtim.tv_nsec >= bootWall.tv_nsec))) {
      folderWritten = true;
      folderMs = nowMs() - t0;
      say("vkc", "wrote " + folder + "/: ip " + readTextFile(folder + "/ip") + ", host " + readTextFile(folder + "/host") +
                     ", version " + readTextFile(folder + "/version"));
      announced = true;
      if (vkcdrive.empty())
        listedRow = std::string(kMac) + " host=" + readTextFile(folder + "/host") + " ip=" +
                    readTextFile(folder + "/ip") + " version=" + readTextFile(folder + "/version");
    }
    if (untilRow.pid > 0 && driveDone(untilRow)) {
      for (const std::string& r : linesWith(untilRow.output, "row "))
        if (r.rfind(kMac, 0) == 0) listedRow = r;
      rowFound = untilRow.output.find("row-found") != std::string::npos;
      if (untilRow.status != 0) sayDriveFailed(untilRow);
    }
    // Listed: heard in this boot, and (with the lab pipe) its row stands.
    if (!listed && folderWritten && (vkcdrive.empty() || rowFound)) {
      listed = true;
      listedMs = nowMs() - t0;
    }
  }

  // "row <mac> host=<h> ip=<i> version=<v>": the cell after key.
  static std::string cell(const std::string& row, const std::string& key) {
    const size_t at = row.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return row.substr(from, row.find(' ', from) - from);
  }

  // Sends one log line from the terminal through catctl, as a program of
  // the terminal does.
  bool catctlLine(const std::string& text) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chroot(TERMINAL_ROOT) != 0 || chdir("/") != 0) _exit(1);
      if (!catctlInit("lab")) _exit(2);
      _exit(catctlMessage(CATCTL_LOG, text.c_str(), static_cast<unsigned short>(text.size() + 1)) ? 0 : 3);
    }
    return waitFor(pid, 10000) == 0;
  }

  void banner() {
    char verifier[33];
    setupPasswordVerifier(kPassword, verifier);
    std::string command;
    for (const std::string& a : dnsArgs) command += (command.empty() ? "" : " ") + a;
    say("", vkcMode() ? "Velkor terminal lab, with the configurator vkc.exe" : "Velkor terminal lab");
    say("", std::string("  namespaces  velkor-srv   10.88.0.1/24 on the switch (DHCP and TFTP") +
                (vkcMode() ? ", vkc.exe under Wine" : "") + "), 10.88.1.1/24 towards velkor-out");
    say("", std::string("              velkor-term  the terminal: eth0 with MAC ") + kMac + ", leased " +
                (vkcMode() ? "from the data root's DHCP settings" : kTerminal));
    say("", std::string("              velkor-out   ") + kOutside + "/24, routed through velkor-srv");
    if (vkcMode())
      say("", std::string("              velkor-spare a second DHCP client on the switch: eth0 with MAC ") + kSpareMac);
    say("", "              (all inside this lab's own mount and network namespaces)");
    say("", "  dnsmasq     " + command);
    if (vkcMode())
      say("", format("              its files: %s (%zu lines, read at its start), %s (%zu lines) and %s (%zu lines,\n"
                     "              both read again on SIGHUP)",
                     dhcpTagsFile().c_str(), dhcp.tags.size(), dhcpHostsFile().c_str(), dhcp.hosts.size(),
                     dhcpOptionsFile().c_str(), dhcp.options.size()));
    if (vkcMode()) {
      say("", "  vkc         " + programs + "/Bin/vkc.exe under Wine, its window " +
                  (opt.show ? "on your display " + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
                            : "on the lab's own X server (Xvfb; scripts/lab.sh up --show starts a lab with it "
                              "on your display, ending this one)"));
      say("", "  prefix      WINEPREFIX=" + opt.state + "/wineprefix (wine server and X sockets on the lab's own /tmp)");
      say("", "  data root   " + dataRoot + " (vkc's Data; Logs/vkc.log is its log)");
      say("", "  programs    " + programs + " (vkc's Programs: Bin and Docs copied from " + opt.windows + ", TFTPDROOT/" +
                  kVersion + ")");
      say("", "  tftp root   " + tree + ": Everyone Terminals Templates Connections ListIncludes of the data root, " +
                  kVersion + "/ of TFTPDROOT");
      say("", "  screenshots " + opt.state + "/shots" +
                  (vkcMode() && !std::filesystem::exists(opt.windows + "/Bin/vkcdrive.exe") &&
                           !std::filesystem::exists(opt.windows + "/vkc/vkcdrive.exe")
                       ? " (none: the Windows tree has no vkcdrive.exe)"
                       : ""));
      say("", std::string("  DHCP        dnsmasq from the data root's DHCP folder and terminal folders; read again before each boot,\n"
                          "              when vkc saves DHCP/") +
                  (access((opt.windows + "/vkc/vksvcservice.exe").c_str(), F_OK) == 0
                       ? " and when vkc restarts \"Velkor DHCP\" (a service stand-in under Wine)"
                       : ""));
      say("", "              " + dhcpSummary());
      for (const std::string& n : dhcp.notes) say("", "              " + n);
    } else {
      say("", "  tree        " + tree + (opt.tree.empty() ? " (generated)" : " (from " + opt.tree + ")"));
    }
    say("", std::string("  MAC         ") + kMac);
    say("", std::string("  password    \"") + kPassword + "\" (the setup password; DHCP option 18 holds its verifier " +
                verifier + ")");
    say("", "  logs        " + dnsLog);
    say("", "");
  }

  bool startPeer() {
    discoveryFd = socketIn(kSrv, SOCK_DGRAM);
    const int on = 1;
    const sockaddr_in any = inet("0.0.0.0", 779);
    if (discoveryFd < 0 || setsockopt(discoveryFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(discoveryFd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
      return why = "the configurator's UDP port 779 in velkor-srv", false;
    return true;
  }

  bool startTerminal() {
    int slave = -1;
    char name[128];
    if (openpty(&ptyMaster, &slave, name, nullptr, nullptr) != 0) return why = "a pseudo-terminal", false;
    ptySlave = name;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    winsize ws{};
    ws.ws_row = consoleScreen::kRows;
    ws.ws_col = consoleScreen::kColumns;
    ioctl(slave, TIOCSWINSZ, &ws);
    fcntl(ptyMaster, F_SETFL, O_NONBLOCK | fcntl(ptyMaster, F_GETFL));
    fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return why = "a pipe", false;
    terminalPaths paths{opt.build + "/bootshell/bootshell", opt.build + "/tolvane/tolvane"};
    const std::string build = opt.build;
    const std::string cmdline = opt.nosetup ? "quiet nosetup" : "quiet";
    const pid_t parent = getpid();
    t0 = nowMs();
    clock_gettime(CLOCK_REALTIME, &bootWall);
    std::fflush(nullptr);
    keeper = fork();
    if (keeper < 0) return why = "fork", false;
    if (keeper == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      defaultSignals();
      close(pipeFds[0]);
      const int out = pipeFds[1];
      if (!joinNetns(kTerm)) {
        tell(out, "fail joining velkor-term");
        _exit(1);
      }
      TerminalRootOptions o;
      o.cmdline = cmdline;
      o.console = ptySlave;
      o.binds = {build};
      std::string whyNot;
      if (!enterTerminalRoot(o, &whyNot)) {
        tell(out, "fail terminal root: " + whyNot);
        _exit(1);
      }
      close(slave);
      const pid_t init = startTerminalInit([&] { return terminalInit(paths, out); });
      if (init < 0) {
        tell(out, "fail starting the terminal's init");
        _exit(1);
      }
      tell(out, format("init %d %llu", init, static_cast<unsigned long long>(inodeOf(format("/proc/%d/ns/pid", init)))));
      int status = 0;
      while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
      }
      tell(out, WIFSIGNALED(status) ? "end " + signalName(WTERMSIG(status))
                                    : format("end exit status %d", WEXITSTATUS(status)));
      _exit(0);
    }
    close(slave);
    close(pipeFds[1]);
    report = pipeFds[0];
    return true;
  }

  // ---- events ----

  void onReport(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string what = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (what == "bootshell") {
      long long ms = 0;
      std::sscanf(rest.c_str(), "%d %lld", &bootshellPid, &ms);
      bootshellMs = ms;
      say("lab", format("the boot shell started (pid %d in the terminal's namespace)", bootshellPid));
    } else if (what == "tolvane") {
      say("lab", "the supervisor started (pid " + rest + " in the terminal's namespace)");
    } else if (what == "init") {
      unsigned long long inode = 0;
      int pid = 0;
      std::sscanf(rest.c_str(), "%d %llu", &pid, &inode);
      initPid = pid;
      pidNamespace = static_cast<long long>(inode);
      // For vklab usb, which enters the terminal's namespaces.
      writeFile(opt.state + "/" + kTerminalPidFile, format("%d\n", pid));
      say("lab", "the terminal's init started");
    } else if (what == "end") {
      terminalEnded = true;
      endedBy = rest;
      unlink((opt.state + "/" + kTerminalPidFile).c_str());
      say("lab", "the terminal's namespace ended: its init " +
                     (rest.rfind("SIG", 0) == 0 ? "was killed by " + rest : "ended with " + rest));
    } else if (what == "sessionend") {
      sessionEnd = rest;
      say("lab", (handedOver ? "the session program ended: " : "the boot shell ended: ") + rest);
    } else if (what == "fail") {
      why = rest;
      terminalEnded = true;
      endedBy = "failure";
      say("lab", "the terminal could not start: " + rest);
    } else {
      say("lab", rest);
    }
  }

  void onLogLine(const std::string& text) {
    if (text.empty()) return;
    logTail.push_back(text);
    if (logTail.size() > 20) logTail.pop_front();
    // The boot shell dumps each DHCP packet in hexadecimal: not shown here.
    unsigned offset = 0;
    char colon = 0;
    if (std::sscanf(text.c_str(), "[initrd] %8x%c", &offset, &colon) == 2 && colon == ':' && text.size() > 80) return;
    say("log", text);
    if (text.find("[gm] session up") != std::string::npos) sessionUp = true;
    if (text.rfind("[gm] no remote-desktop session", 0) == 0 ||
        (text.rfind("[gm] xfreerdp ", 0) == 0 && text.find(" ended: ") != std::string::npos))
      sessionClient = text.substr(5);
  }

  void takeLink() {
    char block[65536];
    for (;;) {
      const ssize_t n = recv(link, block, sizeof block, MSG_DONTWAIT);
      if (n > 0) {
        linkIn.append(block, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        say("vkc", "the log link ended");
        close(link);
        link = -1;
      }
      break;
    }
    for (;;) {
      if (!helloSeen) {
        if (linkIn.size() < 4) return;
        const unsigned n = u32At(linkIn, 0);
        if (linkIn.size() < 4 + n) return;
        const discovery hello = decodeDiscovery(std::string(1, '\2') + linkIn.substr(4, n));
        say("vkc", "log link hello: " + (hello.ok ? describe(hello) : "not understood (" + hexText(linkIn.substr(4, n)) + ")"));
        linkIn.erase(0, 4 + n);
        helloSeen = true;
        continue;
      }
      if (linkIn.size() < 5) return;
      const unsigned n = u32At(linkIn, 1);
      if (linkIn.size() < 5 + n) return;
      const std::string text = linkIn.substr(5, n);
      const int type = static_cast<unsigned char>(linkIn[0]);
      linkIn.erase(0, 5 + n);
      if (type != 1) {
        say("vkc", format("log link record of type %d (%u bytes)", type, n));
        continue;
      }
      for (const std::string& l : lines(text)) onLogLine(l);
    }
  }

  void onDatagram() {
    char block[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(discoveryFd, block, sizeof block, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    const std::string d(block, static_cast<size_t>(n));
    const std::string sender = inet_ntoa(from.sin_addr);
    if (d.size() == 1 && d[0] == 1) return;  // a probe (ours, looped back through the broadcast)
    const discovery r = decodeDiscovery(d);
    if (!r.ok) {
      say("vkc", "a datagram on port 779 from " + sender + " not understood: " + hexText(d));
      return;
    }
    if (!announced) {
      announced = true;
      announce = r;
      say("vkc", "discovery from " + sender + ": " + describe(r));
    } else {
      probed = r;
      say("vkc", "discovery answer from " + sender + ": " + describe(r));
    }
    if (link < 0 && !helloSeen && !linkConnecting) {
      // The log link, as the configurator takes it once a terminal is seen.
      link = socketIn(kSrv, SOCK_STREAM | SOCK_NONBLOCK);
      const sockaddr_in to = inet(sender.c_str(), 779);
      if (link >= 0 && (connect(link, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS)) {
        linkConnecting = true;
        say("vkc", "connecting the log link to " + sender + ":779");
      }
    }
  }

  void onDnsmasqLine(const std::string& l) {
    // The DHCP exchange and the files, not the options of each message.
    std::string text = l.substr(l.find(": ") == std::string::npos ? 0 : l.find(": ") + 2);
    const size_t at = text.find(tree + "/");
    if (at != std::string::npos) text.erase(at, tree.size() + 1);
    if (l.rfind("dnsmasq-dhcp", 0) == 0) {
      static const char* const messages[] = {"DHCPDISCOVER", "DHCPOFFER", "DHCPREQUEST", "DHCPACK",
                                             "DHCPNAK",      "DHCPDECLINE", "DHCPRELEASE", "DHCPINFORM"};
      size_t message = std::string::npos;
      for (const char* m : messages) message = std::min(message, text.find(m));
      if (message == std::string::npos) return;
      text.erase(0, message);  // the transaction's number
      if (text.rfind("DHCPACK", 0) == 0) {
        leased = true;
        // "DHCPACK(srv) 10.88.0.100 00:1a:2b:3c:4d:5e lab1"
        const size_t from = text.find(") ");
        if (from != std::string::npos) {
          const std::string address = text.substr(from + 2, text.find(' ', from + 2) - from - 2);
          if (inet_addr(address.c_str()) != INADDR_NONE) s_terminal = address;
        }
      }
    } else if (l.rfind("dnsmasq-tftp", 0) == 0) {
      // The boot shell's first request asks whether the server is one of
      // the system's own; dnsmasq does not know it.
      if (text.rfind("unsupported request", 0) == 0) text += " (the boot shell's question for a Velkor TFTP server)";
      if (text.rfind("sent ", 0) == 0) {
        const std::string file = text.substr(5, text.find(" to ") - 5);
        tftpFiles.push_back(file);
        if (file.find(".vkc") != std::string::npos) configFetched = true;
      }
    } else if (l.find("failed") == std::string::npos && l.find("error") == std::string::npos) {
      return;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    say("dnsmasq", text);
  }

  void tailDnsmasq() {
    dnsTail.feed(dnsLog, [&](const std::string& line) { onDnsmasqLine(line); });
  }

  void checkHandover() {
    if (handedOver) return;
    const std::string record = readTextFile(TERMINAL_ROOT HANDOVER_RECORD);
    if (record.find("\nms=") == std::string::npos) return;
    handedOver = true;
    for (const std::string& l : lines(record)) {
      if (l.rfind("argv=", 0) == 0) handoverArgv = l.substr(5);
      if (l.rfind("pid=", 0) == 0) sessionPid = std::atoll(l.c_str() + 4);
      if (l.rfind("ms=", 0) == 0) handoverMs = std::atoll(l.c_str() + 3);
    }
    global = readTextFile(TERMINAL_ROOT HANDOVER_RECORD ".global");
    if (consoleDirty) showScreen(screen), consoleDirty = false;
    say("lab", format("hand-over: %s runs as pid %lld (the boot shell was pid %d: %s)", handoverArgv.c_str(),
                      sessionPid, bootshellPid, sessionPid == bootshellPid ? "the same process" : "another process"));
    if (global.size() >= 227)
      say("lab", format("/tmp/global: %zu bytes: address %s, mask %s, router %s, host \"%s\", DHCP server %s, lease %s",
                        global.size(), dotted(global, 0).c_str(), dotted(global, 4).c_str(), dotted(global, 8).c_str(),
                        global.substr(52, global.find('\0', 52) - 52).c_str(), dotted(global, 185).c_str(),
                        global[226] ? "valid" : "not valid"));
    else
      say("lab", format("/tmp/global: %zu bytes", global.size()));
  }

  // ---- keys for the console ----

  void startKeys() {
    int folder = -1;
    keysSocket = consoleSocketPath(opt.state, folder);
    sockaddr_un address;
    unlink(keysSocket.c_str());
    keysListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (keysListen < 0 || !unixAddress(keysSocket, address) ||
        bind(keysListen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(keysListen, 4) != 0) {
      say("lab", "the console takes no keys: " + keysSocket + ": " + std::strerror(errno));
      if (keysListen >= 0) close(keysListen), keysListen = -1;
    }
    if (folder >= 0) {
      // The socket stays reachable by its folder's path.
      close(folder);
      keysSocket = opt.state + "/" + kConsoleSocket;
    }
  }

  void stopKeys() {
    for (keyRequest& r : keyRequests) close(r.fd);
    keyRequests.clear();
    if (keysListen < 0) return;
    close(keysListen);
    keysListen = -1;
    unlink(keysSocket.c_str());
  }

  void acceptKeys() {
    for (int fd; (fd = accept4(keysListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
      keyRequest r;
      r.fd = fd;
      r.deadline = nowMs() + 5000;  // for the request itself
      keyRequests.push_back(r);
    }
  }

  void readKeys(keyRequest& r) {
    char b[4096];
    ssize_t n;
    while ((n = read(r.fd, b, sizeof b)) > 0 && r.in.size() < 65536) r.in.append(b, static_cast<size_t>(n));
    if (n != 0 && r.in.size() < 65536) return;  // more to come
    r.complete = true;
    long long within = vktest::guardMs(kKeysWithinMs);
    for (const std::string& l : lines(r.in)) {
      const size_t blank = l.find(' ');
      const std::string key = l.substr(0, blank), value = blank == std::string::npos ? "" : l.substr(blank + 1);
      if (key == "when") r.when = bytesOfHex(value);
      else if (key == "until") r.until = bytesOfHex(value);
      else if (key == "within") within = std::clamp(std::atoll(value.c_str()), 1LL, 3600000LL);
      else if (key == "key") r.keys.push_back(bytesOfHex(value));
    }
    r.deadline = nowMs() + within;
    if (r.keys.empty()) answerKeys(r, "no keys\n");
  }

  void answerKeys(keyRequest& r, const std::string& status) {
    sendAll(r.fd, status + screen.text());
    // The end of the connection itself, though a child forked since holds
    // the descriptor too.
    shutdown(r.fd, SHUT_RDWR);
    close(r.fd);
    r.fd = -1;
  }

  // Types the requests' keys once the screen shows what they wait for, and
  // answers once the console has settled after them; keys tapped until the
  // screen shows a text go on, a tap after another, until it does.
  void serveKeys() {
    for (keyRequest& r : keyRequests) {
      if (r.fd < 0) continue;
      if (!r.complete) {
        if (nowMs() > r.deadline) answerKeys(r, "no request\n");
        continue;
      }
      if (!r.started && !(ptyMaster >= 0 && (r.when.empty() || screen.text().find(r.when) != std::string::npos))) {
        if (nowMs() > r.deadline) answerKeys(r, "timeout\n");
        continue;
      }
      if (!r.started && !r.when.empty()) say("console", "the screen shows \"" + r.when + "\": typing");
      r.started = true;
      if (!r.until.empty()) {
        tapKeys(r);
        continue;
      }
      if (r.typed < r.keys.size()) {
        if (r.typedAt && nowMs() - r.typedAt < kKeyGapMs) continue;
        const std::string& k = r.keys[r.typed++];
        r.typedAt = nowMs();
        if (ptyMaster < 0 || write(ptyMaster, k.data(), k.size()) != static_cast<ssize_t>(k.size()))
          answerKeys(r, format("not typed: %s\n", ptyMaster < 0 ? "the terminal is off" : std::strerror(errno)));
        continue;
      }
      if (nowMs() - std::max(r.typedAt, consoleQuietSince) > kConsoleSettleMs) answerKeys(r, "typed\n");
    }
    keyRequests.erase(std::remove_if(keyRequests.begin(), keyRequests.end(), [](const keyRequest& r) { return r.fd < 0; }),
                      keyRequests.end());
  }

  // One step of keys tapped until the screen shows r.until: the answer once
  // it shows and the console has settled; else the next key of the tap, or
  // after a pause the next tap.  A key the console does not take (no
  // terminal runs, its input is full) is a tap that went nowhere.
  void tapKeys(keyRequest& r) {
    if (screen.text().find(r.until) != std::string::npos) {
      if (nowMs() - std::max(r.typedAt, consoleQuietSince) > kConsoleSettleMs) answerKeys(r, "typed\n");
      return;
    }
    if (nowMs() > r.deadline) {
      answerKeys(r, "timeout\n");
      return;
    }
    if (r.typed == r.keys.size()) {
      if (nowMs() - r.typedAt < kTapGapMs) return;
      r.typed = 0;
    }
    if (r.typedAt && nowMs() - r.typedAt < kKeyGapMs) return;
    const std::string& k = r.keys[r.typed++];
    r.typedAt = nowMs();
    if (ptyMaster >= 0) (void)!write(ptyMaster, k.data(), k.size());
  }

  // Handles what comes in for up to ms, or until done() holds.
  void pump(int ms, const std::function<bool()>& done = [] { return false; }) {
    const long long end = nowMs() + ms;
    for (;;) {
      if (done() || s_stopSignal || enterPressed) return;
      const long long left = end - nowMs();
      if (left <= 0) return;
      std::vector<pollfd> fds;
      auto watch = [&](int fd, short events) {
        if (fd >= 0) fds.push_back({fd, events, 0});
      };
      watch(s_signalPipe[0], POLLIN);
      // While no process has the console open its master only hangs up.
      if (nowMs() >= ptyQuietUntil) watch(ptyMaster, POLLIN);
      watch(report, POLLIN);
      watch(discoveryFd, POLLIN);
      watch(link, linkConnecting ? POLLOUT : POLLIN);
      if (stdinWatched) watch(0, POLLIN);
      watch(keysListen, POLLIN);
      for (const keyRequest& r : keyRequests)
        if (!r.complete) watch(r.fd, POLLIN);
      poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 50)));
      for (const pollfd& p : fds) {
        if (!p.revents) continue;
        if (p.fd == ptyMaster) {
          char b[8192];
          ssize_t n;
          while ((n = read(ptyMaster, b, sizeof b)) > 0) {
            screen.feed(std::string(b, static_cast<size_t>(n)), [&](const consoleScreen& s) { showScreen(s); });
            consoleDirty = true;
            consoleQuietSince = nowMs();
          }
          if (n < 0 && errno == EIO) ptyQuietUntil = nowMs() + 50;
        } else if (p.fd == report) {
          char b[4096];
          const ssize_t n = read(report, b, sizeof b);
          if (n <= 0) {
            close(report);
            report = -1;
            if (!terminalEnded) terminalEnded = true, endedBy = "gone";
            continue;
          }
          reportIn.append(b, static_cast<size_t>(n));
          size_t nl;
          while ((nl = reportIn.find('\n')) != std::string::npos) {
            onReport(reportIn.substr(0, nl));
            reportIn.erase(0, nl + 1);
          }
        } else if (p.fd == discoveryFd) {
          onDatagram();
        } else if (p.fd == link) {
          if (linkConnecting) {
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(link, SOL_SOCKET, SO_ERROR, &error, &len);
            linkConnecting = false;
            if (error) {
              say("vkc", format("the log link was not taken: %s", std::strerror(error)));
              close(link);
              link = -1;
            }
          } else {
            takeLink();
          }
        } else if (p.fd == 0) {
          char b[256];
          const ssize_t n = read(0, b, sizeof b);
          if (n <= 0) stdinWatched = false;
          else if (std::memchr(b, '\n', static_cast<size_t>(n))) enterPressed = true;
        } else if (p.fd == s_signalPipe[0]) {
          char b[16];
          (void)!read(s_signalPipe[0], b, sizeof b);
        } else if (p.fd == keysListen) {
          acceptKeys();
        } else {
          for (keyRequest& r : keyRequests)
            if (r.fd == p.fd && !r.complete) readKeys(r);
        }
      }
      serveKeys();
      if (s_dhcpSignal) {
        s_dhcpSignal = 0;
        if (vkcMode()) restartDhcp("asked by lab.sh dhcp");
      }
      tailDnsmasq();
      if (vkcMode()) tailSpool(), watchVkc(), watchDhcpFolder();
      checkHandover();
      if (consoleDirty && nowMs() - consoleQuietSince > 250) {
        showScreen(screen);
        consoleDirty = false;
      }
    }
  }

  // The first boot's last word: its time to the hand-over and into vkc.
  std::string bootLine() const {
    if (vkcMode() && listed)
      return format("booted to hand-over in %lld ms, in vkc after %lld ms (setup window included)", handoverMs - t0,
                    listedMs);
    return format("booted to hand-over in %lld ms (setup window included)", handoverMs - t0);
  }

  // vkcdrive waits for the terminal's row while it boots.
  void awaitRow() {
    untilRow = startDrive({std::string("until-row ") + kMac + " " + std::to_string(vktest::guardMs(kBootTimeoutMs)), "rows"});
  }

  // The log as the terminal kept it, when the link never carried it.
  std::vector<std::string> lastLogLines() {
    std::vector<std::string> out(logTail.begin(), logTail.end());
    if (out.empty()) {
      const std::vector<std::string> spool = lines(readTextFile(TERMINAL_ROOT "/tmp/all.log"));
      for (size_t i = spool.size() > 20 ? spool.size() - 20 : 0; i < spool.size(); ++i) out.push_back(spool[i]);
    }
    return out;
  }

  std::string stepReached() {
    if (terminalEnded && !handedOver) return "the terminal's start (" + (why.empty() ? endedBy : why) + ")";
    if (!leased) return "the DHCP lease";
    if (!announced)
      return vkcMode() ? "vkc hearing the terminal (its folder files, its row)"
                       : "the supervisor's discovery broadcast (network up)";
    if (!configFetched) return "the configuration download";
    if (!handedOver) return "the hand-over to /sbin/gm";
    if (!sessionUp) return "\"[gm] session up\" on the log link";
    return "";
  }

  // Ends the terminal's PID namespace with its init, which the keeper
  // collects before it ends itself: no process of the lab's is left to
  // anybody else to collect.
  void stopTerminal() {
    unlink((opt.state + "/" + kTerminalPidFile).c_str());
    if (keeper <= 0) return;
    if (initPid > 0 && !terminalEnded) kill(initPid, SIGKILL);
    // Before its init started (a stop in the terminal's start) the keeper
    // itself goes: its children die with it.
    if (initPid <= 0) kill(keeper, SIGKILL);
    int status = 0;
    pid_t got = 0;
    vktest::waitUntil([&] { return (got = waitpid(keeper, &status, WNOHANG)) != 0; }, 3000, 10);
    if (got == 0) {
      kill(keeper, SIGKILL);
      while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    keeper = -1;
  }
};

// ---- the whole run -------------------------------------------------------------------

int runLab(const options& o) {
  lab L;
  L.opt = o;
  L.human = o.json ? stderr : stdout;
  installStopHandlers();
  // Every process of the lab carries the mark, so that what is left of a
  // lab can be found.
  setenv("VK_LAB", o.state.c_str(), 1);
  std::error_code e;
  std::filesystem::create_directories(o.state, e);
  const std::string pidFile = o.state + "/vklab.pid";
  writeFile(pidFile, std::to_string(getpid()) + "\n");
  // What an earlier lab's usbipd logged.
  unlink((o.state + "/" + kUsbipdLog).c_str());
  std::vector<std::string> keep = {o.state, o.build, o.tree, o.windows};
  // The user's X server, for --show: its sockets are only read.
  if (o.show) keep.push_back("/tmp/.X11-unix");
  jsonObject json;
  json.number("lab_pid", getpid());
  bool ok = false;
  std::vector<std::string> checks;  // failed ones
  auto check = [&](bool good, const std::string& what) {
    L.say("check", std::string(good ? "ok      " : "FAILED  ") + what);
    if (!good) checks.push_back(what);
    return good;
  };

  if (!enterLabNamespaces(keep, L.why)) {
    L.say("", "the lab's namespaces: " + L.why);
    unlink(pidFile.c_str());
    return 1;
  }
  s_labNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> netInodes = {std::to_string(inodeOf("/proc/self/ns/net"))};
  const std::string mntInode = std::to_string(inodeOf("/proc/self/ns/mnt"));

  bool up = L.going() && L.network() && L.going() && L.makeTree() && L.going() && L.startDnsmasq() &&
            (L.vkcMode() || L.startPeer()) && L.going();
  for (const char* host : {"sw", kSrv, kTerm, kOut}) netInodes.push_back(std::to_string(inodeOf(std::string("/run/netns/") + host)));
  if (L.vkcMode()) netInodes.push_back(std::to_string(inodeOf(std::string("/run/netns/") + kSpare)));
  jsonObject vkcJson;
  if (up) {
    L.banner();
    if (L.vkcMode()) {
      L.say("", "Starting vkc.exe under Wine in velkor-srv...");
      up = L.startVkc() && L.going();
      if (up) {
        L.say("", format("vkc's window stands after %lld ms%s", L.vkcReadyMs,
                         L.vkcdrive.empty() ? " (no vkcdrive.exe: its lab pipe is not used)" : ""));
        const std::string empty = L.shot("1-empty-list.png");
        if (!empty.empty()) L.say("", "  screenshot, the list empty: " + empty);
        vkcJson.text("shot_empty", empty);
      }
    }
    if (up) L.startKeys(), up = L.startTerminal() && L.going();
    if (up && L.vkcMode() && !L.vkcdrive.empty())
      L.awaitRow();
  }
  // Where a boot that did not reach the session stood, and whether the lab
  // was asked to stop meanwhile.
  auto bootStopped = [&] {
    if (s_stopSignal || L.enterPressed)
      return "The lab was stopped (" + (s_stopSignal ? signalName(s_stopSignal) : std::string("Enter")) +
             ") during the boot, which stood at: " + L.stepReached();
    return "The boot stopped at: " + L.stepReached();
  };
  const bool stoppedEarly = !up && s_stopSignal;
  if (stoppedEarly)
    L.say("", "The lab was stopped during its start-up: " + L.why);
  else if (!up)
    L.say("", "The lab could not be set up: " + L.why);

  const long long bootGuard = vktest::guardMs(kBootTimeoutMs);
  const long long deadline = nowMs() + bootGuard;
  if (up) {
    L.pump(static_cast<int>(bootGuard), [&] { return L.terminalEnded || (L.handedOver && L.sessionUp); });
    // The session's line may trail the hand-over by a moment.
    if (L.handedOver && !L.sessionUp && !L.terminalEnded)
      L.pump(static_cast<int>(std::max(1000LL, deadline - nowMs())), [&] { return L.sessionUp || L.terminalEnded; });
    // vkc lists the terminal once it hears it.
    if (L.vkcMode() && L.handedOver && !L.terminalEnded)
      L.pump(static_cast<int>(std::max(3000LL, deadline + 10000 - nowMs())),
             [&] { return L.listed || L.terminalEnded; });
    if (L.consoleDirty) L.showScreen(L.screen), L.consoleDirty = false;
  }
  const bool booted = up && L.handedOver && L.sessionUp;

  jsonObject services;
  if (booted && L.vkcMode()) {
    // What vkc shows of the terminal: its row, its folder files, its live log.
    const std::string folder = L.dataRoot + "/Terminals/" + kMacFolder;
    if (L.listed && L.vkcdrive.empty())  // the files as they stand now
      L.listedRow = std::string(kMac) + " host=" + readTextFile(folder + "/host") + " ip=" + readTextFile(folder + "/ip") +
                    " version=" + readTextFile(folder + "/version");
    vkcJson.flag("drive", !L.vkcdrive.empty());
    vkcJson.flag("listed", L.listed);
    vkcJson.number("listed_ms", L.listed ? L.listedMs : -1);
    vkcJson.text("row", L.listedRow);
    vkcJson.text("folder_ip", readTextFile(folder + "/ip"));
    vkcJson.text("folder_host", readTextFile(folder + "/host"));
    vkcJson.text("folder_version", readTextFile(folder + "/version"));
    vkcJson.text("lease", s_terminal);
    // The row as vkc listed it; the announcement at network-up has no host
    // name yet (list.vkc names the terminal later): the live log's hello
    // brings it.
    const std::string firstRow = L.listedRow;
    auto headline = [&] {
      const std::string host = lab::cell(L.listedRow, "host"), version = lab::cell(L.listedRow, "version");
      L.say("", format("vkc: %s %s %s listed after %lld ms", host.empty() ? "(no host yet)" : host.c_str(), kMac,
                       version.c_str(), L.listedMs));
      L.say("", "  its row when listed: " + firstRow);
    };
    check(L.listed, "vkc lists the terminal");
    if (!L.listed) {
      L.say("", "vkc: the terminal was not listed; vkc.log's tail:");
      L.block(L.vkcLogTail(15));
    } else if (L.vkcdrive.empty()) {
      headline();
    }
    std::vector<std::string> logLines;
    bool catctlArrived = false;
    if (L.listed && !L.vkcdrive.empty()) {
      // The log link's hello names the terminal: its row shows the host then.
      const std::string saved = L.shots + "/live-log.txt";
      unlink(saved.c_str());
      // vkc's waits for the log are guards too (a second or two on a busy
      // machine), and the drive's own, which holds them, is longer.
      const std::string logWait = std::to_string(vktest::guardMs(30000));
      const lab::driveRun live =
          L.drive({std::string("select ") + kMac, "click div[panel=panel-logs]", "click button#terminals_logStart",
                   "until-log " + logWait + " Velkor shell v.5.0.7", "until-cell " + logWait + " " + kMac + " host lab1",
                   "rows", "log", "choose " + lab::onZ(saved), "click button#terminals_logSave"},
                  150000);
      for (const std::string& r : lab::linesWith(live.output, "row "))
        if (r.rfind(kMac, 0) == 0) L.listedRow = r;
      headline();
      L.say("", "  its row with the live log: " + L.listedRow);
      vkcJson.text("row_with_log", L.listedRow);
      const std::string view = readTextFile(saved);
      L.say("vkc", format("the saved view: %s, %zu bytes", saved.c_str(), view.size()));
      vkcJson.text("saved_view", saved);
      // vkc saves the view as UTF-16 with its mark.
      vkcJson.flag("saved_view_holds_shell", view.find(utf16("Velkor shell v.5.0.7").substr(2)) != std::string::npos);
      logLines = lab::linesWith(live.output, "log ");
      L.say("", format("  its live log in vkc (%zu lines, shown after %lld ms); the first ones:", logLines.size(), live.ms));
      for (size_t i = 0; i < logLines.size() && i < 8; ++i) L.block("    " + logLines[i] + "\n");
      // A line a program of the terminal logs now arrives while the log is shown.
      const std::string line = format("catctl line from the lab at %lld ms", nowMs() - L.t0);
      if (L.catctlLine(line)) {
        const lab::driveRun more = L.drive({"until-log " + logWait + " " + line}, 90000);
        catctlArrived = more.status == 0 && more.output.find("log-found ") != std::string::npos;
        L.say("vkc", "\"" + line + "\" " + (catctlArrived ? "arrived in the live log" : "did not arrive"));
      } else {
        L.say("vkc", "\"" + line + "\" could not be sent through the terminal's catctl");
      }
      const std::string both = L.shot("2-terminal-and-live-log.png");
      if (!both.empty()) L.say("", "  screenshot, the row and its live log: " + both);
      vkcJson.text("shot_live_log", both);
      const lab::driveRun tab = L.drive({"click div[panel=panel-dhcp]"}, 60000);
      const std::string dhcpTab = tab.status == 0 ? L.shot("3-dhcp-tab.png") : "";
      if (!dhcpTab.empty()) L.say("", "  screenshot, its DHCP tab: " + dhcpTab);
      // Each step of vkc's side counts: one whose drive failed fails the lab.
      check(live.status == 0, "vkc: the row's live log shown and saved (" + lab::driveHow(live) + ")");
      check(catctlArrived, "vkc: a catctl line of the terminal arrives in the live log");
      check(tab.status == 0, "vkc: its DHCP tab shown (" + lab::driveHow(tab) + ")");
      check(L.shotFiles.size() == 3, "vkc: the three screenshots taken");
    }
    vkcJson.texts("log_lines", logLines);
    vkcJson.flag("catctl_line_arrived", catctlArrived);
    vkcJson.texts("shots", L.shotFiles);
  }
  if (booted) {
    // What a configurator and a browser see.
    if (!L.vkcMode()) {
      const sockaddr_in terminal = inet(kTerminal, 779);
      sendto(L.discoveryFd, "\1", 1, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal);
      L.say("vkc", std::string("probe sent to ") + kTerminal + ":779");
      L.pump(2000, [&] { return L.probed.ok; });
    }
    const httpAnswer index = httpGet(kSrv, "/");
    L.say("http", format("GET / from velkor-srv: %d", index.status));
    for (const std::string& l : lines(pageText(index.body))) L.block("                    " + l + "\n");
    const httpAnswer config = httpGet(kSrv, "/config");
    L.say("http", format("GET /config from velkor-srv: %d; its first lines:", config.status));
    std::vector<std::string> configLines = lines(fileText(config.body));
    if (configLines.size() > 8) configLines.resize(8);
    for (const std::string& l : configLines) L.block("                    " + l + "\n");
    L.pump(100);
    services.flag("probe_answered", L.probed.ok);
    services.text("probe_host", L.probed.host);
    services.number("index_status", index.status);
    services.texts("index_text", lines(pageText(index.body)));
    services.number("config_status", config.status);
    services.texts("config_lines", configLines);

    if (o.mode == "once") {
      const httpAnswer reboot = httpGet(kOut, "/reboot");
      L.say("http", format("GET /reboot from velkor-out: %d", reboot.status));
      const rshAnswer update = rsh(kSrv, "update");
      L.say("rsh", "update from velkor-srv: " + (update.reply.empty() ? "no reply" : "\"" + rshText(update.reply) + "\""));
      const std::string marker = readTextFile(TERMINAL_ROOT "/tmp/rshd_update");
      L.say("lab", format("/tmp/rshd_update: %zu bytes \"%s\"", marker.size(), marker.c_str()));
      const rshAnswer stranger = rsh(kOut, "update");
      L.say("rsh", std::string("update from velkor-out: ") +
                       (!stranger.connected ? "connection refused"
                                            : stranger.reply.empty() ? "closed without a reply"
                                                                     : "\"" + rshText(stranger.reply) + "\""));
      // The session's client has its say before the terminal goes (in vkc's
      // live log only, when vkc holds the log link).
      L.pump(L.vkcMode() ? 3000 : 15000, [&] { return !L.sessionClient.empty(); });
      const rshAnswer restart = rsh(kSrv, "restart");
      L.say("rsh", "restart from velkor-srv: " + (restart.reply.empty() ? "no reply" : "\"" + rshText(restart.reply) + "\""));
      L.pump(10000, [&] { return L.terminalEnded; });
      services.number("reboot_from_out_status", reboot.status);
      services.text("update_reply", update.reply);
      services.text("update_marker", marker);
      services.flag("update_from_out_connected", stranger.connected);
      services.text("update_from_out_reply", stranger.reply);
      services.text("restart_reply", restart.reply);
      services.text("ended_by", L.endedBy);
      services.text("session_client", L.sessionClient);

      if (!L.vkcMode()) check(L.probed.ok, "a probe is answered");
      check(index.status == 200, "the status page from velkor-srv (200)");
      check(reboot.status == 403, "/reboot from velkor-out is refused (403)");
      check(update.reply == std::string("\0OK. Going to reboot when possible.\r\n\0", 38) && marker == "update",
            "rsh update from velkor-srv: confirmed, \"update\" in /tmp/rshd_update");
      check(stranger.reply.empty(), "rsh from velkor-out is refused");
      check(L.endedBy == "SIGHUP", "rsh restart ends the terminal's namespace by SIGHUP");
      ok = checks.empty();
    } else {
      L.say("", "");
      L.say("", "What to try (from another shell, while the lab is up):");
      const std::string& t = s_terminal;
      if (L.vkcMode()) {
        L.say("", "  scripts/lab.sh vkc rows                                     vkc's terminal list (vkcdrive.exe)");
        L.say("", "  scripts/lab.sh vkc 'shot " + L.shots + "/now.png'   a screenshot of vkc");
        L.say("", "  change resolution in vkc, then reboot the terminal from vkc: the next boot fetches it");
        L.say("", "  less " + L.dataRoot + "/Logs/vkc.log   vkc's log");
      }
      L.say("", "  scripts/lab.sh in srv curl -s http://" + t + "/           the status page");
      L.say("", "  scripts/lab.sh in srv curl -s http://" + t + "/config     the compiled configuration");
      L.say("", "  scripts/lab.sh in out curl -si http://" + t + "/reboot   refused from velkor-out: 403");
      L.say("", "  scripts/lab.sh in srv rsh " + t + " update                 a remote command");
      L.say("", "  scripts/lab.sh in srv rsh " + t + " restart                restarts the terminal" +
                    (L.vkcMode() ? " (it boots again)" : " (the lab ends)"));
      if (L.vkcMode()) {
        // The reboot button stands on the Logs tab.
        L.say("", std::string("  scripts/lab.sh vkc 'select ") + kMac +
                      "' 'click div[panel=panel-logs]' 'click button#reboot_terminal'   vkc's reboot: the terminal "
                      "boots again");
        L.say("", "  scripts/lab.sh dhcp                                         the DHCP service reads the data root again\n"
                  "                                                              (it does when vkc saves DHCP/, and before each boot)");
        L.say("", "  scripts/lab.sh in spare " + L.opt.build + "/termlib/tests/vkdrive dhcp --fast   a lease for velkor-spare");
        L.say("", "  scripts/lab.sh usb 1-1                                      a USB flash drive plugged into the terminal: it\n"
                  "                                                              exports it, vkusbip.exe imports it (vkc's tools,\n"
                  "                                                              \"Служба USBIP\"; /usbids of the terminal lists it)");
      }
      L.say("", "  scripts/lab.sh keys --until 'Введите пароль для входа в Setup' '<del>'   Del at the next boot's setup window,\n"
                "                                                              tapped until the setup asks its password");
      L.say("", std::string("  scripts/lab.sh keys ") + kPassword +
                    " '<enter>'                        keys for the console; the screen after them");
      L.say("", "  scripts/lab.sh down                                         stops the lab");
      L.say("", L.bootLine());
      L.stdinWatched = isatty(0);
      L.say("", L.stdinWatched ? "The lab is up: press Enter or Ctrl-C to stop it."
                               : "The lab is up until scripts/lab.sh down (or a signal).");
      // A boot again is watched to its end however long it takes (a
      // person may hold it at the setup); past the boot's guard the step it
      // stands at is said, once.
      bool watching = false;
      long long bootGuardEnd = 0;
      const auto bootDone = [&] { return L.handedOver && L.sessionUp && L.listed; };
      for (;;) {
        while (!s_stopSignal && !L.enterPressed && !L.terminalEnded) {
          L.pump(1000, [&] { return watching && bootDone(); });
          if (!watching) continue;
          if (bootDone()) {
            L.say("", format("booted to hand-over in %lld ms, in vkc after %lld ms", L.handoverMs - L.t0, L.listedMs));
            watching = false;
          } else if (bootGuardEnd && nowMs() > bootGuardEnd) {
            L.say("", "The boot stands at: " + L.stepReached() + " (still watched)");
            bootGuardEnd = 0;
          }
        }
        if (watching) L.say("", s_stopSignal || L.enterPressed ? bootStopped() : "The boot ended at: " + L.stepReached());
        // With vkc the lab stays: a rebooted terminal boots again, from
        // what vkc keeps now.
        if (!L.vkcMode() || s_stopSignal || L.enterPressed || L.endedBy != "SIGHUP") break;
        L.say("lab", "the terminal rebooted: it boots again (same MAC)");
        if (!L.prepareReboot() || !L.startTerminal()) {
          L.say("lab", "the terminal could not boot again: " + L.why);
          break;
        }
        if (!L.vkcdrive.empty())
          L.awaitRow();
        watching = true;
        bootGuardEnd = nowMs() + vktest::guardMs(kBootTimeoutMs);
      }
      // A step of vkc's side that failed on the way up fails the lab.
      ok = checks.empty();
    }
  }

  // The last word (up said it before it waited).
  if (s_stopSignal == SIGINT && isatty(fileno(L.human))) L.block("\n");
  if (booted && o.mode == "once") {
    L.say("", L.bootLine());
  } else if (up && !booted) {
    L.say("", bootStopped());
    L.say("", "The last screen:");
    L.block(L.screen.blank() ? L.lastShown : L.screen.text("    "));
    L.say("", "The last log lines:");
    for (const std::string& l : L.lastLogLines()) L.say("", "    " + l);
    L.say("", "dnsmasq's log: " + L.dnsLog);
  }
  if (L.vkcMode() && !stoppedEarly && (!up || !booted || (L.handedOver && !L.listed))) {
    L.say("", "vkc.log's tail (" + L.dataRoot + "/Logs/vkc.log):");
    L.block(L.vkcLogTail(15));
  }

  L.stopKeys();
  L.stopTerminal();
  L.stopVkc();
  // A process of the lab's that outlives it is a fault of the lab's end,
  // said here, not found later by whoever looks.
  const std::vector<std::string> leftRunning = killMarked(o.state);
  if (!leftRunning.empty()) {
    std::string list;
    for (const std::string& p : leftRunning) list += (list.empty() ? "" : ", ") + p;
    L.say("", "Processes of the lab still run after it killed them: " + list);
  }
  L.net.reset();
  unlink(pidFile.c_str());
  if (o.mode == "up" && up && leftRunning.empty())
    L.say("", "The lab has ended: its terminal, hosts and namespaces are gone.");
  jsonObject handover;
  handover.flag("handed_over", L.handedOver);
  handover.text("argv", L.handoverArgv);
  handover.number("pid", L.sessionPid);
  handover.number("bootshell_pid", L.bootshellPid);
  handover.text("global_hex", hexText(L.global));
  handover.flag("session_up", L.sessionUp);
  jsonObject discoveryJson;
  discoveryJson.flag("announced", L.announced);
  discoveryJson.text("version", L.announce.version);
  discoveryJson.text("mac", L.announce.mac);
  discoveryJson.text("boot", L.announce.boot);
  discoveryJson.text("dhcp_server", L.announce.dhcpServer);
  jsonObject ns;
  ns.texts("net", netInodes);
  ns.texts("mnt", {mntInode});
  ns.texts("pid", {std::to_string(L.pidNamespace)});
  json.text("mode", o.mode);
  json.flag("ok", ok && booted && leftRunning.empty());
  json.text("stopped_at", booted ? "" : up ? L.stepReached() : "set-up: " + L.why);
  json.texts("failed_checks", checks);
  json.texts("left_running", leftRunning);
  json.text("mac", kMac);
  json.text("terminal", s_terminal);
  if (L.vkcMode()) json.raw("vkc", vkcJson.str("  "));
  json.number("boot_ms", booted ? L.handoverMs - L.t0 : -1);
  json.number("bootshell_to_handover_ms", booted ? L.handoverMs - L.bootshellMs : -1);
  json.raw("handover", handover.str("  "));
  json.raw("discovery", discoveryJson.str("  "));
  json.raw("services", services.str("  "));
  json.texts("tftp_files", L.tftpFiles);
  json.texts("dnsmasq_args", L.dnsArgs);
  json.texts("dhcp_tags", L.dhcp.tags);
  json.texts("dhcp_hosts", L.dhcp.hosts);
  json.texts("dhcp_options", L.dhcp.options);
  json.text("dnsmasq_log", L.dnsLog);
  json.raw("namespaces", ns.str("  "));
  if (o.json) std::printf("%s\n", json.str().c_str());
  std::fflush(nullptr);
  return ok && booted && leftRunning.empty() ? 0 : 1;
}

// ---- the session program's stand-in ---------------------------------------------------------

void sessionLog(const std::string& line) {
  catctlMessage(CATCTL_LOG, line.c_str(), static_cast<unsigned short>(line.size() + 1));
}

// The server of the compiled configuration ("" when none): UTF-16 text with
// its mark, one "key=value" a line.
std::string configuredServer() {
  const std::string wide = readTextFile("/etc/config.compiled");
  std::string text;
  for (size_t i = wide.rfind("\xFF\xFE", 0) == 0 ? 2 : 0; i + 1 < wide.size(); i += 2)
    text += wide[i + 1] ? '?' : wide[i];
  for (const std::string& l : lines(text))
    if (l.rfind("server=", 0) == 0) return l.substr(7);
  return "";
}

// The session's client, as far as the lab can take it: xfreerdp against the
// configured server (where nothing answers) on a private X display, when
// both are installed.  How it ended goes to the log.
void remoteDesktop() {
  const std::string server = configuredServer();
  if (server.empty() || access("/usr/bin/xfreerdp", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0) {
    sessionLog("no remote-desktop session: " +
               (server.empty() ? std::string("no server configured") : "xfreerdp (freerdp2-x11) or Xvfb not installed"));
    return;
  }
  auto quiet = [](const char* log) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
  };
  const pid_t x = fork();
  if (x == 0) {
    quiet("/dev/null");
    execl("/usr/bin/Xvfb", "Xvfb", ":5", "-nolisten", "tcp", "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && access("/tmp/.X11-unix/X5", F_OK) != 0; ++i) usleep(10000);
  const std::string target = "/v:" + server;
  const pid_t client = fork();
  if (client == 0) {
    quiet("/tmp/xfreerdp.log");
    setenv("DISPLAY", ":5", 1);
    execl("/usr/bin/xfreerdp", "xfreerdp", target.c_str(), "/cert:ignore", static_cast<char*>(nullptr));
    _exit(127);
  }
  sessionLog("xfreerdp " + target + " started");
  int status = 0;
  while (waitpid(client, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<std::string> said = lines(readTextFile("/tmp/xfreerdp.log"));
  sessionLog("xfreerdp " + target + " ended: " +
             (WIFSIGNALED(status) ? "killed by " + signalName(WTERMSIG(status))
                                  : format("exit status %d", WEXITSTATUS(status))) +
             (said.empty() ? "" : "; its last line: " + said.back()));
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
}

// Runs as /sbin/gm in the boot shell's process: records what it was handed,
// tells the supervisor that the session is up, runs the remote-desktop
// client, and lasts as a session does.
int runSession(int argc, char** argv) {
  signal(SIGCHLD, SIG_DFL);
  std::string args;
  for (int i = 2; i < argc; ++i) args += (i > 2 ? " " : "") + std::string(argv[i]);
  const std::string global = readTextFile("/tmp/global");
  writeFile(HANDOVER_RECORD ".global", global, 0600);
  writeFile(HANDOVER_RECORD, format("argv=%s\npid=%d\nms=%lld\n", args.c_str(), getpid(), nowMs()));
  if (catctlInit("gm")) {
    sessionLog("session up");
    // For a lab whose log link is vkc's, not its own.
    writeFile(HANDOVER_RECORD ".session", "up\n");
    remoteDesktop();
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "session") == 0) return runSession(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "keys") == 0) return runKeys(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "usb") == 0) return runUsb(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "usbipd") == 0) return runUsbipd();
  // lab.sh asks before it ends a running lab for a new one with --show.
  if (argc == 2 && std::strcmp(argv[1], "check-show") == 0) {
    const std::string why = showRefusal(std::getenv("DISPLAY"));
    if (why.empty()) return 0;
    std::fprintf(stderr, "vklab: %s\n", why.c_str());
    return 2;
  }
  const options o = parse(argc, argv);
  if (o.show) {
    const std::string why = showRefusal(std::getenv("DISPLAY"));
    if (!why.empty()) {
      std::fprintf(stderr, "vklab: %s\n", why.c_str());
      return 2;
    }
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "vklab: needs root (scripts/lab.sh asks sudo for it)\n");
    return 2;
  }
  return runLab(o);
}
