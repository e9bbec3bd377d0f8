// The serial port behind serbridge: a pseudo-terminal whose slave is the
// terminal's /dev/ttyS0 and whose master is the test's end of the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "sandbox.h"
#include "serbridge_harness.h"
#include "termlib_support.h"
#include "test_time.h"

namespace {

Completion control(Peer& peer, int function, const std::string& input = "", uint32_t id = 9) {
  return peer.call(MJ_CONTROL, ioctlBody(serialIoctl(function), input), id);
}

void setTimeouts(Peer& peer, uint32_t interval, uint32_t readMultiplier, uint32_t readConstant,
                 uint32_t writeMultiplier = 0, uint32_t writeConstant = 0) {
  EXPECT_EQ(control(peer, 7, u32s({interval, readMultiplier, readConstant, writeMultiplier, writeConstant})).status,
            0u);
}

void writeLine(int master, const std::string& bytes) {
  ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Waits until the port (its slave end) has n unread bytes.
void waitForInput(int slave, int n) {
  int queued = 0;
  EXPECT_TRUE(vktest::waitUntil([&] { return ioctl(slave, TIOCINQ, &queued) == 0 && queued >= n; }, 5000, 2))
      << queued << " of " << n << " bytes";
}

// True when the port's output is held by an XOFF from the far end: the port
// then has no room to write.
bool outputStopped(int slave) {
  pollfd p{slave, POLLOUT, 0};
  return poll(&p, 1, 0) == 0;
}

// The far end sends XOFF (XON) and waits until the port has taken it.
void stopOutput(int master, int slave) {
  writeLine(master, "\x13");
  EXPECT_TRUE(vktest::waitUntil([&] { return outputStopped(slave); }, 5000)) << "XOFF not taken";
}
void startOutput(int master, int slave) {
  writeLine(master, "\x11");
  EXPECT_TRUE(vktest::waitUntil([&] { return !outputStopped(slave); }, 5000)) << "XON not taken";
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Sends a wait for the events of the current mask; it stays pending until
// one of them happens, so the caller reads its completion later.
void sendWaitOnMask(Peer& peer, uint32_t id) { peer.send(MJ_CONTROL, ioctlBody(serialIoctl(18)), id); }

int threadsOf(pid_t pid) {
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

bool hasThreads(pid_t pid, int n) {
  return vktest::waitUntil([&] { return threadsOf(pid) == n; }, 5000);
}

// True when the modem wait's thread is blocked in its wait: the scripted
// wait reads the test's pipe of changes, so the thread is in a read.  A
// change made from then on is one the wait sees, and an earlier one has been
// taken.
bool waitThreadWaiting(pid_t pid) {
  const std::string read = std::to_string(SYS_read) + " ";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    if (readTextFile(task.path() / "syscall").rfind(read, 0) == 0) return true;
  }
  return false;
}

// True when every thread of the process has stopped: SIGSTOP takes effect a
// little after kill() returns.
bool allStopped(pid_t pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string stat = readTextFile(task.path() / "stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
  }
  return !error;
}

// Bytes the process has read so far, from any file.
long long bytesRead(pid_t pid) {
  const std::string io = readTextFile("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// A request after pending ones: its answer coming next shows that the
// program has handled everything sent before it without answering those.
uint32_t nextAnswered(Peer& peer, uint32_t id) {
  return peer.call(MJ_CONTROL, ioctlBody(serialIoctl(16)), id).completionId;
}

// A terminal root with serbridge on ttyS0 and one peer that has opened it.
struct OpenPort {
  BridgeRoot root;
  pid_t bridge = -1;
  std::unique_ptr<Peer> peer;

  explicit OpenPort(bool scriptedModem = false) {
    enterBridgeRoot(root);
    bridge = startBridge(root, scriptedModem);
    peer = std::make_unique<Peer>();
    const Completion created = peer->call(MJ_CREATE);
    EXPECT_EQ(created.status, 0u);
    EXPECT_EQ(created.word, 1u);
  }
  ~OpenPort() { stopChild(bridge); }
};

// Every device control on one open port, in order (later rows see what
// earlier ones set): status, first word, output and the log line it gives.
TEST(SerbridgePort, Controls) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    OpenPort port;
    Peer& peer = *port.peer;
    const std::string properties =
        "40 00 02 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10 01 00 00 00 ff 00 00 00 "
        "7f 00 00 00 ff ff 06 10 0f 00 07 1f 00 00 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    struct {
      const char* what;
      uint32_t code;
      std::string input;
      uint32_t status;
      const char* output;
      const char* log;  // "" for none
    } cases[] = {
        {"default speed", serialIoctl(20), "", 0, "80 25 00 00", ""},
        {"default line control", serialIoctl(21), "", 0, "00 00 08", ""},
        {"default characters", serialIoctl(22), "", 0, "04 15 03 00 11 13", ""},
        {"default handflow", serialIoctl(24), "", 0, "01 00 00 80 40 00 00 00 00 00 00 00 00 00 00 00", ""},
        {"speed outside the table", serialIoctl(1), u32s({14400}), 0xC000000D, "", "Bad serial speed 14400."},
        {"speed 115200", serialIoctl(1), u32s({115200}), 0, "", ""},
        {"speed read back", serialIoctl(20), "", 0, "00 c2 01 00", ""},
        {"speed 110", serialIoctl(1), u32s({110}), 0, "", ""},
        {"speed 110 read back", serialIoctl(20), "", 0, "6e 00 00 00", ""},
        {"speed without its input", serialIoctl(1), "", 0xC000000D, "", ""},
        {"mark parity", serialIoctl(3), bytes({0, 3, 7}), 0, "", ""},
        {"mark parity read back", serialIoctl(21), "", 0, "00 03 07", ""},
        {"odd parity", serialIoctl(3), bytes({0, 1, 7}), 0, "", ""},
        {"odd parity read back", serialIoctl(21), "", 0, "00 01 07", ""},
        {"six data bits", serialIoctl(3), bytes({0, 0, 6}), 0, "", "Line control mode still unsupported, sorry."},
        {"six data bits take 8N1", serialIoctl(21), "", 0, "00 00 08", "WordLength 6 Parity 0 StopBits 0."},
        {"event character alone", serialIoctl(23), bytes({4, 21, 3, 0x7e, 17, 19}), 0, "", ""},
        {"other XON and XOFF", serialIoctl(23), bytes({4, 21, 3, 0x7e, 0x11, 0x14}), 0, "",
         "Warning! Non-standart serial control chars (04, 15, 03, 7e, 11, 14)."},
        {"characters read back", serialIoctl(22), "", 0, "04 15 03 7e 11 14", ""},
        {"RTS/CTS and both XON/XOFF", serialIoctl(25), u32s({0x80000009, 0x43, 0, 0}), 0, "", ""},
        {"handflow read back", serialIoctl(24), "", 0, "09 00 00 80 43 00 00 00 00 00 00 00 00 00 00 00", ""},
        {"no flow control", serialIoctl(25), u32s({0x80000001, 0x40, 0, 0}), 0, "", ""},
        {"properties", serialIoctl(29), "", 0, properties.c_str(), ""},
        {"time-outs", serialIoctl(7), u32s({1, 2, 3, 4, 5}), 0, "", ""},
        {"time-outs read back", serialIoctl(8), "", 0,
         "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00", ""},
        {"wait mask", serialIoctl(17), u32s({0x19}), 0, "", ""},
        {"wait mask read back", serialIoctl(16), "", 0, "19 00 00 00", ""},
        {"configuration size", serialIoctl(32), "", 0, "00 00 00 00", ""},
        {"queue size", serialIoctl(2), u32s({4096, 4096}), 0, "", ""},
        {"break on", serialIoctl(4), "", 0, "", ""},
        {"break off", serialIoctl(5), "", 0, "", ""},
        {"DTR of a line without modem lines", serialIoctl(9), "", 0, "", "No DTR control (-1, 25)?"},
        {"RTS of a line without modem lines", serialIoctl(12), "", 0, "", "No RTS control (-1, 25)?"},
        {"modem status without modem lines", serialIoctl(26), "", 0, "00 00 00 00",
         "ioctl failed, return -1, errno 25."},
        {"comm status", serialIoctl(27), "", 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", ""},
        {"purge all", serialIoctl(19), u32s({0xF}), 0, "", ""},
        {"escape character off", serialIoctl(31), bytes({0}), 0, "", ""},
        {"function 0", serialIoctl(0), "", 0xC000000D, "", "Unknown IoControlCode 0."},
        {"immediate character", serialIoctl(6), "", 0xC000000D, "", "Unknown IoControlCode 6."},
        {"reset", serialIoctl(11), "", 0xC000000D, "", "Unknown IoControlCode 11."},
        {"XOFF", serialIoctl(14), "", 0xC000000D, "", "Unknown IoControlCode 14."},
        {"XON", serialIoctl(15), "", 0xC000000D, "", "Unknown IoControlCode 15."},
        {"DTR and RTS state", serialIoctl(30), "", 0xC000000D, "", "Unknown IoControlCode 30."},
        {"function 33", serialIoctl(33), "", 0xC000000D, "", "Unknown IoControlCode 33."},
        {"another device type", 0x002D0000, "", 0xC000000D, "", "Bad Serial IOCTL 0x002d0000."},
        {"method and access bits", serialIoctl(20) | 0xC003, "", 0, "6e 00 00 00", ""},
    };
    uint32_t id = 100;
    for (const auto& c : cases) {
      const Completion done = peer.call(MJ_CONTROL, ioctlBody(c.code, c.input), ++id);
      EXPECT_TRUE(done.received) << c.what;
      EXPECT_EQ(done.completionId, id) << c.what;
      EXPECT_EQ(done.status, c.status) << c.what;
      EXPECT_EQ(hex(done.data), c.output) << c.what;
      EXPECT_EQ(done.word, done.data.size()) << c.what;
      if (*c.log) {
        EXPECT_TRUE(waitForLog(c.log)) << c.what;
      }
    }
    // Each line's failure is reported once: at the create, not again.
    EXPECT_EQ(logCountWhen("No DTR control", 1), 1);
    EXPECT_EQ(logCountWhen("No RTS control", 1), 1);
    EXPECT_EQ(logCountWhen("Warning! Non-standart", 1), 1);
  });
}

// Data both ways through the line, with the settings the port shows.
TEST(SerbridgePort, Data) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    OpenPort port;
    Peer& peer = *port.peer;
    setTimeouts(peer, 0xFFFFFFFF, 0, 0);
    struct {
      const char* what;
      uint32_t baud;
      std::string lineControl;  // StopBits, Parity, WordLength
      speed_t speed;
      bool parity;
      std::string in;   // sent by the far end
      std::string got;  // what a read gives
    } cases[] = {
        {"115200 8N1", 115200, bytes({0, 0, 8}), B115200, false, "w\xC1\x11", "w\xC1\x11"},
        {"9600 7E1", 9600, bytes({0, 2, 7}), B9600, true, "w\xC1", "wA"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(control(peer, 1, u32s({c.baud})).status, 0u) << c.what;
      EXPECT_EQ(control(peer, 3, c.lineControl).status, 0u) << c.what;
      termios t;
      ASSERT_EQ(tcgetattr(port.root.slave, &t), 0);
      EXPECT_EQ(cfgetospeed(&t), c.speed) << c.what;
      EXPECT_EQ(cfgetispeed(&t), c.speed) << c.what;
      // A pseudo-terminal keeps 8 bits without parity in its character
      // flags whatever it is given; the input side shows the parity.
      EXPECT_EQ(!!(t.c_iflag & INPCK), c.parity) << c.what;
      EXPECT_EQ(!!(t.c_iflag & ISTRIP), c.parity) << c.what;
      EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL}) << c.what;
      EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.what;
      EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << c.what;
      EXPECT_EQ(t.c_cc[VMIN], 1) << c.what;
      EXPECT_EQ(t.c_cc[VSTART], 17) << c.what;

      const std::string out = std::string("to the line \xC1\n", 14);
      const Completion written = peer.call(MJ_WRITE, writeBody(out));
      EXPECT_EQ(written.status, 0u) << c.what;
      EXPECT_EQ(written.word, out.size()) << c.what;
      EXPECT_EQ(hex(written.data), "00") << c.what;
      EXPECT_EQ(readLine(port.root.master, out.size()), out) << c.what;

      writeLine(port.root.master, c.in);
      waitForInput(port.root.slave, static_cast<int>(c.in.size()));
      const Completion read = peer.call(MJ_READ, readBody(100));
      EXPECT_EQ(read.status, 0u) << c.what;
      EXPECT_EQ(hex(read.data), hex(c.got)) << c.what;
      EXPECT_EQ(read.word, c.got.size()) << c.what;
    }
    // Flow control reaches the port.
    EXPECT_EQ(control(peer, 25, u32s({0x80000009, 0x43, 0, 0})).status, 0u);
    termios t;
    ASSERT_EQ(tcgetattr(port.root.slave, &t), 0);
    EXPECT_EQ(t.c_cflag & CRTSCTS, tcflag_t{CRTSCTS});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});

    // The input and output queues, and their purge.
    EXPECT_EQ(control(peer, 25, u32s({0x80000001, 0x40, 0, 0})).status, 0u);
    writeLine(port.root.master, "abc");
    waitForInput(port.root.slave, 3);
    EXPECT_EQ(hex(control(peer, 27).data.substr(8, 4)), "03 00 00 00");
    EXPECT_EQ(control(peer, 19, u32s({0x8})).status, 0u);
    EXPECT_EQ(hex(control(peer, 27).data.substr(8, 4)), "00 00 00 00");
    EXPECT_EQ(peer.call(MJ_READ, readBody(10)).data, "");
  });
}

