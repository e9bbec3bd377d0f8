#include "vkc/links/discovery.h"

#include <malloc.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crtThread.h"
#include "vkc/links/dhcpServiceQuery.h"
#include "internalError.h"
#include "misc.h"
#include "sysiplist.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkcLog.h"
#include "vkc/links/vkcMessages.h"
#include "win32text.h"
#include "winstream.h"

vkcuNetwork g_vkcuNetwork;
std::atomic<vkcuThreadStartFn> g_vkcuThreadStart{&_beginthread};
vkcuRetry g_vkcuRetry;
std::atomic<vkcuReceiveFn> g_vkcuReceive{nullptr};

namespace {

// The receive buffer the discovery socket asks for, in bytes.
constexpr int kDiscoveryReceiveBuffer = 4 << 20;

// Error numbers of the internal-error reports, one per site.
enum {
  kErrorAlreadyStarted = 1251,
  kErrorThreadStart = 1252,
  kErrorShortRecord = 1253,
  kErrorVersionField = 1254,
  kErrorVersionForm = 1255,
  kErrorHostField = 1256,
  kErrorMAC = 1257,
  kErrorServerId = 1258,
  kErrorFiles = 1259,
  kErrorNoWindow = 1260,
  kErrorAllocation = 1261,
  kErrorLimitedProbe = 1262,
  kErrorInterfaceProbe = 1263,
  kErrorEvent = 1264,
};

// The discovery socket; open while discovery runs.
win::streamUDP s_socket;
std::atomic<bool> s_stop{false};
std::atomic<bool> s_running{false};
// Set by the listener thread as it ends.
HANDLE s_ended = nullptr;
// Datagrams taken off the socket since the last start.
std::atomic<unsigned long> s_taken{0};
// What the system gave the socket for its receive buffer.
int s_receiveBuffer = 0;

}  // namespace

// ---- recordCursor -----------------------------------------------------------------

bool cursorReadBytes(recordCursor& cursor, void* out, int count) {
  if (count < 0 || !cursor.next || cursor.left < count) return false;
  if (count > 0) std::memcpy(out, cursor.next, static_cast<size_t>(count));
  cursor.next += count;
  cursor.left -= count;
  return true;
}

bool cursorReadU8(recordCursor& cursor, unsigned char& value) { return cursorReadBytes(cursor, &value, 1); }

