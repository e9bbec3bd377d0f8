// An in-process virtual USB bus behind the four bus operations, keeping to
// what the driver promises: a port map of 128 bytes, a plug-in record per
// device, one whole request per read (queued until a read takes it), one
// reply per write completed at once, and the port freed when its handle is
// closed.  Tests drive it from their own thread: they queue requests for a
// port and wait for the replies the import writes.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vbus.h"

class fakeVbus : public vbusOps {
 public:
  HANDLE open(int* failedStep) override;
  BOOL control(HANDLE bus, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* returned) override;
  BOOL read(HANDLE bus, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
  BOOL write(HANDLE bus, const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
  void close(HANDLE bus) override;

  // Knobs, set before the import runs.
  int failOpenAt = 0;                // a step number of open to fail with
  int portMapBytes = kVbusPorts;     // what the port-map call says it returned
  int portMapDelayMs = 0;            // time between reading the map and answering
  bool readsCompleteAtOnce = false;  // a queued request completes the read call itself
  bool keepReplies = true;           // false: replies are only counted

  // Marks a port used (as another device would).
  void setPortUsed(int port, bool used);

  // Queues one request (wire bytes) for the handle that plugged port.
  void inject(int port, const std::string& request);

  struct plugin {
    std::string bytes;  // the 16 bytes as given
    int port;
  };
  std::vector<plugin> plugins();
  // The replies written by the device on port, in order.
  std::vector<std::string> replies(int port);
  // Waits until port holds at least count replies; false after ms.
  bool waitReplies(int port, size_t count, int ms);
  // Waits until a device is plugged into port; false after ms.
  bool waitPlugged(int port, int ms);

 private:
  struct handleState {
    int port = 0;
    OVERLAPPED* pendingRead = nullptr;
    unsigned char* readBuffer = nullptr;
    DWORD readSize = 0;
    std::deque<std::string> queue;
  };
  handleState* find(HANDLE bus);
  static void complete(OVERLAPPED* overlapped, unsigned char* buffer, DWORD size, const std::string& request);

  std::mutex m_lock;
  std::condition_variable m_changed;
  unsigned char m_map[kVbusPorts] = {};
  std::map<HANDLE, handleState> m_handles;
  std::vector<plugin> m_plugins;
  std::map<int, std::vector<std::string>> m_replies;
  std::map<int, size_t> m_replyCount;
  size_t m_waitedCount = 0;  // what waitReplies waits for (any port)
  std::map<int, std::deque<std::string>> m_early;  // requests for a port not plugged yet
  int m_nextHandle = 1;
};
