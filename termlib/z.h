// Packages: scrambled, gzip-compressed archives of files, symbolic links and
// directories, unpacked into the root file system while they arrive.
//
// File: byte 1 = A, byte 3 = B (bytes 0 and 2 unused), key at 4..19, then
// filler without the marker M = (A + B) mod 256, the marker, and the body:
// body byte i XOR key[i mod 16] gives one gzip stream of entries, each
//   name, 0 | type 1 file: u32 size (LE), content
//           | type 2 symbolic link: target, 0
//           | type 3 directory
// The header and marker lie in the first block handed over, of at least 22
// bytes.  Entries land at "/" + name; names with a ".." component are
// refused, and a file entry never writes through a symbolic link in its place.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "fstream.h"

constexpr int Z_CARRY_SIZE = 1024;
constexpr int Z_OUTPUT_SIZE = 16384;
constexpr int Z_FIRST_BLOCK_MIN = 22;

class zContext {
 public:
  // Starts a stream on its first block: reads the header and marker from it
  // and leaves in *body/*bodyLength the block's rest.  ok tells whether the
  // stream can go on.
  zContext(unsigned char* block, int length, unsigned char** body, int* bodyLength);
  ~zContext();
  zContext(const zContext&) = delete;
  zContext& operator=(const zContext&) = delete;

  // One block of the body (unscrambled in place).  False on a zlib error or
  // a bad entry.
  bool add(unsigned char* block, int length);
  // Ends the stream: true only when the gzip stream ended and no entry is
  // left half done.
  bool finish();

  bool ok = false;

 private:
  int _process(const unsigned char* data, int length);
  bool _begin(const unsigned char* data, int length, int& used);
  // Closes the file being written; one left short of its size (a stream cut
  // or broken inside it) is removed, so no partial program stands in the
  // tree where it could be run.
  void _closeOutput();

  z_stream stream;
  bool inflating = false;
  bool ended = false;
  uint8_t key[16];
  int keyPosition = 0;
  uint8_t carry[Z_CARRY_SIZE];
  int carryCount = 0;
  streamOutFile output;
  uint32_t remaining = 0;
  char outputPath[256] = "";  // the file being written
  uint8_t area[Z_CARRY_SIZE + Z_OUTPUT_SIZE];
};

// Hands the next block of a package stream to the unpacker; last marks the
// final block.  The first block starts the stream.  False when the block
// cannot be unpacked (the stream is then dropped: the next block starts a new
// one) or, for the last block, when the package did not end whole.
bool z_add(void* data, int length, bool last);
// Drops a stream that will not be finished (a transfer that failed).
void z_abort();