bool cursorReadU32(recordCursor& cursor, uint32_t& value) {
  unsigned char bytes[4];
  if (!cursorReadBytes(cursor, bytes, 4)) return false;
  value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool cursorReadText32(recordCursor& cursor, char (&text)[32]) {
  recordCursor at = cursor;
  uint32_t length = 0;
  if (!cursorReadU32(at, length)) return false;
  const int n = static_cast<int>(length);
  char copy[32] = {};
  if (n >= 1) {
    if (n > 32 || n > at.left) return false;
    if (!cursorReadBytes(at, copy, n) || copy[n - 1] != 0) return false;
  }
  std::memcpy(text, copy, sizeof copy);
  cursor = at;
  return true;
}

bool cursorReadMAC(recordCursor& cursor, unsigned char (&mac)[6]) { return cursorReadBytes(cursor, mac, 6); }

// ---- The record -----------------------------------------------------------------------

bool isAcceptableHostName(const char* text) {
  if (!text) return false;
  for (; *text; ++text) {
    const char c = *text;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The version field read as d.d.d(d) and written back in decimal.
bool readVersionField(recordCursor& cursor, char (&version)[32]) {
  if (cursor.left < 4 || !cursorReadText32(cursor, version)) {
    reportInternalError(cursor.left < 4 ? kErrorShortRecord : kErrorVersionField);
    return false;
  }
  int parts[3];
  if (readVersion(version, parts) < 0) {
    reportInternalError(kErrorVersionForm);
    return false;
  }
  char text[16];
  versionToText(parts[0], parts[1], parts[2], text);
  std::memset(version, 0, sizeof version);
  std::memcpy(version, text, sizeof text);
  return true;
}

}  // namespace

namespace {

// One record's facts once its checks have passed.
struct terminalReport {
  unsigned char mac[6];
  char version[32];
  char host[32];
  unsigned address;   // the sender's, network order
  bool hasServerId;   // tag 1: serverId is the terminal's DHCP server
  unsigned serverId;
};

// The checks of the record; every failure is its own internal-error report.
bool readReport(recordCursor cursor, unsigned sender, terminalReport& report) {
  if (!readVersionField(cursor, report.version)) return false;

  if (!cursorReadText32(cursor, report.host)) {
    reportInternalError(kErrorHostField);
    return false;
  }
  // Whatever sent the record, its name must not reach the pages, the logs
  // and the host file as anything but a plain name.
  if (!isAcceptableHostName(report.host)) report.host[0] = 0;

  if (!cursorReadMAC(cursor, report.mac) || !validMAC(report.mac)) {
    reportInternalError(kErrorMAC);
    return false;
  }

  report.address = sender;
  report.hasServerId = false;
  report.serverId = 0;
  unsigned char tag = 0;
  if (cursorReadU8(cursor, tag) && tag == kBootTagNetwork) {
    if (!cursorReadBytes(cursor, &report.serverId, 4)) {
      reportInternalError(kErrorServerId);
      return false;
    }
    report.hasServerId = true;
  }
  return true;
}

class terminalPipeline;

// The listener's pipeline while it runs, for vkcuDiscoveredFolder.
std::mutex s_pipelineLock;
terminalPipeline* s_pipeline = nullptr;

// The DHCP service's view, then the folder files.  With known, what the
// folder then holds when the record wrote all three files (none otherwise:
// a field left empty leaves its file as it was, and the window reads that).
bool writeReport(terminalReport& report, std::unique_ptr<discoveredFolder>* known = nullptr) {
  if (report.hasServerId) applyDHCPServiceList(report.mac, report.version, report.serverId, &report.address);
  // Under Wine every lookup of a name that a folder does not hold reads the
  // whole folder, and the Terminals folder may hold thousands: for a new
  // terminal the files' writer would look for its folder and then create
  // it, two such reads, where the create alone is one.  For a known
  // terminal the create only fails.
  wideString folder = terminalFolderPath(report.mac);
  bool made = false;
  if (folder.size() > 1) {
    folder.pop_back();
    made = CreateDirectoryW(wptr(folder), nullptr) != 0;
  }
  const terminalInfo info(report.address, report.mac, report.host, report.version);
  if (!writeTerminalInfoFiles(info, replaceFile::Durability::Cached)) {
    reportInternalError(kErrorFiles);
    return false;
  }
  if (known && info.ip && info.host[0] && info.version[0]) {
    auto now = std::make_unique<discoveredFolder>();
    now->info = info;
    // A folder just made holds no option files.
    if (made || loadDHCPOptionFiles(now->options, folder)) *known = std::move(now);
  }
  return true;
}

// WM_TERMINAL_SEEN to the window, sent: the files are closed by now, so the
// window reads them whole.  The window procedure frees the block.
bool sendSeen(HWND window, WPARAM follows, unsigned char* block) {
  if (!window) {
    std::free(block);
    reportInternalError(kErrorNoWindow);
    return false;
  }
  if (!block) {
    reportInternalError(kErrorAllocation);
    return false;
  }
  SendMessageW(window, WM_TERMINAL_SEEN, follows, reinterpret_cast<LPARAM>(block));
  return true;
}

bool handOver(const unsigned char* mac, HWND window) {
  auto* block = static_cast<unsigned char*>(std::malloc(6));
  if (block) std::memcpy(block, mac, 6);
  return sendSeen(window, kTerminalSeenAlone, block);
}

constexpr size_t kCountBytes = sizeof(unsigned);

}  // namespace

unsigned char* handedOverBlock(const std::vector<terminalMAC>& macs) {
  const unsigned count = static_cast<unsigned>(macs.size());
  if (count < 1 || count > kMostHandedOver) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kCountBytes + count * 6));
  if (!block) return nullptr;
  std::memcpy(block, &count, kCountBytes);
  for (unsigned i = 0; i < count; ++i) std::memcpy(block + kCountBytes + i * 6, macs[i].data(), 6);
  return block;
}

std::vector<terminalMAC> terminalsSeenIn(WPARAM wParam, LPARAM lParam) {
  const auto* block = reinterpret_cast<const unsigned char*>(lParam);
  std::vector<terminalMAC> macs;
  if (!block) return macs;
  if (wParam != kTerminalSeenMore && wParam != kTerminalSeenLast) {
    macs.emplace_back();
    std::memcpy(macs.back().data(), block, 6);
    return macs;
  }
  unsigned count = 0;
  std::memcpy(&count, block, kCountBytes);
  if (count < 1 || count > kMostHandedOver || _msize(const_cast<unsigned char*>(block)) != kCountBytes + count * 6)
    return macs;
  macs.resize(count);
  for (unsigned i = 0; i < count; ++i) std::memcpy(macs[i].data(), block + kCountBytes + i * 6, 6);
  return macs;
}

