// A terminal's usbipd as the USB/IP initiator meets it (protocol version
// 0x0106, which Debian's usbip tools no longer speak): TCP 3240, a device
// list on one connection, an import on another that then carries the
// traffic.  A connection that starts with a request at once is relayed
// without an import (a bare run of the same bytes).  Scripted: the device list and the import reply can be given as
// raw bytes, and a handler answers each relayed request with writes of
// chosen lengths and pauses, or ends the link (closed or reset), or stalls
// (sends nothing more, the link held open).  Every byte received is
// recorded, and so is how long each stall lasted.  Linux only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// ---- wire bytes (big-endian) ------------------------------------------------------

namespace usbipWire {

std::string be32(std::uint32_t v);
std::string le32(std::uint32_t v);
std::uint32_t getBe32(const std::string& bytes, size_t offset);

struct device {
  std::string busid;
  std::string path = "/sys/devices/platform/vhci/usb1/1-1";
  std::uint32_t busnum = 1, devnum = 2, speed = 3;
  std::uint16_t idVendor = 0x046d, idProduct = 0xc52b, bcdDevice = 0x1201;
  std::uint8_t deviceClass = 0, configuration = 1;
  // class, subclass, protocol of each interface
  std::vector<std::array<std::uint8_t, 3>> interfaces;
};

std::string opHeader(std::uint16_t code, std::uint32_t status);
std::string deviceRecord(const device& d);                   // 312 bytes
std::string interfaceRecords(const device& d);               // 4 bytes each
std::string deviceList(const std::vector<device>& devices);  // OP_REP_DEVLIST, status 0
std::string importReply(const device& d);                    // OP_REP_IMPORT, status 0
std::string busidField(const std::string& busid);            // 32 bytes, zero-filled

constexpr std::uint32_t kNotIso = 0xFFFFFFFF;

// CMD_SUBMIT as the bus hands it over: OUT requests carry their data,
// isochronous ones their descriptors (16 bytes each).
std::string cmdSubmit(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t direction, std::uint32_t ep,
                      std::uint32_t length, std::uint32_t packets, const std::string& data = "",
                      const std::string& descriptors = "");
std::string cmdUnlink(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t target);
// Replies as the terminal sends them.
std::string retSubmit(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual, std::uint32_t packets,
                      const std::string& data = "", const std::string& descriptors = "");
std::string retUnlink(std::uint32_t seqnum, std::int32_t status);
// count descriptors (offset, length, actual, status), big- or little-endian.
std::string isoDescriptors(int count, std::uint32_t length, bool bigEndian);
// The reply as the bus must receive it: header words and descriptors in
// host (little-endian) order, data as sent.
std::string busRetSubmit(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual, std::uint32_t packets,
                         const std::string& data = "", const std::string& descriptors = "");

}  // namespace usbipWire

// ---- the peer -----------------------------------------------------------------------

struct peerWrite {
  std::string bytes;
  int pauseMsBefore = 0;
  bool close = false;  // after the bytes: end the link
  bool reset = false;  // after the bytes: end the link with a reset
  bool stall = false;  // after the bytes: send nothing more, hold the link open (a stall)
};

class usbipPeer {
 public:
  // The exported devices; the replies are built from them unless raw bytes
  // are given.
  std::vector<usbipWire::device> devices;
  std::string listReplyRaw;    // answers every device-list request when set
  std::string importReplyRaw;  // answers every import when set
  int holdListMs = 0;          // a slow usbipd: the time before each device list
  // A usbipd that stalls: the first stalledLists device lists are
  // stalledListRaw, the first stalledImports import replies
  // stalledImportRaw, each followed by a stall.  A stall holds the link
  // open, sending nothing, until the initiator ends it or stallGuardMs
  // (scaled) pass.
  std::string stalledListRaw, stalledImportRaw;
  size_t stalledLists = 0, stalledImports = 0;
  long long stallGuardMs = 40000;

  // Answers one relayed request (whole: header, OUT data, descriptors) of
  // the import of busid; index counts that import's requests from 0.
  std::function<std::vector<peerWrite>(const std::string& busid, const std::string& request, size_t index)> onRequest;

  // false: relayed requests are answered but not recorded (long runs).
  bool keepRequests = true;

  // When set, the exported devices as they stand at each device list and
  // import, instead of devices (a usbipd that looks at its host's devices,
  // as the lab's terminal plays it).  Called on the connections' threads.
  std::function<std::vector<usbipWire::device>()> exported;
  // A connection that brings nothing for this long (scaled) is taken as
  // ended: a guard against an initiator that goes silent.  0: none (a
  // usbipd that holds an idle device's link for as long as the initiator
  // keeps it open).
  long long silentGuardMs = 15000;

  struct importSession {
    std::string busid;
    std::string request;                // the bytes of the import request
    std::vector<std::string> requests;  // the relayed requests
    bool clientClosed = false;          // the initiator ended the link
  };
  struct stall {
    std::string what;             // "list", "import" or "relay"
    long long heldMs = 0;         // from the send of the last bytes to the link's end
    bool initiatorEnded = false;  // the initiator ended the link, not the guard
  };
  struct record {
    std::vector<std::string> listRequests;  // all bytes of each device-list connection
    std::vector<importSession> imports;
    std::vector<stall> stalls;
  };

  // Listens on address:3240 and serves connections, each on a thread of its
  // own, until stop() (then waits for the connections to end).  Call in the
  // terminal's namespace.  False when it could not listen.
  bool serve(const std::string& address);
  // True once serve listens (for the thread that waits to start the host).
  bool listening() const { return m_listening; }
  void stop() { m_stop = true; }

  record result();

 private:
  void connection(int fd);
  void relay(int fd, size_t session, std::string start = "");
  // Sends nothing more and waits for the link's end (what the initiator
  // still sends is dropped) or the guard; the stall is recorded, held from
  // `from`: the moment before the last bytes went out, since the initiator
  // may take them and start its silence before this thread runs again.
  // True when the initiator ended the link.
  bool holdStalled(int fd, const char* what, long long from);

  std::mutex m_lock;
  record m_record;
  std::atomic<bool> m_listening{false}, m_stop{false};
  size_t m_listsServed = 0;  // device-list connections so far (under m_lock)
};
