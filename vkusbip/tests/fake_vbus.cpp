/*
 * Simulates the bus driver in memory: open handles, a port map and request queues, guarded by one
 * mutex so that the code under test and the test's thread can call in at the same time. A handle
 * gets its port through the plug-in control call; from then on inject either finishes that
 * handle's pending read or queues the request for a later one. Writes are counted per port and can
 * wake the wait functions through one condition variable. Closing a handle cancels its read and
 * frees its port.
 */
#include "fake_vbus.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// NTSTATUS values, because OVERLAPPED::Internal holds the status of a request and not a Win32
// error; 0 there means success.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusBufferOverflow = 0x80000005;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

}  // namespace

HANDLE fakeVbus::open(int* failedStep) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (failOpenAt) {
    *failedStep = failOpenAt;
    return INVALID_HANDLE_VALUE;
  }
  // Handle values of its own that no system call would take for a real one.
  HANDLE bus = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7ff00000 + 4 * m_nextHandle++));
  m_handles[bus];
  return bus;
}

// The caller must hold m_lock while it uses the pointer, since close erases the entry. Null means
// a handle that is unknown or already closed.
fakeVbus::handleState* fakeVbus::find(HANDLE bus) {
  auto it = m_handles.find(bus);
  return it == m_handles.end() ? nullptr : &it->second;
}

BOOL fakeVbus::control(HANDLE bus, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) {
  if (code == IOCTL_VBUS_PORT_MAP) {
    unsigned char map[kVbusPorts];
    {
      // This scope ends before the delay below: with the lock still held, setPortUsed and other
      // handles could not change the map in the meantime.
      std::lock_guard<std::mutex> hold(m_lock);
      if (!find(bus) || outSize < sizeof map) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      std::memcpy(map, m_map, sizeof map);
    }
    // The map may be out of date by the time the caller reads it.
    if (portMapDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(portMapDelayMs));
    std::memcpy(out, map, sizeof map);
    *returned = static_cast<DWORD>(portMapBytes);
    return TRUE;
  }
  if (code == IOCTL_VBUS_PLUGIN) {
    std::lock_guard<std::mutex> hold(m_lock);
    handleState* h = find(bus);
    if (!h || inSize != sizeof(vbusPlugin) || h->port) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    vbusPlugin record;
    std::memcpy(&record, in, sizeof record);
    // Port 0 is refused because a zero port in handleState means not plugged in; the highest
    // usable port is kVbusPorts - 1.
    if (record.port < 1 || record.port >= kVbusPorts || m_map[record.port]) {
      SetLastError(ERROR_DEVICE_IN_USE);
      return FALSE;
    }
    m_map[record.port] = 1;
    h->port = record.port;
    // Requests injected before the plug-in become this handle's queue in their order; the erase
    // drops the entry that operator[] creates even when nothing was waiting.
    h->queue.swap(m_early[record.port]);
    m_early.erase(record.port);
    m_plugins.push_back({std::string(static_cast<const char*>(in), inSize), record.port});
    *returned = 0;
    m_changed.notify_all();
    return TRUE;
  }
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

// Called with m_lock held. The result fields are filled before the event is set, as the waiter may
// read them once it wakes. A request longer than the buffer is cut: 60 bytes into 48 give
// InternalHigh 48 and the overflow status, and the last 12 are dropped.
void fakeVbus::complete(OVERLAPPED* overlapped, unsigned char* buffer, DWORD size, const std::string& request) {
  const DWORD n = request.size() < size ? static_cast<DWORD>(request.size()) : size;
  std::memcpy(buffer, request.data(), n);
  overlapped->InternalHigh = n;
  overlapped->Internal = n < request.size() ? kStatusBufferOverflow : 0;
  SetEvent(overlapped->hEvent);
}

BOOL fakeVbus::read(HANDLE bus, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
  std::lock_guard<std::mutex> hold(m_lock);
  handleState* h = find(bus);
  if (!h || h->pendingRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!h->queue.empty()) {
    const std::string request = h->queue.front();
    h->queue.pop_front();
    complete(overlapped, static_cast<unsigned char*>(buffer), size, request);
    if (readsCompleteAtOnce) {
      *done = static_cast<DWORD>(overlapped->InternalHigh);
      return TRUE;
    }
    // The data is in place and the event set, yet the caller is told to wait, so its asynchronous
    // path runs and finds the read finished.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  // The OVERLAPPED and the buffer stay the caller's and must remain valid until inject or close
  // finishes the read.
  h->pendingRead = overlapped;
  h->readBuffer = static_cast<unsigned char*>(buffer);
  h->readSize = size;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL fakeVbus::write(HANDLE bus, const void* buffer, DWORD size, DWORD* done, OVERLAPPED*) {
  std::lock_guard<std::mutex> hold(m_lock);
  handleState* h = find(bus);
  if (!h || !h->port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (keepReplies) m_replies[h->port].emplace_back(static_cast<const char*>(buffer), size);
  // Waking the waiter costs a round through Wine's server: only when it may
  // be done.
  if (++m_replyCount[h->port] >= m_waitedCount) m_changed.notify_all();
  *done = size;
  return TRUE;
}

void fakeVbus::close(HANDLE bus) {
  std::lock_guard<std::mutex> hold(m_lock);
  handleState* h = find(bus);
  if (!h) return;
  // The read still pending is cancelled, as the driver does.
  if (h->pendingRead) {
    h->pendingRead->InternalHigh = 0;
    h->pendingRead->Internal = kStatusCancelled;
    SetEvent(h->pendingRead->hEvent);
  }
  if (h->port) m_map[h->port] = 0;
  m_handles.erase(bus);
  m_changed.notify_all();
}

// A port marked here also satisfies waitPlugged, which looks only at the map.
void fakeVbus::setPortUsed(int port, bool used) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_map[port] = used ? 1 : 0;
}

void fakeVbus::inject(int port, const std::string& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto& [bus, h] : m_handles) {
    if (h.port != port) continue;
    if (h.pendingRead) {
      OVERLAPPED* overlapped = h.pendingRead;
      // Cleared because read refuses a handle that still has a pending read.
      h.pendingRead = nullptr;
      complete(overlapped, h.readBuffer, h.readSize, request);
    } else {
      h.queue.push_back(request);
    }
    return;
  }
  m_early[port].push_back(request);
}

std::vector<fakeVbus::plugin> fakeVbus::plugins() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_plugins;
}

std::vector<std::string> fakeVbus::replies(int port) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_replies[port];
}

bool fakeVbus::waitReplies(int port, size_t count, int ms) {
  std::unique_lock<std::mutex> hold(m_lock);
  // Set under the lock before waiting, because write compares its port's count with it to decide
  // on a wake-up; a second waiter would overwrite it. Counts run on from construction: after a
  // wait for 3 replies, three more on that port means asking for 6.
  m_waitedCount = count;
  const bool done =
      m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_replyCount[port] >= count; });
  m_waitedCount = 0;
  return done;
}

bool fakeVbus::waitPlugged(int port, int ms) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_map[port] != 0; });
}