bool vkcuParseReply(recordCursor cursor, unsigned sender, HWND window) {
  terminalReport report;
  if (!readReport(cursor, sender, report) || !writeReport(report)) return false;
  return handOver(report.mac, window);
}

// ---- Probes ---------------------------------------------------------------------------

int vkcuBroadcastRequest() {
  // A socket of its own: the system picks its port, and the discovery
  // socket never sees the answers to its own sends as errors.
  win::streamUDP probe;
  const unsigned short port = g_vkcuNetwork.probePort;
  // A full mask makes sendBroadcast send to the address itself.
  if (probe.sendBroadcast(0xFFFFFFFFu, g_vkcuNetwork.limitedTarget, kDiscoveryProbe, port) != 1) {
    reportInternalError(kErrorLimitedProbe);
    return 0;
  }
  int sent = 1;
  // The list's records are used across the sends: the list is held for
  // them, whatever the window thread puts in its place meanwhile.
  const std::shared_ptr<sysiplist> interfaces = g_sysiplist.load();
  const int count = interfaces ? interfaces->count() : 0;
  for (int i = 0; i < count; ++i) {
    sysipinterface* record = nullptr;
    // A record of address 0 stands for "any address" and has no network of
    // its own to reach.
    if (!interfaces->record(i, &record) || !record || record->address == 0) continue;
    if (probe.sendBroadcast(record->mask, record->address, kDiscoveryProbe, port) == 1)
      ++sent;
    else
      reportInternalError(kErrorInterfaceProbe);
  }
  return sent;
}

// ---- The listener ---------------------------------------------------------------------
//
// Three parts, so that nothing after a datagram keeps the socket from being
// read: the receiver (vkcuListenerThread) only takes datagrams off the socket
// into a queue; a few writers take them in order, check them and write the
// terminals' folders (under Wine each new folder costs a read of the whole
// Terminals folder and every file a few trips to the wine server, far longer
// than a datagram takes to come); one hand-over thread then sends the written
// terminals to the window, in the order their files were written, all those
// written meanwhile in one message.  A terminal's records stay in their order
// from socket to window: while one writer holds a MAC, later records of it wait
// behind it and that writer takes them next.  No terminal's files are written
// while the window reads the ones written before (a file being replaced cannot
// be opened under Wine: the window would find it missing).  Meanwhile discovery
// tells the window what they hold (vkcuDiscoveredFolder), and the window reads
// none of them.

namespace {

using macKey = terminalMAC;

// Records taken but not yet written, at most: a flood past this is dropped
// (and logged) rather than kept without end.
constexpr size_t kMostWaitingRecords = 65536;

// Writers at once: past a few, they only wait on each other at the one wine
// server and the disk.
constexpr int kWriters = 4;

class terminalPipeline {
 public:
  // The listener's one pipeline, shown to vkcuDiscoveredFolder while it
  // lives.
  explicit terminalPipeline(HWND window) : m_window(window) {
    std::lock_guard<std::mutex> hold(s_pipelineLock);
    s_pipeline = this;
  }
  terminalPipeline(const terminalPipeline&) = delete;
  terminalPipeline& operator=(const terminalPipeline&) = delete;
  ~terminalPipeline() {
    finish();
    std::lock_guard<std::mutex> hold(s_pipelineLock);
    s_pipeline = nullptr;
  }

  // Starts the writers and the hand-over thread; false (none left running)
  // when a thread cannot be started.
  bool start() {
    bool started = true;
    {
      // The threads wait for the lock until all are counted.
      std::lock_guard<std::mutex> hold(m_lock);
      try {
        m_handOver = std::thread([this] { handOverLoop(); });
        for (int i = 0; i < kWriters; ++i) {
          m_writers.emplace_back([this] { writeLoop(); });
          ++m_writersRunning;
        }
      } catch (...) {
        started = false;
      }
    }
    if (!started) finish();
    return started;
  }

