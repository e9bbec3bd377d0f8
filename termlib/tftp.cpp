// The TFTP client.
#include "tftp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bootWay.h"
#include "console.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "misc.h"
#include "misc2.h"
#include "tftp-internal.h"
#include "z.h"

// Both the transfer loop and tftpTransfer::handle read these values while running, so a caller
// that wants other waits sets them before it starts a transfer.
tftpTiming g_tftpTiming;

namespace {

constexpr const char* kSource = "tftp";

bool s_helloDone = false;

unsigned be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Waits of one receive: SO_RCVTIMEO in milliseconds.
bool setWait(streamUDP& socket, int ms) { return socket.recvTimeout(ms / 1000, (ms % 1000) * 1000); }

// ---- the hello ------------------------------------------------------------------------

void _activate(unsigned server) {
  // Set before anything can fail, so a server that ignores the hello costs helloMs once per
  // process and not before each file.
  s_helloDone = true;
  char text[128];
  int n = std::snprintf(text, sizeof text, "Velkor v.5.0.7 at %s", mactoa(g_hw_rw.mac));
  if (g_dhcp_rw.hostname[0]) n += std::snprintf(text + n, sizeof text - n, "[%s]", g_dhcp_rw.hostname);
  if (g_boot_rw.kind == BOOT_NETWORK)
    n += std::snprintf(text + n, sizeof text - n, ", dhcp=%s", ipText(g_dhcp_rw.serverId).text);
  std::snprintf(text + n, sizeof text - n, ".");
  uint8_t packet[2 + sizeof text];
  packet[0] = 0;
  packet[1] = 1;
  // Counts the terminating zero, which travels with the text; the packet array has room for it
  // behind the two opcode bytes.
  const int length = static_cast<int>(std::strlen(text)) + 1;
  std::memcpy(packet + 2, text, length);

  streamUDP socket;
  if (!socket.bind(0, 0)) internalErrorAt(kSource, "_activate", 123);
  if (!socket.sendTo(server, 69, packet, 2 + length)) internalErrorAt(kSource, "_activate", 124);
  if (!setWait(socket, g_tftpTiming.helloMs)) internalErrorAt(kSource, "_activate", 129);
  uint8_t reply[256];
  // One byte less than the buffer, so that the terminator below fits even after the longest reply.
  const int got = socket.recv(reply, 255);
  if (got < 4) {
    amessage("Incorrect TFTP server? Return %d, errno %d.", got, got < 0 ? errno : 0);
    return;
  }
  reply[got] = 0;
  if (be16(reply) != 3) {
    amessage("It isn't Velkor5 TFTP server...");
    return;
  }
  // The expected reply is a data packet numbered 0. Ordinary TFTP data starts at block 1, so block
  // 0 sets this greeting apart from file data.
  if (be16(reply + 2) != 0) return internalErrorAt(kSource, "_activate", 152);
  const int payload = got - 4;
  // The prefix checked below is 14 characters, so 20 to 22 bytes leave 6 to 8 for the version and
  // what ends it.
  if (payload < 20) return internalErrorAt(kSource, "_activate", 157);
  if (payload > 22) return internalErrorAt(kSource, "_activate", 158);
  const char* version = reinterpret_cast<const char*>(reply + 4);
  if (!memBeginWithAnyCase(&version, "Velkor TFTP v.")) return internalErrorAt(kSource, "_activate", 165);
  int parts[3];
  if (readVersion(version, parts) < 0) return internalErrorAt(kSource, "_activate", 166);
  amessage("%s", reinterpret_cast<const char*>(reply + 4));
}

}  // namespace

// ---- the write cache --------------------------------------------------------------------

writeCache::~writeCache() {
  // A destructor can only report a failed write, so code that needs the result calls close()
  // first. After a failed transfer this still writes the remainder, and the caller then deletes
  // the file.
  if (file.isOpen() && !save()) internalErrorAt(kSource, "~writeCache", 77);
}

bool writeCache::open(const char* path) {
  fill = 0;
  if (!file.open(path)) return internalErrorAt(kSource, "open", 59), false;
  return true;
}

bool writeCache::save() {
  if (fill == 0) return true;
  const bool written = file.bin(cache, fill);
  // Emptied even when the write failed, so the destructor does not write the same bytes again. The
  // failure shows only in this call's result, and a later save() with nothing new cached returns
  // true.
  fill = 0;
  if (!written) return internalErrorAt(kSource, "save", 25), false;
  return true;
}

bool writeCache::add(const void* data, int n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // A cache that has just become full waits for the next byte or for save(). With 1200-byte
    // blocks, 54 fill 64800 bytes; the 55th adds 736, forces the write and leaves its other 464 at
    // the start.
    if (fill == TFTP_CACHE && !save()) return internalErrorAt(kSource, "add", 48), false;
    const int part = n < TFTP_CACHE - fill ? n : TFTP_CACHE - fill;
    std::memcpy(cache + fill, p, part);
    fill += part;
    p += part;
    n -= part;
  }
  return true;
}

