// vkterm-script: a scripted terminal for the lab, run inside a terminal's
// network namespace (ip netns exec, or a NetLab host).
//
//   vkterm-script serve [identity] [link] [commands] [--wol-port N]...
//                       [--announce-to A]... [--address A] [--seconds N]
//       Answers probes, serves the log link and the commands, and records
//       what comes, for the seconds given (30 unless given; 0: until killed).
//   vkterm-script announce --to A [--port N] [identity]
//       Sends the discover record once, unasked, and ends.
//   vkterm-script send --to A --port N (--hex HEX | --text TEXT) [--udp] [--wait MS]
//       The terminal's side of a request: connects (TCP) or sends one
//       datagram (--udp, broadcast allowed), sends the bytes, and prints what
//       comes back until the peer closes or the wait (3000 ms) is over.
//   vkterm-script record [--udp N]... [--tcp N]... [--seconds N]
//       Answers nothing: records probes and datagrams on the UDP ports (779
//       unless given; the first is taken for discovery, the others as
//       Wake-on-LAN ports), connections and requests on the TCP ports (779
//       and 514 unless given; the first for the log link, a second for the
//       commands).
//
// identity:  --mac M (02:00:00:aa:bb:cc)  --host H (none)  --version V (5.0.7)
//            --boot-tag N (1)  --server-id A (0.0.0.0)
//            --record-hex HEX   the discover record's bytes as given
// link:      --hello-len N      the hello's length field, its bytes cut or
//                               padded with zeros to N
//            --hello-hex HEX    the hello's bytes as given
//            --frame TEXT ...   log frames after the hello
//            --frame-type N     the type of those frames (1)
//            --frame-len N      then a frame header of that length, no bytes
//            --link-hex HEX     instead of all the above: these bytes
//            --hold MS          then kept open (2000), reading, and closed
// commands:  --reply TEXT       the answer's text ("OK. Going to reboot.")
//            --reply-status N   its status byte (0)
//            --reply-hex HEX    the answer's bytes as given
//            --no-reply         closed without an answer
//
// Output, one fact per line, flushed:
//   ready
//   probe from <address:port> to <destination>
//   datagram from <address:port> to <destination> <hex>
//   answer to <address:port> <n> bytes
//   announce to <address:port> <n> bytes
//   connect <port> from <address:port>
//   received <port> from <address:port> <hex>
//   request from <address:port> <n> bytes <hex>
//   peer-closed <port> from <address:port>
//   closed <port> from <address:port>
//   wol <port> from <address:port> to <destination> <n> bytes <hex>
//   end
// and of send:
//   connected <address:port> | sent <n> bytes
//   received <hex> | received from <address:port> <hex>   (UDP)
//   peer-closed | wait-over
// Errors: "error <text>" and exit status 1 (2 for bad arguments).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripted_terminal.h"

using namespace vkterm;