  // One record (the bytes after the type byte) from sender, queued.
  void take(const char* bytes, int count, unsigned sender) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_records.size() >= kMostWaitingRecords) {
      if (!m_dropping)
        logPrintf("Discovery: %u answers wait to be written; later ones are dropped until they are.",
                  static_cast<unsigned>(m_records.size()));
      m_dropping = true;
      return;
    }
    m_dropping = false;
    m_records.push_back({std::string(bytes, static_cast<size_t>(count)), sender});
    m_recordWaits.notify_one();
  }

  // The receiver has ended: what was taken is written and handed over, then
  // the threads end.
  void finish() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_ending = true;
      m_recordWaits.notify_all();
      m_writtenWaits.notify_all();
    }
    for (std::thread& writer : m_writers) writer.join();
    m_writers.clear();
    if (m_handOver.joinable()) m_handOver.join();
  }

 private:
  struct takenRecord {
    std::string bytes;
    unsigned sender;
  };

  void writeLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_recordWaits.wait(lock, [this] { return !m_records.empty() || m_ending; });
      if (m_records.empty()) break;
      const takenRecord record = std::move(m_records.front());
      m_records.pop_front();
      // Checked here, in the queue's order, so that the MAC is known before
      // another writer can take a later record of the same terminal.
      terminalReport report;
      if (!readReport(recordCursor{reinterpret_cast<const unsigned char*>(record.bytes.data()),
                                   static_cast<int>(record.bytes.size())},
                      record.sender, report))
        continue;
      macKey mac;
      std::memcpy(mac.data(), report.mac, mac.size());
      const auto held = m_held.find(mac);
      if (held != m_held.end()) {
        held->second.push_back(report);
        continue;
      }
      m_held.emplace(mac, std::deque<terminalReport>());
      for (;;) {
        // Never while the window reads what was written before.
        m_handedWaits.wait(lock, [&] { return !m_unread.count(mac); });
        lock.unlock();
        std::unique_ptr<discoveredFolder> known;
        const bool written = writeReport(report, &known);
        lock.lock();
        if (written) {
          m_written.push_back(mac);
          m_unread[mac] = std::move(known);
          m_writtenWaits.notify_one();
        }
        std::deque<terminalReport>& later = m_held[mac];
        if (later.empty()) break;
        report = later.front();
        later.pop_front();
      }
      m_held.erase(mac);
    }
    if (--m_writersRunning == 0) m_writtenWaits.notify_all();
  }

  void handOverLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_writtenWaits.wait(lock, [this] { return !m_written.empty() || (m_ending && m_writersRunning == 0); });
      if (m_written.empty()) break;
      // Every terminal written meanwhile goes in one message.
      std::vector<terminalMAC> batch;
      while (!m_written.empty() && batch.size() < kMostHandedOver) {
        batch.push_back(m_written.front());
        m_written.pop_front();
      }
      // Nothing taken is still on its way (no writer holds a terminal): the
      // window may draw its list now.
      const bool last = m_written.empty() && m_records.empty() && m_held.empty();
      lock.unlock();
      sendSeen(m_window, last ? kTerminalSeenLast : kTerminalSeenMore, handedOverBlock(batch));
      lock.lock();
      for (const terminalMAC& mac : batch) m_unread.erase(mac);
      m_handedWaits.notify_all();
    }
  }

 public:
  // What the folder of a terminal being handed over holds (see
  // vkcuDiscoveredFolder).
  bool folderOf(const unsigned char* mac, discoveredFolder& out) {
    macKey key;
    std::memcpy(key.data(), mac, key.size());
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_unread.find(key);
    if (it == m_unread.end() || !it->second) return false;
    out = *it->second;
    return true;
  }

 private:
  const HWND m_window;
  std::mutex m_lock;
  std::condition_variable m_recordWaits;   // writers: records, or the end
  std::condition_variable m_writtenWaits;  // the hand-over: written terminals, or the end
  std::condition_variable m_handedWaits;   // writers: the window has read a terminal's files
  std::deque<takenRecord> m_records;       // taken, not yet checked
  std::map<macKey, std::deque<terminalReport>> m_held;  // MACs being written, and their later records
  std::deque<macKey> m_written;            // written, not yet handed over
  // written, the window not yet through with them; what their folders hold
  // when known
  std::map<macKey, std::unique_ptr<discoveredFolder>> m_unread;
  bool m_ending = false;
  bool m_dropping = false;
  int m_writersRunning = 0;
  std::vector<std::thread> m_writers;
  std::thread m_handOver;
};