bool writeCache::close() {
  // The file is closed even when the save failed, hence two separate results instead of one
  // short-circuited expression.
  const bool saved = save();
  const bool closed = file.close();
  return saved && closed;
}

// ---- one datagram -------------------------------------------------------------------------

tftpTransfer::action tftpTransfer::handle(const uint8_t* d, int n, unsigned address, int fromPort) {
  // Only the boot server, and once it has answered, only from that port.
  if (address != server || (locked && fromPort != port)) return IGNORE;
  // Any datagram from the server's address locks the port, even a malformed one, and later sends
  // go to that port instead of 69.
  locked = true;
  port = fromPort;

  // A datagram too short for an opcode gets -1, matches no case below and ends up costing a retry.
  const int opcode = n >= 2 ? static_cast<int>(be16(d)) : -1;
  if (n >= 4 && opcode == 5) {
    char message[128];
    // The server's text need not be terminated, so at most 127 bytes are copied and the zero is
    // added here.
    const int length = n - 4 < 127 ? n - 4 : 127;
    std::memcpy(message, d + 4, length);
    message[length] = 0;
    amessage("tftp error code %d: %s.", static_cast<int>(be16(d + 2)), message);
    errorPacket = true;
    return DONE;
  }
  // An option acknowledgement counts only before the first data block. The smallest is 14 bytes:
  // opcode 2, "blksize" with its zero 8, three digits and a zero.
  if (n >= 2 && opcode == 6 && lastBlock == 0) {
    if (n < 14) {
      dmessage("ERROR", kSource, "tftp_recvfile", 352, "dataSize %d.", n);
      return DONE;
    }
    if (std::memcmp(d + 2, "blksize", 8) != 0) return internalErrorAt(kSource, "tftp_recvfile", 357), DONE;
    // 3 or 4 digits and the terminator, within what we asked for.
    int value = 0, digits = 0;
    // For "1200" the loop ends on the zero with digits 4 and value 1200; a fifth digit is refused
    // before it is added. The check below also refuses a value whose terminator is missing.
    for (int i = 10; i < n && d[i] != 0; ++i, ++digits) {
      if (d[i] < '0' || d[i] > '9' || digits == 4) return internalErrorAt(kSource, "tftp_recvfile", 367), DONE;
      value = value * 10 + (d[i] - '0');
    }
    if (digits < 3 || 10 + digits >= n || value < 8 || value > TFTP_BLOCK) {
      dmessage("ERROR", kSource, "tftp_recvfile", 367, "Block size \"%.*s\" refused.", digits, d + 10);
      return DONE;
    }
    blockSize = value;
    // With the request answered, the next SEND acknowledges block 0, which asks the server for
    // block 1.
    request = false;
    return SEND;
  }
  // A server that ignores the option starts here directly, with blockSize still 512. The sum is
  // not cut to 16 bits, so the block number does not wrap: after block 65535 no further block
  // matches.
  if (n >= 4 && opcode == 3 && be16(d + 2) == static_cast<unsigned>(lastBlock) + 1) {
    const int payload = n - 4;
    if (payload <= blockSize) {
      const bool final = payload < blockSize;
      // A short block is the last one, and an empty one counts: 2400 bytes arrive as 1200, 1200
      // and 0. The -1 tells the transfer loop to stop after the final acknowledgement; any other
      // block refills the retries.
      retries = final ? -1 : g_tftpTiming.retries;
      if (!cache) {
        if (!z_add(const_cast<uint8_t*>(d + 4), payload, final)) return internalErrorAt(kSource, "tftp_recvfile", 410), DONE;
      } else if (!cache->add(d + 4, payload)) {
        return internalErrorAt(kSource, "tftp_recvfile", 404), DONE;
      }
      // Advanced only once the data has been taken, so a block that could not be stored or
      // unpacked is not acknowledged.
      ++lastBlock;
      return SEND;
    }
    // More than the block size in force: never taken as a short final block.
  }
  // Anything else (a repeated or skipped block, a datagram under 4 bytes, an
  // unknown opcode) costs a retry and sends the last packet again.
  if (--retries <= 0) return internalErrorAt(kSource, "tftp_recvfile", 421), DONE;
  return SEND;
}

// ---- the transfer --------------------------------------------------------------------------

