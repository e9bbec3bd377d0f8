// The TFTP client's packet handling, open to the tests and the fuzz entry.
#pragma once

#include <cstdint>

#include "fstream.h"

constexpr int TFTP_BUFFER = 1500;
constexpr int TFTP_BLOCK = 1200;
constexpr int TFTP_CACHE = 65536;

// The local file written in 64 KiB pieces.
class writeCache {
 public:
  writeCache() = default;
  ~writeCache();
  writeCache(const writeCache&) = delete;
  writeCache& operator=(const writeCache&) = delete;

  bool open(const char* path);
  // Appends n bytes; a full cache is written out first.
  bool add(const void* data, int n);
  // Writes out what is cached.
  bool save();
  // Writes out and closes; false when either failed.
  bool close();

 private:
  streamOutFile file;
  int fill = 0;
  unsigned char cache[TFTP_CACHE];
};

// One transfer's state and what each datagram does to it.
struct tftpTransfer {
  enum action {
    SEND,     // send the request or the acknowledgement (again)
    IGNORE,   // not the server's: answer error 5, go on waiting
    DONE,     // a bad packet that cost the last retry, or a failure: stop (ok says how)
  };

  unsigned server = 0;     // network order
  int port = 69;           // host order; the server's transfer port once locked
  bool locked = false;
  uint16_t lastBlock = 0;
  int blockSize = 512;
  bool request = true;
  int retries = 5;
  writeCache* cache = nullptr;  // null: unpack
  bool ok = false;              // with DONE: whether the transfer succeeded
  bool errorPacket = false;     // the server said no

  // A datagram of n bytes from address:fromPort (network order, host order).
  action handle(const uint8_t* data, int n, unsigned address, int fromPort);
};