// Read and write time-outs: each row sets the five values, makes one
// request, and takes its completion with the time it took.  A row that ends
// on a time-out checks the time-out the program keeps: a read's total is the
// constant and the multiplier's part plus 100 ms, its interval the interval
// plus 50 ms after the last byte, a write's the constant and the
// multiplier's part.  It must not end before it, and may take upperMs's room
// after it.  A row that ends on the data is bounded only by the guard of its
// completion: its status and bytes show it did not end on a time-out.
TEST(SerbridgePort, Timeouts) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    OpenPort port;
    Peer& peer = *port.peer;
    const int master = port.root.master;
    struct {
      const char* what;
      uint32_t timeouts[5];
      uint32_t major;
      uint32_t length;       // bytes read, or written
      std::string before;    // the far end sends this before the request
      std::string after;     // and this afterMs after the request
      int afterMs;
      bool stopOutput;       // the far end has sent XOFF to a port with XON/XOFF
      uint32_t status;
      std::string got;       // read: the bytes; write: ""
      uint32_t word;
      long long minMs;
      long long maxMs;  // 0: ends on the data, within the guard
    } cases[] = {
        {"immediate read", {0xFFFFFFFF, 0, 0, 0, 0}, MJ_READ, 10, "abc", "", 0, false, 0, "abc", 3, 0, 0},
        {"constant 500", {0, 0, 500, 0, 0}, MJ_READ, 10, "", "", 0, false, 0x102, "", 0, 600, vktest::upperMs(600)},
        {"multiplier 30", {0, 30, 100, 0, 0}, MJ_READ, 10, "", "", 0, false, 0x102, "", 0, 500, vktest::upperMs(500)},
        {"whole read", {0, 0, 2000, 0, 0}, MJ_READ, 3, "", "xyz", 30, false, 0, "xyz", 3, 0, 0},
        // 30 ms until the bytes, then the interval's 150.
        {"interval 100", {100, 0, 0, 0, 0}, MJ_READ, 10, "", "pq", 30, false, 0x102, "pq", 2, 180,
         vktest::upperMs(180)},
        // Ended by the interval, well before the total of 5100 ms.
        {"interval within a total", {100, 0, 5000, 0, 0}, MJ_READ, 10, "", "pq", 30, false, 0x102, "pq", 2, 180,
         std::min(vktest::upperMs(180), 5000LL)},
        // 2 x 0x80000000 ms is no deadline a moment away.
        {"long product", {0, 0x80000000, 0, 0, 0}, MJ_READ, 2, "", "hi", 400, false, 0, "hi", 2, 380, 0},
        {"write", {0, 0, 0, 0, 0}, MJ_WRITE, 4, "", "", 0, false, 0, "", 4, 0, 0},
        {"write to a stopped line", {0, 0, 0, 0, 300}, MJ_WRITE, 4, "", "", 0, true, 0x102, "", 0, 300,
         vktest::upperMs(300)},
        {"write multiplier", {0, 0, 0, 50, 100}, MJ_WRITE, 4, "", "", 0, true, 0x102, "", 0, 300, vktest::upperMs(300)},
        {"long write product", {0, 0, 0, 0x80000000, 0}, MJ_WRITE, 2, "", "\x11", 400, true, 0, "", 2, 380, 0},
    };
    uint32_t id = 200;
    for (const auto& c : cases) {
      const uint32_t* t = c.timeouts;
      setTimeouts(peer, t[0], t[1], t[2], t[3], t[4]);
      if (c.stopOutput) {
        EXPECT_EQ(control(peer, 25, u32s({0x80000001, 0x41, 0, 0})).status, 0u);
        stopOutput(master, port.root.slave);
      }
      if (!c.before.empty()) {
        writeLine(master, c.before);
        waitForInput(port.root.slave, static_cast<int>(c.before.size()));
      }
      const long long start = nowMs();
      peer.send(c.major, c.major == MJ_READ ? readBody(c.length) : writeBody(std::string(c.length, 'W')), ++id);
      if (!c.after.empty()) {
        usleep(c.afterMs * 1000);
        writeLine(master, c.after);
      }
      const Completion done = peer.completion();
      const long long took = nowMs() - start;
      EXPECT_EQ(done.completionId, id) << c.what;
      EXPECT_EQ(done.status, c.status) << c.what;
      EXPECT_EQ(done.word, c.word) << c.what;
      if (c.major == MJ_READ) {
        EXPECT_EQ(done.data, c.got) << c.what;
      }
      EXPECT_GE(took, c.minMs) << c.what;
      if (c.maxMs) {
        EXPECT_LE(took, c.maxMs) << c.what;
      }
      if (c.stopOutput) {
        writeLine(master, "\x11");
        EXPECT_EQ(control(peer, 25, u32s({0x80000001, 0x40, 0, 0})).status, 0u);
      }
      readLine(master, 1000, 100);  // whatever reached the far end
    }
  });
}