void listen(HWND window) {
  static char buffer[win::streamUDP::kDatagram];  // one listener at a time
  terminalPipeline pipeline(window);
  // Without its threads the listener does the work itself, one datagram at
  // a time.
  const bool piped = pipeline.start();
  if (!piped) logPrintf("Discovery: no writer threads; the listener writes the folders itself.");
  int failures = 0;
  while (!s_stop) {
    unsigned sender = 0;
    const vkcuReceiveFn receive = g_vkcuReceive;
    const int n = receive ? receive(buffer, sizeof buffer, &sender) : s_socket.recv(buffer, &sender);
    if (s_stop) break;
    if (n < 0) {
      const int error = WSAGetLastError();
      // A datagram too long for the buffer, or an earlier send's ICMP
      // answer, costs that one datagram; the socket itself is fine.
      if (error == WSAEMSGSIZE || error == WSAECONNRESET) continue;
      if (++failures >= g_vkcuRetry.failures) {
        logPrintf("Discovery: receiving failed %d times in a row (error %d); discovery stops.", failures, error);
        break;
      }
      Sleep(g_vkcuRetry.pauseMs);
      continue;
    }
    failures = 0;
    s_taken.fetch_add(1);
    if (n == 0 || static_cast<unsigned char>(buffer[0]) != kDiscoveryRecordType) continue;
    if (piped)
      pipeline.take(buffer + 1, n - 1, sender);
    else
      vkcuParseReply(recordCursor{reinterpret_cast<const unsigned char*>(buffer) + 1, n - 1}, sender, window);
  }
  // What was taken before the end still reaches the folders and the window.
  pipeline.finish();
}

}  // namespace

bool vkcuDiscoveredFolder(const unsigned char* mac, discoveredFolder& out) {
  if (!mac) return false;
  std::lock_guard<std::mutex> hold(s_pipelineLock);
  return s_pipeline && s_pipeline->folderOf(mac, out);
}

void vkcuListenerThread(void* window) {
  listen(static_cast<HWND>(window));
  s_running = false;
  if (s_ended) SetEvent(s_ended);
}

bool vkcuStart(HWND window) {
  if (s_socket.isOpen() || s_running) {
    reportInternalError(kErrorAlreadyStarted);
    return false;
  }
  if (!s_ended) {
    s_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s_ended) {
      reportInternalError(kErrorEvent);
      return false;
    }
  }
  if (!s_socket.bind(g_vkcuNetwork.port, g_vkcuNetwork.bindAddress)) {
    s_socket.close();
    return false;
  }
  // Every terminal answers the probe at once: room for a few thousand
  // answers while the receiver is off the processor (the system may give
  // less).
  const int room = kDiscoveryReceiveBuffer;
  setsockopt(s_socket.getFD(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
  int given = 0, size = sizeof given;
  s_receiveBuffer =
      getsockopt(s_socket.getFD(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&given), &size) == 0 ? given : 0;
  s_taken = 0;
  ResetEvent(s_ended);
  s_stop = false;
  s_running = true;
  if (g_vkcuThreadStart.load()(&vkcuListenerThread, 0, window) == kThreadStartFailed) {
    s_running = false;
    s_socket.close();
    reportInternalError(kErrorThreadStart);
    return false;
  }
  vkcuBroadcastRequest();
  return true;
}

namespace {

// Waits up to ms for the event while serving the messages other threads
// send to this thread's windows: the hand-over sends each terminal to the
// window and waits for it, and the listener ends only after it, so a stop
// called on the window's thread would otherwise wait for the listener while
// the hand-over waits for the window.
bool waitServingSentMessages(HANDLE event, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    // What was sent already is served first: the wait wakes only for what
    // comes after the queue was last looked at, by this thread or another
    // call on it.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
    const DWORD result = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_OBJECT_0 + 1) return false;
  }
}

}  // namespace

void vkcuStop() {
  if (s_running) {
    s_stop = true;
    // A datagram of our own wakes the receive; the thread then sees the flag.
    const unsigned short port = s_socket.localPort();
    const unsigned target =
        g_vkcuNetwork.bindAddress == INADDR_ANY ? htonl(INADDR_LOOPBACK) : g_vkcuNetwork.bindAddress;
    if (port) {
      SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      if (wake != INVALID_SOCKET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = target;
        to.sin_port = htons(port);
        const char byte = 0;
        sendto(wake, &byte, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        closesocket(wake);
      }
    }
    if (s_ended && !waitServingSentMessages(s_ended, 5000 + 2 * g_vkcuRetry.pauseMs))
      logPrintf("Discovery: the listener did not end; its socket is closed under it.");
  }
  s_socket.close();
  // A listener that did not end sees the flag at its next wake; the next
  // start clears it.
  if (!s_running) s_stop = false;
}

unsigned short vkcuLocalPort() { return s_socket.localPort(); }

int vkcuReceiveBuffer() { return s_socket.isOpen() ? s_receiveBuffer : 0; }

unsigned long vkcuTaken() { return s_taken; }

bool vkcuListening() { return s_running; }