bool tftp_recvfile(const char* localFile, const char* name, const char* prefix, const char* folder) {
  if (!name) fatalInternalError(kSource, 215, "tftp_recvfile");
  if (!prefix) fatalInternalError(kSource, 216, "tftp_recvfile");
  const unsigned server = g_dhcp_rw.tftp;
  if (server == 0) return false;
  if (!s_helloDone) _activate(server);

  // Nothing is put between prefix and what follows, so the prefix must bring its own separator;
  // slash only joins folder and name.
  char path[256];
  if (folder)
    std::snprintf(path, sizeof path, "%s%s%c%s", prefix, folder, g_dhcp_rw.slash, name);
  else
    std::snprintf(path, sizeof path, "%s%s", prefix, name);
  amessage("tftp: download %sfile %s from %s.", localFile ? "" : "and unpack ", path, ipText(server).text);

  // Sized for the worst case: opcode 2, path 256, "octet" 6, "blksize" 8 and "1200" 5, each string
  // with its zero.
  uint8_t request[2 + 256 + 6 + 8 + 5];
  int requestLength = 0;
  request[requestLength++] = 0;
  request[requestLength++] = 1;
  // The "1200" must agree with TFTP_BLOCK, the largest size that handle accepts in the answer.
  for (const char* part : {static_cast<const char*>(path), "octet", "blksize", "1200"}) {
    const int n = static_cast<int>(std::strlen(part)) + 1;
    std::memcpy(request + requestLength, part, n);
    requestLength += n;
  }

  streamUDP socket;
  if (!setWait(socket, g_tftpTiming.waitMs)) return internalErrorAt(kSource, "tftp_recvfile", 234), false;
  if (!socket.bind(0, 0)) return internalErrorAt(kSource, "tftp_recvfile", 235), false;
  writeCache* cache = nullptr;
  if (localFile) {
    unlink(localFile);
    // From here on the loop is left only by break, so that the cleanup at the end frees the cache
    // and removes a partial file.
    cache = new writeCache;
    if (!cache->open(localFile)) {
      delete cache;
      return internalErrorAt(kSource, "tftp_recvfile", 246), false;
    }
  }

  tftpTransfer t;
  t.server = server;
  t.cache = cache;
  t.retries = g_tftpTiming.retries;
  // Larger than a full 1204-byte data packet, so an oversized block arrives visibly too long and
  // is not cut down to a valid size.
  uint8_t buffer[TFTP_BUFFER];
  bool ok = false;
  for (;;) {
    // Built from the last block taken, so a resend repeats the same acknowledgement; block 300
    // gives the bytes 0 4 1 44.
    uint8_t ack[4] = {0, 4, static_cast<uint8_t>(t.lastBlock >> 8), static_cast<uint8_t>(t.lastBlock)};
    const bool sendRequest = t.lastBlock == 0 && t.request;
    if (!socket.sendTo(server, t.port, sendRequest ? request : ack, sendRequest ? requestLength : 4)) {
      internalErrorAt(kSource, "tftp_recvfile", 283);
      break;
    }
    // Tested after the send, so the server gets the acknowledgement of the final block. This is
    // the only way out with ok set.
    if (t.retries < 0) {
      ok = true;
      break;
    }
    tftpTransfer::action next = tftpTransfer::DONE;
    bool answered = false, failed = false;
    // Only timeouts count as waits. By default five of one second pass before a resend, and five
    // unanswered sends, about 25 seconds, end the transfer.
    for (int wait = 0, strangers = 0; wait < g_tftpTiming.waits && !answered && !failed;) {
      unsigned from = 0;
      int fromPort = 0;
      const int n = socket.recv(buffer, sizeof buffer, &from, &fromPort);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++wait;
        continue;
      }
      if (n <= 0) {
        internalErrorAt(kSource, "tftp_recvfile", 321);
        failed = true;
        break;
      }
      // The socket reports the port in network order, while handle and sendTo work in host order.
      fromPort = ntohs(static_cast<uint16_t>(fromPort));
      next = t.handle(buffer, n, from, fromPort);
      if (next == tftpTransfer::IGNORE) {
        // Error 5 to whoever it was; a flood of them still ends the wait.
        static const uint8_t unknown[] = {0, 5, 0, 5, 'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 't', 'r', 'a', 'n',
                                          's', 'f', 'e', 'r', ' ', 'I', 'D', 0};
        socket.sendTo(from, fromPort, unknown, sizeof unknown, true);
        if (++strangers % 64 == 0) ++wait;
        continue;
      }
      answered = true;
    }
    if (failed) break;
    if (!answered) {
      // Silence and bad packets draw on the same retries, which the next good block refills.
      if (--t.retries < 1) {
        internalErrorAt(kSource, "tftp_recvfile", 316);
        break;
      }
      continue;
    }
    // Each DONE that handle returns is a failure; success shows as negative retries after the next
    // send.
    if (next == tftpTransfer::DONE) break;
  }

  if (cache) {
    // The file is whole only when its last bytes reached the disk.
    if (ok && !cache->close()) {
      internalErrorAt(kSource, "tftp_recvfile", 404);
      ok = false;
    }
    // The destructor may still write cached bytes, so the unlink has to come after it.
    delete cache;
    if (!ok) unlink(localFile);
  } else if (!ok) {
    // Blocks already handed to the unpacker cannot be taken back, so a failed transfer has to end
    // its run here.
    z_abort();
  }
  return ok;
}