// Escaping: each escape character in the data is followed by a 0 byte, which
// waits for the next read when it does not fit.
TEST(SerbridgePort, EscapeCharacter) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    OpenPort port;
    Peer& peer = *port.peer;
    setTimeouts(peer, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(control(peer, 31, bytes({0xFF})).status, 0u);
    struct {
      std::string far;  // sent by the far end first
      uint32_t length;
      const char* got;
    } reads[] = {
        {"\x41\xFF\x42", 10, "41 ff 00 42"},
        {"\x41\xFF\x42", 2, "41 ff"},
        {"", 10, "00 42"},
        {"\xFF", 1, "ff"},
        {"", 1, "00"},
        {"", 1, ""},
    };
    for (const auto& r : reads) {
      if (!r.far.empty()) {
        writeLine(port.root.master, r.far);
        waitForInput(port.root.slave, static_cast<int>(r.far.size()));
      }
      EXPECT_EQ(hex(peer.call(MJ_READ, readBody(r.length)).data), r.got) << hex(r.far) << " / " << r.length;
    }
  });
}

// A second read or write takes the place of a pending one, which completes
// cancelled; the XOFF counter is answered by the next write.
TEST(SerbridgePort, PendingRequests) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    OpenPort port;
    Peer& peer = *port.peer;
    const int master = port.root.master;

    peer.send(MJ_READ, readBody(3), 1);
    peer.send(MJ_READ, readBody(3), 2);
    Completion first = peer.completion();
    EXPECT_EQ(first.completionId, 1u);
    EXPECT_EQ(first.status, 0xC0000120u);
    EXPECT_EQ(first.n, 20u);
    writeLine(master, "new");
    Completion second = peer.completion();
    EXPECT_EQ(second.completionId, 2u);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.data, "new");
    EXPECT_TRUE(waitForLog("More data arrived while read queue is not empty."));

    // Writes held up by XOFF from the far end.
    EXPECT_EQ(control(peer, 25, u32s({0x80000001, 0x41, 0, 0})).status, 0u);
    stopOutput(master, port.root.slave);
    peer.send(MJ_WRITE, writeBody("0123456789"), 3);
    peer.send(MJ_WRITE, writeBody("abc"), 4);
    first = peer.completion();
    EXPECT_EQ(first.completionId, 3u);
    EXPECT_EQ(first.status, 0xC0000120u);
    EXPECT_EQ(first.word, 0u);
    // Sent while the write waits: the XOFF character follows the write.
    peer.send(MJ_CONTROL, ioctlBody(serialIoctl(28), u32s({1000, 10}) + "Q"), 5);
    EXPECT_EQ(nextAnswered(peer, 40), 40u) << "the XOFF counter was answered before a write";
    writeLine(master, "\x11");
    second = peer.completion();
    EXPECT_EQ(second.completionId, 4u);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.word, 3u);
    EXPECT_EQ(readLine(master, 4), "abcQ") << "the first write was dropped";
    EXPECT_TRUE(waitForLog("More data arrived while write queue is not empty."));

    // The next write answers the XOFF counter.
    peer.send(MJ_WRITE, writeBody("z"), 6);
    const Completion counter = peer.completion();
    EXPECT_EQ(counter.completionId, 5u);
    EXPECT_EQ(counter.status, 0x40000008u);
    EXPECT_EQ(counter.n, 20u);
    EXPECT_EQ(peer.completion().completionId, 6u);
    EXPECT_EQ(readLine(master, 1), "z");

    // Purges abort what is pending: TXABORT the write, RXABORT the read.
    struct {
      uint32_t flags;
      uint32_t major;
      std::string body;
    } aborts[] = {{0x1, MJ_WRITE, writeBody("held")}, {0x2, MJ_READ, readBody(5)}};
    uint32_t id = 20;
    for (const auto& a : aborts) {
      stopOutput(master, port.root.slave);
      peer.send(a.major, a.body, ++id);
      EXPECT_EQ(nextAnswered(peer, 40 + id), 40 + id) << a.flags << ": answered before the purge";
      peer.send(MJ_CONTROL, ioctlBody(serialIoctl(19), u32s({a.flags})), 30);
      const Completion aborted = peer.completion();
      EXPECT_EQ(aborted.completionId, id) << a.flags;
      EXPECT_EQ(aborted.status, 0xC0000120u) << a.flags;
      EXPECT_EQ(aborted.word, 0u) << a.flags;
      EXPECT_EQ(peer.completion().completionId, 30u) << a.flags;
      startOutput(master, port.root.slave);
    }

    // Without a write the XOFF character goes at once.  It is the first byte
    // on the line since the purges: an aborted write is not sent.
    peer.send(MJ_CONTROL, ioctlBody(serialIoctl(28), u32s({1000, 10}) + "R"), 7);
    EXPECT_EQ(readLine(master, 1), "R") << "an aborted write is not sent";
    EXPECT_EQ(control(peer, 19, u32s({0x3}), 8).completionId, 8u) << "a purge leaves the counter alone";
    peer.send(MJ_CLOSE, "", 10);
    EXPECT_EQ(peer.completion().completionId, 10u) << "a close drops the counter unanswered";
  });
}

