// The serial redirector under test: a terminal root whose /dev/ttyS0 is the
// slave of a pseudo-terminal (the test holds the master: the other end of the
// serial line), a catctl recorder, serbridge itself, and stand-in peers of the
// remote-desktop client that speak its requests and completions.  Everything
// runs inside a sandbox.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Inside a sandbox: the terminal root (with the build tree bound in, so the
// real program runs there), the catctl recorder and the port.
struct BridgeRoot {
  int master = -1;  // the test's end of the line
  int slave = -1;   // the end bound over /dev/ttyS0 (for its settings)
  int modemChange = -1;  // see startBridge
};
void enterBridgeRoot(BridgeRoot& root);

// serbridge's main in a child of this process with the argument arg.  With
// scriptedModem the modem lines are the test's: they read as
// scriptedModemLines (CTS set at start), a line change is made by
// changeModemLines, and every TIOCMSET is appended to /tmp/modem.log as
// "set <hex>".  Without it the port's real calls are made (a pseudo-terminal
// has no modem lines).
pid_t startBridge(BridgeRoot& root, bool scriptedModem = false, const char* arg = "0");
// The modem lines of a scripted bridge become lines (one change for the wait).
void changeModemLines(const BridgeRoot& root, int lines);
// Ends a child and waits for it.
void stopChild(pid_t pid);
// Exit status of a child within ms, a guard scaled as vktest::guardMs (-1:
// still running, then killed; -2: died of a signal).
int exitStatusOf(pid_t pid, int ms);

// The log lines recorded so far; waitForLog polls for a line holding text.
// Every ms here and below is a guard against a hang, scaled as
// vktest::guardMs.
std::vector<std::string> logLines();
bool waitForLog(const std::string& text, int ms = 10000);
int logCount(const std::string& text);
// The count once it reached expected, or the count after ms: the recorder
// takes the program's lines a little after the program wrote them.
int logCountWhen(const std::string& text, int expected, int ms = 10000);

// ---- the peer's side ----------------------------------------------------------------

// The request bodies.
std::string readBody(uint32_t length);
std::string writeBody(const std::string& bytes);
std::string ioctlBody(uint32_t code, const std::string& input = "");
constexpr uint32_t serialIoctl(int function) { return 0x1B0000u | static_cast<uint32_t>(function) << 2; }
std::string u32s(std::initializer_list<uint32_t> values);

struct Completion {
  bool received = false;
  uint32_t n = 0, deviceId = 0, completionId = 0, status = 0, word = 0;
  std::string data;  // reply data with the padding byte, if any
};

class Peer {
 public:
  // Connects to /tmp/rdpdr[serial]_<port>, waiting for the listener (a
  // guard of 10 s).
  explicit Peer(int port = 0);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return fd >= 0; }
  void sendRaw(const std::string& bytes);
  // One request; the completion id given, DeviceId 1, FileId 0.
  void send(uint32_t major, const std::string& body, uint32_t completionId, uint32_t minor = 0);
  // The bytes of one completion (N and what follows); empty when none came
  // within ms.
  std::string completionBytes(int ms = 10000);
  Completion completion(int ms = 10000);
  // Sends a request and takes its completion.
  Completion call(uint32_t major, const std::string& body = "", uint32_t completionId = 9);
  // The same for a peer the program may refuse: a send it cannot take (the
  // program has already closed the link) gives no completion, not a
  // failure.
  Completion callIfAccepted(uint32_t major);
  // True when the server closed the connection within ms.
  bool closedByServer(int ms = 10000);
  void close();

 private:
  int fd = -1;
};

// Major functions.
constexpr uint32_t MJ_CREATE = 0, MJ_CLOSE = 2, MJ_READ = 3, MJ_WRITE = 4, MJ_CONTROL = 14;

// Bytes as hexadecimal pairs separated by spaces, for readable failures.
std::string hex(const std::string& bytes);
// Reads what the master end gets within ms (stops early once want bytes came).
std::string readLine(int master, size_t want, int ms = 10000);
// Milliseconds of the monotonic clock.
long long nowMs();