namespace {

std::atomic<bool> g_interrupted{false};

void onSignal(int) { g_interrupted = true; }

int usage(const std::string& why) {
  std::printf("error %s\n", why.c_str());
  std::fflush(stdout);
  return 2;
}

void print(const scriptedTerminal::event& e) {
  const std::string& k = e.kind;
  std::string line;
  if (k == "probe")
    line = "probe from " + e.from + " to " + e.to;
  else if (k == "datagram")
    line = "datagram from " + e.from + " to " + e.to + " " + hexText(e.bytes);
  else if (k == "answer" || k == "announce")
    line = k + " to " + e.to + " " + std::to_string(e.bytes.size()) + " bytes";
  else if (k == "request")
    line = "request from " + e.from + " " + std::to_string(e.bytes.size()) + " bytes " + hexText(e.bytes);
  else if (k == "wol")
    line = "wol " + std::to_string(e.port) + " from " + e.from + " to " + e.to + " " + std::to_string(e.bytes.size()) +
           " bytes " + hexText(e.bytes);
  else if (k == "received")
    line = "received " + std::to_string(e.port) + " from " + e.from + " " + hexText(e.bytes);
  else
    line = k + " " + std::to_string(e.port) + " from " + e.from;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct options {
  identity who;
  std::string recordBytes;
  bool recordGiven = false;
  long helloLength = -1;
  std::string helloBytes;
  bool helloGiven = false;
  std::vector<std::string> frames;
  int frameType = 1;
  long frameLength = -1;
  std::string linkBytes;
  bool linkGiven = false;
  int holdMs = 2000;
  std::string reply = "OK. Going to reboot.";
  int replyStatus = 0;
  std::string replyBytes;
  bool replyGiven = false, noReply = false;
  std::vector<int> udp, tcp, wol;
  std::vector<std::string> announceTo;
  std::string address = "0.0.0.0", to;
  int port = 779;
  std::string payload;
  bool sendUDP = false;
  int waitMs = 3000;
  long seconds = 30;
};

bool number(const std::string& text, long& out) {
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == 0;
}

// Reads the options; the error text, empty when they are fine.
std::string readOptions(int argc, char** argv, options& o) {
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    // --udp alone (send) is a switch; with a number (record) a port.
    if (name == "--no-reply" || (name == "--udp" && (i + 1 >= argc || argv[i + 1][0] == '-'))) {
      (name == "--udp" ? o.sendUDP : o.noReply) = true;
      continue;
    }
    if (i + 1 >= argc) return "no value after " + name;
    const std::string value = argv[++i];
    long n = 0;
    const bool isNumber = number(value, n);
    if (name == "--mac") {
      if (!parseMAC(value, o.who.mac)) return "bad MAC " + value;
    } else if (name == "--host") {
      o.who.host = value;
    } else if (name == "--version") {
      o.who.version = value;
    } else if (name == "--boot-tag" && isNumber) {
      o.who.bootTag = static_cast<int>(n);
    } else if (name == "--server-id" || name == "--address" || name == "--to" || name == "--announce-to") {
      uint32_t a = 0;
      if (!parseIP(value, a)) return "bad address " + value;
      if (name == "--server-id") o.who.serverId = a;
      if (name == "--address") o.address = value;
      if (name == "--to") o.to = value;
      if (name == "--announce-to") o.announceTo.push_back(value);
    } else if (name == "--record-hex" || name == "--hello-hex" || name == "--link-hex" || name == "--reply-hex") {
      std::string bytes;
      if (!parseHex(value, bytes)) return "bad hex " + value;
      if (name == "--record-hex") o.recordBytes = bytes, o.recordGiven = true;
      if (name == "--hello-hex") o.helloBytes = bytes, o.helloGiven = true;
      if (name == "--link-hex") o.linkBytes = bytes, o.linkGiven = true;
      if (name == "--reply-hex") o.replyBytes = bytes, o.replyGiven = true;
    } else if (name == "--hello-len" && isNumber && n >= 0 && n <= 0xFFFFFFFFL) {
      o.helloLength = n;
    } else if (name == "--frame") {
      o.frames.push_back(value);
    } else if (name == "--frame-type" && isNumber && n >= 0 && n < 256) {
      o.frameType = static_cast<int>(n);
    } else if (name == "--frame-len" && isNumber && n >= 0 && n <= 0xFFFFFFFFL) {
      o.frameLength = n;
    } else if (name == "--hold" && isNumber && n >= 0) {
      o.holdMs = static_cast<int>(n);
    } else if (name == "--reply") {
      o.reply = value;
    } else if (name == "--text") {
      o.payload = value;
    } else if (name == "--hex") {
      if (!parseHex(value, o.payload)) return "bad hex " + value;
    } else if (name == "--wait" && isNumber && n >= 0) {
      o.waitMs = static_cast<int>(n);
    } else if (name == "--reply-status" && isNumber && n >= 0 && n < 256) {
      o.replyStatus = static_cast<int>(n);
    } else if (name == "--port" && isNumber && n > 0 && n < 65536) {
      o.port = static_cast<int>(n);
    } else if ((name == "--udp" || name == "--tcp" || name == "--wol-port") && isNumber && n > 0 && n < 65536) {
      (name == "--udp" ? o.udp : name == "--tcp" ? o.tcp : o.wol).push_back(static_cast<int>(n));
    } else if (name == "--seconds" && isNumber && n >= 0) {
      o.seconds = n;
    } else {
      return "bad option " + name + " " + value;
    }
  }
  return "";
}

std::string record(const options& o) { return o.recordGiven ? o.recordBytes : discoverRecord(o.who); }

std::string linkScript(const options& o) {
  if (o.linkGiven) return o.linkBytes;
  std::string out;
  if (o.helloGiven) {
    out = o.helloBytes;
  } else if (o.helloLength >= 0) {
    std::string body = identityFields(o.who, false);
    body.resize(static_cast<size_t>(o.helloLength), '\0');
    out = u32le(static_cast<uint32_t>(o.helloLength)) + body;
  } else {
    out = helloRecord(o.who);
  }
  for (const std::string& f : o.frames) out += logFrame(static_cast<unsigned char>(o.frameType), f);
  if (o.frameLength >= 0)
    out += frameHeader(static_cast<unsigned char>(o.frameType), static_cast<uint32_t>(o.frameLength));
  return out;
}

std::string replyBytes(const options& o) {
  if (o.noReply) return "";
  if (o.replyGiven) return o.replyBytes;
  std::string out = rshReply(true, o.reply);
  out[0] = static_cast<char>(o.replyStatus);
  return out;
}

// Serves until the seconds pass or a signal comes.
int run(scriptedTerminal& terminal, const options& o, const std::vector<std::string>& announce) {
  terminal.onEvent = &print;
  if (!terminal.start()) {
    std::printf("error %s\n", terminal.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (const std::string& to : announce)
    if (!terminal.announce(to, record(o), o.port)) std::printf("error cannot send to %s\n", to.c_str());
  const long long steps = o.seconds * 10;
  for (long long i = 0; !g_interrupted && (o.seconds == 0 || i < steps); ++i) usleep(100000);
  terminal.stop();
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int sendRequest(const options& o) {
  uint32_t address = 0;
  if (o.to.empty() || !parseIP(o.to, address)) return usage("send needs --to");
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(static_cast<uint16_t>(o.port));
  const std::string where = o.to + ":" + std::to_string(o.port);
  const int fd = socket(AF_INET, (o.sendUDP ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return say("error no socket"), 1;
  const int on = 1;
  if (o.sendUDP) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  timeval wait{o.waitMs / 1000, (o.waitMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (o.sendUDP) {
    if (sendto(fd, o.payload.data(), o.payload.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) !=
        static_cast<ssize_t>(o.payload.size()))
      return say("error cannot send to " + where), close(fd), 1;
    say("sent " + std::to_string(o.payload.size()) + " bytes");
  } else {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
      return say("error cannot connect to " + where), close(fd), 1;
    say("connected " + where);
    if (!o.payload.empty() &&
        send(fd, o.payload.data(), o.payload.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(o.payload.size()))
      return say("error cannot send to " + where), close(fd), 1;
  }
  // SO_RCVTIMEO bounds each receive; the whole wait is bounded by the clock.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n == 0 && !o.sendUDP) {
      say("peer-closed");
      break;
    }
    if (n < 0 && errno != EINTR) {
      say(errno == EAGAIN || errno == EWOULDBLOCK ? "wait-over" : "peer-closed");
      break;
    }
    if (n > 0) {
      const std::string bytes(buffer, static_cast<size_t>(n));
      say(o.sendUDP ? "received from " + ipText(from.sin_addr.s_addr) + ":" + std::to_string(ntohs(from.sin_port)) +
                          " " + hexText(bytes)
                    : "received " + hexText(bytes));
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= o.waitMs) {
      say("wait-over");
      break;
    }
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("usage: vkterm-script serve|announce|send|record [options]");
  signal(SIGTERM, &onSignal);
  signal(SIGINT, &onSignal);
  signal(SIGPIPE, SIG_IGN);
  const std::string command = argv[1];
  options o;
  const std::string bad = readOptions(argc, argv, o);
  if (!bad.empty()) return usage(bad);

  scriptedTerminal::settings s;
  s.address = o.address;
  if (command == "serve") {
    s.probeAnswer = record(o);
    s.logLink = {{linkScript(o), o.holdMs}};
    s.commands = {{replyBytes(o), 0}};
    s.wolPorts = o.wol;
    scriptedTerminal terminal(s);
    return run(terminal, o, o.announceTo);
  }
  if (command == "announce") {
    if (o.to.empty()) return usage("announce needs --to");
    s.discoveryPort = s.logPort = s.commandPort = 0;
    scriptedTerminal terminal(s);
    terminal.onEvent = &print;
    if (!terminal.announce(o.to, record(o), o.port)) {
      std::printf("error cannot send to %s\n", o.to.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "send") return sendRequest(o);
  if (command == "record") {
    const std::vector<int> udp = o.udp.empty() ? std::vector<int>{779} : o.udp;
    const std::vector<int> tcp = o.tcp.empty() ? std::vector<int>{779, 514} : o.tcp;
    s.discoveryPort = udp[0];
    s.answerProbes = false;
    s.wolPorts.assign(udp.begin() + 1, udp.end());
    s.logPort = tcp[0];
    s.commandPort = tcp.size() > 1 ? tcp[1] : 0;
    s.logLink = {{"", 60000}};
    s.commands = {{"", 0}};
    scriptedTerminal terminal(s);
    return run(terminal, o, {});
  }
  return usage("unknown command " + command);
}