// Waits on the wait mask: characters, the event character, a modem line.
TEST(SerbridgePort, Waits) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    OpenPort port(true);
    Peer& peer = *port.peer;
    const int master = port.root.master;
    // The create dropped DTR and then RTS, through the modem lines.
    EXPECT_EQ(readTextFile("/tmp/modem.log"), "set 20\nset 20\n");
    setTimeouts(peer, 0xFFFFFFFF, 0, 0);

    // Any character; it stays in the port.
    EXPECT_EQ(control(peer, 17, u32s({0x01})).status, 0u);
    sendWaitOnMask(peer, 1);
    EXPECT_EQ(nextAnswered(peer, 40), 40u) << "the wait ended without a character";
    writeLine(master, "a");
    Completion wait = peer.completion();
    EXPECT_EQ(wait.completionId, 1u);
    EXPECT_EQ(wait.word, 4u);
    EXPECT_EQ(hex(wait.data), "01 00 00 00");
    EXPECT_EQ(peer.call(MJ_READ, readBody(10)).data, "a");

    // The event character; what came before it is read ahead and given to
    // the next read.
    EXPECT_EQ(control(peer, 23, bytes({4, 21, 3, '!', 17, 19})).status, 0u);
    EXPECT_EQ(control(peer, 17, u32s({0x02})).status, 0u);
    sendWaitOnMask(peer, 2);
    EXPECT_EQ(nextAnswered(peer, 41), 41u);
    // Once the program has read the two characters, a request after them is
    // answered after anything they gave.
    const long long before = bytesRead(port.bridge);
    writeLine(master, "ab");
    EXPECT_TRUE(vktest::waitUntil([&] { return bytesRead(port.bridge) >= before + 2; }, 5000)) << "ab not read";
    EXPECT_EQ(nextAnswered(peer, 42), 42u) << "the wait ended without the event character";
    writeLine(master, "c!d");
    wait = peer.completion();
    EXPECT_EQ(wait.completionId, 2u);
    EXPECT_EQ(hex(wait.data), "02 00 00 00");
    EXPECT_EQ(peer.call(MJ_READ, readBody(10)).data, "abc!d");

    // A modem line: CTS drops.
    EXPECT_EQ(control(peer, 17, u32s({0x08})).status, 0u);
    sendWaitOnMask(peer, 3);
    EXPECT_TRUE(vktest::waitUntil([&] { return waitThreadWaiting(port.bridge); }, 5000));
    EXPECT_EQ(nextAnswered(peer, 43), 43u) << "the wait ended without a change";
    changeModemLines(port.root, 0);
    wait = peer.completion();
    EXPECT_EQ(wait.completionId, 3u);
    EXPECT_EQ(hex(wait.data), "08 00 00 00");
    EXPECT_EQ(hex(control(peer, 26).data), "00 00 00 00");

    // A new mask ends a wait with no events; a second wait replaces the
    // first, which is cancelled; the newer one sees the next change.
    sendWaitOnMask(peer, 4);
    EXPECT_TRUE(hasThreads(port.bridge, 2)) << threadsOf(port.bridge);
    peer.send(MJ_CONTROL, ioctlBody(serialIoctl(17), u32s({0x08})), 5);
    wait = peer.completion();
    EXPECT_EQ(wait.completionId, 4u);
    EXPECT_EQ(hex(wait.data), "00 00 00 00");
    EXPECT_EQ(peer.completion().completionId, 5u);
    EXPECT_EQ(threadsOf(port.bridge), 1);
    sendWaitOnMask(peer, 6);
    sendWaitOnMask(peer, 7);
    wait = peer.completion();
    EXPECT_EQ(wait.completionId, 6u);
    EXPECT_EQ(wait.status, 0xC0000120u);
    EXPECT_TRUE(hasThreads(port.bridge, 2)) << threadsOf(port.bridge);
    EXPECT_TRUE(vktest::waitUntil([&] { return waitThreadWaiting(port.bridge); }, 5000));
    changeModemLines(port.root, 0x20);
    wait = peer.completion();
    EXPECT_EQ(wait.completionId, 7u);
    EXPECT_EQ(hex(wait.data), "08 00 00 00");
    EXPECT_EQ(hex(control(peer, 26).data), "10 00 00 00");

    // A change that the thread reports just as a newer wait replaces its
    // own belongs to the older wait only.
    sendWaitOnMask(peer, 10);
    EXPECT_TRUE(vktest::waitUntil([&] { return waitThreadWaiting(port.bridge); }, 5000));
    kill(port.bridge, SIGSTOP);
    EXPECT_TRUE(vktest::waitUntil([&] { return allStopped(port.bridge); }, 5000));
    changeModemLines(port.root, 0);
    sendWaitOnMask(peer, 11);
    kill(port.bridge, SIGCONT);
    EXPECT_EQ(peer.completion().completionId, 10u);
    // The newer wait's thread blocked in its wait has let the change go, and
    // the request after it is answered after anything the change gave.
    EXPECT_TRUE(vktest::waitUntil([&] { return waitThreadWaiting(port.bridge); }, 5000));
    EXPECT_EQ(nextAnswered(peer, 44), 44u) << "the newer wait took the older one's change";
    changeModemLines(port.root, 0x20);
    wait = peer.completion();
    EXPECT_EQ(wait.completionId, 11u);
    EXPECT_EQ(hex(wait.data), "08 00 00 00");

    // A close while waiting ends the wait's thread; the wait is not answered.
    sendWaitOnMask(peer, 8);
    EXPECT_TRUE(hasThreads(port.bridge, 2)) << threadsOf(port.bridge);
    peer.send(MJ_CLOSE, "", 9);
    EXPECT_EQ(peer.completion().completionId, 9u);
    EXPECT_EQ(threadsOf(port.bridge), 1);
    // The program goes on (the signal that ended the thread did not end
    // it), and a signal that interrupts its select is only a wake-up.
    EXPECT_EQ(peer.call(MJ_CREATE).status, 0u);
    kill(port.bridge, SIGHUP);
    kill(port.bridge, SIGUSR2);
    // Both are sent before the request below: its answer shows the program
    // lived through them.
    EXPECT_EQ(peer.call(MJ_CLOSE).status, 0u);
    EXPECT_EQ(logCount("ERROR"), 0);
  });
}

}  // namespace
