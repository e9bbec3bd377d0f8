// Streams against real peers: pipes and socket pairs, files, unix-domain
// sockets and FIFOs in a private /tmp, TCP and UDP on the loopback of a
// private network namespace, and a directed broadcast between two network
// namespaces joined by a veth pair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fstream.h"
#include "interrupter.h"
#include "log_capture.h"
#include "misc2.h"
#include "netlab.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

// Kept in network byte order, the form in which connect and sendTo take addresses here and in
// which accept and recv report the peer, so the tests compare the two without converting.
const unsigned LOOPBACK = htonl(INADDR_LOOPBACK);

// A copied handler would leave two owners that each close the same number, so copying must not
// compile. Moving hands over the number and must not throw.
static_assert(!std::is_copy_constructible_v<FDHandler> && !std::is_copy_assignable_v<FDHandler>);
static_assert(std::is_nothrow_move_constructible_v<FDHandler>);
static_assert(!std::is_copy_constructible_v<streamInFileOps> && !std::is_copy_constructible_v<streamTCP>);

// F_GETFD fails on a number that is not open. It asks about the number only, so check right after
// the close, before another open can be given the same number.
bool isOpenFD(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Finds the port the kernel chose after a bind to port 0 and returns it in host byte order. The
// descriptor must be a bound IPv4 socket.
int localPort(int fd) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A pipe whose read end holds the given bytes and whose writer has gone.
int pipeWith(const std::string& bytes) {
  int p[2];
  if (pipe(p) != 0) return -1;
  // Nobody reads yet, so the bytes must fit into the pipe's buffer, or this write would block for
  // good. The callers pass a few bytes at most.
  if (write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  // With the last writer gone, a reader gets the bytes and then the end of the data. If this end
  // stayed open, the tests that ask for more than there is would hang.
  close(p[1]);
  return p[0];
}

// ---- descriptors --------------------------------------------------------------

TEST(Descriptor, OwnsOneDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    FDHandler h;
    h.setFD(p[0]);
    EXPECT_EQ(fcntl(p[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    h.setFD(p[1], false);
    EXPECT_FALSE(isOpenFD(p[0])) << "setFD closes the descriptor it held";
    // The move empties h, so at the end of the scope only moved closes p[1].
    FDHandler moved(std::move(h));
    EXPECT_FALSE(h.isOpen());
    EXPECT_EQ(moved.getFD(), p[1]);
    moved.setNonBlock(true);
    // O_NONBLOCK belongs to the open file and is read with F_GETFL, while close-on-exec above
    // belongs to the descriptor and is read with F_GETFD.
    EXPECT_TRUE(fcntl(p[1], F_GETFL) & O_NONBLOCK);
    moved.setNonBlock(false);
    EXPECT_FALSE(fcntl(p[1], F_GETFL) & O_NONBLOCK);
  }
  EXPECT_FALSE(isOpenFD(p[1]));

  LogCapture log;
  FDHandler closed;
  // On a handler without a descriptor, ioctl and waitForData return -1, and ioctl logs one error.
  // Closing it again still counts as success.
  EXPECT_EQ(closed.ioctl(FIONREAD), -1);
  EXPECT_EQ(log.errors(), 1);
  EXPECT_EQ(closed.waitForData(1000), -1);
  EXPECT_TRUE(closed.close());

  streamInFileOps in;
  in.setFD(pipeWith("abc"));
  int available = 0;
  EXPECT_EQ(in.ioctl(FIONREAD, &available), 0);
  EXPECT_EQ(available, 3);
  // A wait of 0 only polls: 1 means that data is there, 0 that the time ran out, -1 that there is
  // no descriptor.
  EXPECT_EQ(in.waitForData(0), 1);
  ASSERT_EQ(pipe(p), 0);
  in.setFD(p[0]);
  // p[1] must still be open here. Once the writer has gone, the end of the data counts as readable
  // and the wait would not time out.
  EXPECT_EQ(in.waitForData(10000), 0);
  close(p[1]);
}

TEST(Descriptor, SharedSocketClosedOnceAndCopiedByDup) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  // Held by pointer so that the test can destroy it below while the object moved from it lives on.
  auto original = std::make_unique<streamIOFileOps>();
  original->setFD(s[0]);
  EXPECT_EQ(original->in.getFD(), s[0]);
  EXPECT_EQ(original->out.getFD(), s[0]);
  {
    // The copy duplicates the descriptor: another number, the same socket. Both sides of the copy
    // share that one number, which is closed without touching the original.
    streamIOFileOps copy(*original);
    EXPECT_NE(copy.getFD(), s[0]) << "a copy owns a descriptor of its own";
    EXPECT_EQ(copy.in.getFD(), copy.out.getFD());
    EXPECT_TRUE(copy.out.bin("c", 1));
  }
  EXPECT_TRUE(original->out.bin("o", 1)) << "destroying the copy left the original open";
  char got[2];
  // Both bytes arrive at the same peer in the order written, which shows that copy and original
  // speak over one connection.
  ASSERT_EQ(read(s[1], got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "co");

  // A move, unlike a copy, keeps the number. Destroying the emptied original must therefore leave
  // s[0] open, and closing moved ends it.
  streamIOFileOps moved(std::move(*original));
  EXPECT_EQ(moved.getFD(), s[0]);
  EXPECT_FALSE(original->isOpen());
  original.reset();
  EXPECT_TRUE(isOpenFD(s[0]));
  moved.close();
  EXPECT_FALSE(isOpenFD(s[0]));

  // Two sides that differ: a report, and the copy follows the input side.
  LogCapture log;
  streamIOFileOps odd;
  odd.in.setFD(s[1]);
  odd.out.setFD(pipeWith(""));
  streamIOFileOps copy(odd);
  EXPECT_EQ(log.count("streamIOFileOps"), 1);
  struct stat a, b;
  ASSERT_EQ(fstat(copy.getFD(), &a), 0);
  ASSERT_EQ(fstat(s[1], &b), 0);
  // Duplicates have different numbers but the same inode, so this tells that the copy came from
  // the socket on the input side and not from the pipe on the output side.
  EXPECT_EQ(a.st_ino, b.st_ino);
}

// ---- reading and writing ----------------------------------------------------------

TEST(Reading, ExactCountsAndTypedValues) {
  streamInFileOps in;
  in.setFD(pipeWith("abcd"));
  char buffer[10];
  EXPECT_FALSE(in.bin(buffer, 10)) << "4 bytes and then the end of the data";
  // Asking for nothing succeeds even at the end of the data.
  EXPECT_TRUE(in.bin(buffer, 0));

  // Seven bytes are one, two and four, lowest byte first: 01 gives 1, 02 03 gives 0x0302 and 04 05
  // 06 07 gives 0x07060504.
  in.setFD(pipeWith(std::string("\x01\x02\x03\x04\x05\x06\x07", 7)));
  EXPECT_EQ(XU8(in), 1);
  EXPECT_EQ(XU16(in), 0x0302);
  EXPECT_EQ(XU32(in), 0x07060504u);

  in.setFD(pipeWith(std::string("\x11\x22\x33\x44", 4)));
  LogCapture log;
  EXPECT_EQ(in.xU32("caller.cpp", 12), 0x44332211u);
  // The four bytes went to xU32, so nothing is left. The call returns 0, which is also a possible
  // value, and only the log line tells the two apart. That line names the method and the file and
  // line passed in.
  EXPECT_EQ(in.xU16("caller.cpp", 12), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("xU16"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("-- ERROR -- Not enough data in stream in caller.cpp line 12."), std::string::npos);

  // A string travels as a four-byte length, lowest byte first, and then its characters without a
  // terminator. A missing length is reported as missing data. A length of zero gives null in
  // silence, and so does a text that ends early, as far as this message goes.
  struct Case {
    std::string bytes;
    const char* text;  // null: no string
    int notEnough;     // "Not enough data" lines
  } cases[] = {
      {"", nullptr, 1},
      {std::string("\0\0\0\0", 4), nullptr, 0},
      {std::string("\3\0\0\0abc", 7), "abc", 0},
      {std::string("\5\0\0\0ab", 6), nullptr, 0},
  };
  for (auto& c : cases) {
    LogCapture caseLog;
    in.setFD(pipeWith(c.bytes));
    char* s = NEW_STRING(in);
    if (c.text) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.text);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    // The string comes from malloc and belongs to the caller. Freeing null does nothing, so the
    // cases without a string need no branch.
    std::free(s);
    // The expected text holds this file's name because NEW_STRING passes on the place where it is
    // used.
    EXPECT_EQ(caseLog.count("Not enough data in stream in fstream_test.cpp line"), c.notEnough);
  }

  // A length from the peer above the bound is refused before any allocation
  // (4 GiB here would otherwise be asked of malloc); a caller may name its own.
  struct Bound {
    // The limit is inclusive: a length of 4 is refused with a limit of 3 and read with a limit of
    // 4. The second row announces 0x00100001, or 1048577 characters, and the default refuses it.
    std::string bytes;
    unsigned limit;  // 0: the default
    const char* text;
  } bounds[] = {
      {std::string("\xff\xff\xff\xff", 4), 0, nullptr},
      {std::string("\x01\x00\x10\x00", 4) + "x", 0, nullptr},  // 1 MiB + 1
      {std::string("\x04\0\0\0abcd", 8), 3, nullptr},
      {std::string("\x04\0\0\0abcd", 8), 4, "abcd"},
  };
  for (auto& b : bounds) {
    LogCapture caseLog;
    in.setFD(pipeWith(b.bytes));
    char* s = b.limit ? NEW_STRING(in, b.limit) : NEW_STRING(in);
    // Null is turned into a word on both sides, since a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(s ? std::string(s) : "(null)", b.text ? b.text : "(null)");
    std::free(s);
    EXPECT_EQ(caseLog.count("over the limit"), b.text ? 0 : 1);
  }
}

TEST(Writing, PrintfAndBuffers) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  streamOutFileOps out;
  out.setFD(p[1]);
  streamInFileOps in;
  in.setFD(p[0]);
  {
    LogCapture log;
    // An empty result counts as an error in the log, yet the return value is 0 and the pipe stays
    // empty.
    EXPECT_EQ(out.printf("%s", ""), 0);
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(in.waitForData(0), 0) << "nothing written";
  }
  EXPECT_EQ(out.printf("n=%d", 5), 3);
  std::string big(20000, 'x');
  // The return value is the length of the whole text, 20000, and not the number of bytes written,
  // so a caller can't learn of the cut by comparing it with its own length.
  EXPECT_EQ(out.printf("%s", big.c_str()), 20000);
  // The three bytes of "n=5" are still unread in the pipe, so they come before the 10239
  // characters that are left of the long text.
  std::string got(3 + 10239, 0);
  ASSERT_TRUE(in.bin(got.data(), static_cast<int>(got.size())));
  EXPECT_EQ(got.substr(0, 3), "n=5");
  EXPECT_EQ(got.substr(3), big.substr(0, 10239));
  EXPECT_EQ(in.waitForData(0), 0) << "the text is cut at 10239 characters";

  STREAM_OUT(message, 4000);
  message.bin("abc", 3);
  // Writing a buffer also empties it, so the same buffer can be filled again for the next message.
  EXPECT_TRUE(out.bin(message));
  EXPECT_EQ(message.used(), 0);
  ASSERT_TRUE(in.bin(got.data(), 3));
  EXPECT_EQ(got.substr(0, 3), "abc");
  EXPECT_TRUE(out.any(0x01020304u));
  unsigned v = 0;
  ASSERT_TRUE(in.any(v));
  EXPECT_EQ(v, 0x01020304u);

  // Closing the only reader makes each later write to the pipe fail. It would also raise SIGPIPE,
  // whose default action ends the process, so the signal is ignored first and its old handler put
  // back at the end.
  in.close();
  sighandler_t old = signal(SIGPIPE, SIG_IGN);  // as the terminal programs do
  LogCapture log;
  EXPECT_FALSE(out.bin("x", 1)) << "no reader";
  EXPECT_EQ(out.printf("x"), -1);
  // The two failed calls leave one error line between them.
  EXPECT_EQ(log.errors(), 1);
  signal(SIGPIPE, old);
}

// ---- files ------------------------------------------------------------------------

TEST(Files, CreateAppendAndRefusePlantedLinks) {
  EXPECT_SANDBOXED([] {
    // With no mask in force, the mode 0644 checked below comes from open itself and not from the
    // settings of whoever runs the tests.
    umask(0);
    {
      streamOutFile f;
      ASSERT_TRUE(f.open("/tmp/f"));
      EXPECT_TRUE(f.bin("one", 3));
    }
    struct stat st;
    ASSERT_EQ(stat("/tmp/f", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    {
      streamOutFile f;
      // The second argument asks for appending. Without it the old content is dropped, as open2
      // shows below, where "onetwo" becomes "3".
      ASSERT_TRUE(f.open("/tmp/f", true));
      EXPECT_EQ(fcntl(f.getFD(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      f.bin("two", 3);
    }
    EXPECT_EQ(readTextFile("/tmp/f"), "onetwo");
    {
      streamOutFile f;
      ASSERT_TRUE(f.open2("/tmp", "f"));
      f.bin("3", 1);
    }
    EXPECT_EQ(readTextFile("/tmp/f"), "3");

    // Links planted in the world-writable /tmp are not followed...
    ASSERT_EQ(mkdir("/tmp/private", 0755), 0);
    ASSERT_TRUE(writeTextFile("/tmp/private/existing", "keep"));
    // The first link points to a file that does not exist, so following it would create one. The
    // second points to an existing file, so following it would append there. Each refusal logs one
    // error.
    ASSERT_EQ(symlink("/tmp/private/new", "/tmp/planted"), 0);
    ASSERT_EQ(symlink("/tmp/private/existing", "/tmp/planted2"), 0);
    {
      LogCapture log;
      streamOutFile f;
      EXPECT_FALSE(f.open("/tmp/planted"));
      EXPECT_FALSE(f.open("/tmp/planted2", true));
      EXPECT_EQ(log.errors(), 2);
    }
    EXPECT_FALSE(fileExist("/tmp/private/new"));
    EXPECT_EQ(readTextFile("/tmp/private/existing"), "keep");
    // ...while links in a directory only the owner writes still work.
    ASSERT_EQ(symlink("/tmp/private/existing", "/tmp/private/link"), 0);
    {
      streamOutFile f;
      ASSERT_TRUE(f.open("/tmp/private/link", true));
      f.bin("!", 1);
    }
    EXPECT_EQ(readTextFile("/tmp/private/existing"), "keep!");

    LogCapture log;
    streamOutFile f;
    // The third argument keeps a failure out of the log. The counts below run on in the same
    // capture: 0, then 1, then 2.
    EXPECT_FALSE(f.open("/tmp/missing/x", false, true));
    EXPECT_EQ(log.errors(), 0) << "quiet";
    EXPECT_FALSE(f.open2("/tmp", std::string(1100, 'n').c_str()));
    EXPECT_EQ(log.errors(), 1) << "a path that does not fit is refused, not cut";
    streamInFile in;
    EXPECT_FALSE(in.open("/tmp/missing"));
    EXPECT_EQ(log.errors(), 2);
    // For an input file the second argument means non-blocking, not appending.
    ASSERT_TRUE(in.open("/tmp/f", true));
    EXPECT_TRUE(fcntl(in.getFD(), F_GETFL) & O_NONBLOCK);
  });
}

TEST(Files, OpenWithTimeoutWaitsForALateFile) {
  EXPECT_SANDBOXED([] {
    // The file comes after two attempts, long before the last.
    std::thread later([] {
      usleep(200000);
      writeTextFile("/tmp/late", "x");
    });
    streamInFile f;
    EXPECT_TRUE(f.openWithTimeout("/tmp/late", 1));  // up to 20 x 100 ms
    // The file exists before its byte is in it. Joining the writer first makes sure that the read
    // below does not meet an empty file.
    later.join();
    char c;
    EXPECT_TRUE(f.bin(&c, 1));

    LogCapture log;
    streamInFile g;
    // A timeout of 0 gives up on the missing file and leaves one line in the log.
    EXPECT_FALSE(g.openWithTimeout("/tmp/never", 0));
    EXPECT_EQ(log.count("INTERNAL ERROR (2)."), 1);
  });
}

// ---- unix-domain sockets ------------------------------------------------------------

TEST(UnixSockets, ListenerConnectDatagram) {
  EXPECT_SANDBOXED([] {
    streamUNUXDOMSock_listener listener;
    ASSERT_TRUE(listener.open("/tmp/s"));
    streamIOFileUNUXDOMSock client;
    // The connection is queued by the listening socket before anyone accepts it, so one thread can
    // play both sides. The time is a guard for slow machines, not an expected wait.
    ASSERT_TRUE(client.openWait("/tmp/s", static_cast<int>(vktest::guardMs(10000))));
    // The accepted stream is allocated for the caller, who deletes it.
    streamIOFileUNUXDOMSock* server = listener.accept();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(fcntl(server->getFD(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(client.out.bin("ping", 4));
    char got[4];
    ASSERT_TRUE(server->in.bin(got, 4));
    EXPECT_EQ(std::string(got, 4), "ping");
    delete server;

    streamInFileUNUXDOMSock reader;
    streamIOFileUNUXDOMSock second;
    ASSERT_TRUE(second.openWait("/tmp/s", 0));
    // This class accepts into itself and needs only the number of the listening descriptor, which
    // stays with the listener.
    ASSERT_TRUE(reader.accept(listener.getFD()));
    second.out.bin("x", 1);
    EXPECT_EQ(XU8(reader), 'x');

    {
      LogCapture log;
      streamUNUXDOMSock_listener again;
      EXPECT_FALSE(again.open("/tmp/s")) << "the file is not removed";
      // The path has 115 characters, more than the address structure for unix-domain sockets can
      // hold.
      EXPECT_FALSE(again.open(("/tmp/" + std::string(110, 'l')).c_str()));
      EXPECT_EQ(again.accept(), nullptr);
      EXPECT_EQ(log.errors(), 3);
      EXPECT_FALSE(client.openWait("/tmp/nobody", 5)) << "a short budget ends";
      // Neither the connect that runs out of time nor the accept on a bad descriptor adds an
      // error, so the count stays at 3.
      EXPECT_FALSE(reader.accept(-1));
      EXPECT_EQ(log.errors(), 3);
    }

    // A listener that comes up late is found by the retries.
    std::thread late([] {
      usleep(500000);
      streamUNUXDOMSock_listener l;
      ASSERT_TRUE(l.open("/tmp/late"));
      // Accepts the one connection and drops it at once; the waiter only needs its connect to
      // succeed.
      delete l.accept();
    });
    streamIOFileUNUXDOMSock waiter;
    EXPECT_TRUE(waiter.openWait("/tmp/late", static_cast<int>(vktest::guardMs(10000))));
    late.join();

    streamUNUXDOMSock_datagram datagram;
    ASSERT_TRUE(datagram.open("/tmp/d"));
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    // Zeroed first, so that the rest of the path is empty. The sender is a plain socket,
    // independent of the stream classes under test.
    sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, "/tmp/d");
    ASSERT_EQ(sendto(s, "dgram", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    char buffer[16];
    // A datagram is received whole and alone: 5 bytes come back although the buffer has room for
    // 16.
    EXPECT_EQ(datagram.recv(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "dgram");
    close(s);
  });
}

TEST(UnixSockets, SingleClientServer) {
  EXPECT_SANDBOXED([] {
    // A socket cannot be bound to a path that exists. The server has to take the leftover file
    // away first, and it logs that it found one.
    ASSERT_TRUE(writeTextFile("/tmp/u", "stale"));
    {
      LogCapture log;
      streamInUDS_Single server;
      ASSERT_TRUE(server.open("/tmp/u"));
      EXPECT_EQ(log.count("/tmp/u exist."), 1);
      struct stat st;
      ASSERT_EQ(lstat("/tmp/u", &st), 0);
      EXPECT_TRUE(S_ISSOCK(st.st_mode));

      // One turn of a select loop: the server adds its descriptors and raises highest, select
      // waits, and checkUsedFD accepts the new client. The highest number must be the listener's
      // also when a client is already connected.
      auto serve = [&] {
        fd_set set;
        FD_ZERO(&set);
        int highest = -1;
        server.markUsedFD(set, highest);
        EXPECT_EQ(highest, server.listener.getFD());
        timeval t = {static_cast<time_t>(vktest::guardMs(10000) / 1000), 0};
        EXPECT_EQ(select(highest + 1, &set, nullptr, nullptr, &t), 1);
        return server.checkUsedFD(set);
      };
      streamIOFileUNUXDOMSock first, second;
      ASSERT_TRUE(first.openWait("/tmp/u", 0));
      ASSERT_TRUE(serve());
      first.out.bin("1", 1);
      EXPECT_EQ(XU8(server.connection), '1');
      ASSERT_TRUE(second.openWait("/tmp/u", 0));
      ASSERT_TRUE(serve());
      second.out.bin("2", 1);
      EXPECT_EQ(XU8(server.connection), '2');
      char c;
      // The server holds one client at a time. Accepting the second closed the connection of the
      // first, which reads 0, the end of the data.
      EXPECT_EQ(first.in.binPart(&c, 1), 0) << "the new client replaced the first";

      fd_set none;
      FD_ZERO(&none);
      EXPECT_FALSE(server.checkUsedFD(none));
      // The path has 65 characters and is refused, though a socket address has room for it. The
      // socket opened before is still removed at the end of the scope.
      EXPECT_FALSE(server.open(("/tmp/" + std::string(60, 'p')).c_str()));
    }
    EXPECT_FALSE(fileExist("/tmp/u")) << "destruction removes the socket file";
  });
}

// ---- FIFOs ---------------------------------------------------------------------------

TEST(NamedPipes, ReadSide) {
  EXPECT_SANDBOXED([] {
    ASSERT_TRUE(writeTextFile("/tmp/fifo", "x"));
    {
      LogCapture log;
      streamInNamedPipe pipe;
      ASSERT_TRUE(pipe.open("/tmp/fifo", false));
      EXPECT_EQ(log.count("/tmp/fifo exist."), 1);
      struct stat st;
      ASSERT_EQ(lstat("/tmp/fifo", &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_FALSE(fcntl(pipe.getFD(), F_GETFL) & O_NONBLOCK) << "back to blocking after the open";
      // A non-blocking open for writing fails on a FIFO without a reader, so its success shows
      // that the stream holds the read end.
      int w = open("/tmp/fifo", O_WRONLY | O_NONBLOCK);
      ASSERT_GE(w, 0);
      ASSERT_EQ(write(w, "hello", 5), 5);
      // The bytes stay in the FIFO after the writer has gone, as long as the reader keeps it open.
      close(w);
      char got[5];
      ASSERT_TRUE(pipe.bin(got, 5));
      EXPECT_EQ(std::string(got, 5), "hello");
    }
    EXPECT_FALSE(fileExist("/tmp/fifo"));
  });
}

TEST(NamedPipes, TwoWayChannelBetweenParentAndChild) {
  // construct only works out names and touches no file, so these cases run outside the sandbox.
  // The names cross over: what is input for the parent is output for the child.
  struct Case {
    const char* name;
    bool parent;
    const char *in, *out;
  } cases[] = {
      {"/tmp/x", true, "/tmp/x-c2p", "/tmp/x-p2c"},
      {"/tmp/x", false, "/tmp/x-p2c", "/tmp/x-c2p"},
  };
  for (auto& c : cases) {
    streamIONamedPipe p;
    ASSERT_TRUE(p.construct(c.name, c.parent));
    EXPECT_STREQ(p.inPath, c.in);
    EXPECT_STREQ(p.outPath, c.out);
  }
  {
    LogCapture log;
    streamIONamedPipe p;
    // With the four characters of the suffix and the terminator, 59 characters need 64 bytes and
    // still fit. 60 would need 65 and are refused.
    EXPECT_TRUE(p.construct(std::string(59, 'n').c_str(), true));
    EXPECT_FALSE(p.construct(std::string(60, 'n').c_str(), true));
    EXPECT_EQ(log.errors(), 1);
  }

  EXPECT_SANDBOXED([] {
    streamIONamedPipe parent;
    ASSERT_TRUE(parent.construct("/tmp/chan", true));
    // Both FIFOs must exist before the fork, since the child opens them without creating them.
    ASSERT_TRUE(parent.create());
    pid_t child = fork();
    if (child == 0) {
      streamIONamedPipe side;
      // A blocking open of a FIFO returns once the other end is opened too, so parent and child
      // must open at the same time. The first step that fails skips the rest.
      bool ok = side.construct("/tmp/chan", false) && side.open(true) && side.out.bin("ping", 4);
      char got[4] = {};
      ok = ok && side.in.bin(got, 4) && std::memcmp(got, "pong", 4) == 0;
      // The child reports by its exit status and leaves at once, without running the rest of the
      // test or its cleanup a second time.
      _exit(ok ? 0 : 1);
    }
    ASSERT_TRUE(parent.open(true));
    char got[4];
    ASSERT_TRUE(parent.in.bin(got, 4));
    EXPECT_EQ(std::string(got, 4), "ping");
    EXPECT_TRUE(parent.out.bin("pong", 4));
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    LogCapture log;
    // Creating over FIFOs that exist succeeds, with one line for each of the two names.
    EXPECT_TRUE(parent.create());
    EXPECT_EQ(log.count("Pipe /tmp/chan-c2p exists?"), 1);
    EXPECT_EQ(log.count("Pipe /tmp/chan-p2c exists?"), 1);
    EXPECT_TRUE(parent.remove());
    EXPECT_FALSE(fileExist("/tmp/chan-c2p"));
    EXPECT_FALSE(fileExist("/tmp/chan-p2c"));
    // Non-blocking: the write side cannot open without a reader.
    ASSERT_TRUE(parent.create());
    streamIONamedPipe child2;
    ASSERT_TRUE(child2.construct("/tmp/chan", false));
    // Ends opened before the removal belong to the old FIFOs. The new ones have the same names but
    // no reader, so a non-blocking open for writing fails.
    EXPECT_FALSE(child2.open(false)) << "no reader on its output yet";
    // This stands in for the child as reader of the parent's output, which is all the parent needs
    // to open both sides without waiting.
    int reader = open("/tmp/chan-p2c", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(parent.open(false));
    EXPECT_FALSE(fcntl(parent.in.getFD(), F_GETFL) & O_NONBLOCK) << "back to blocking after the open";
    EXPECT_FALSE(fcntl(parent.out.getFD(), F_GETFL) & O_NONBLOCK);
    close(reader);
    EXPECT_TRUE(parent.remove());
  });
}

// ---- TCP --------------------------------------------------------------------------------

// A connected pair on the loopback: client and the accepted server side.
struct TcpPair {
  streamTCP listener, client, server;
  unsigned peer = 0;
  int port = 0;
  bool open(int receiveBuffer = 0) {
    if (!listener.listen(0, 4)) return false;
    // Set on the listener before the client connects, because the accepted socket inherits it and
    // the window is agreed upon while connecting.
    if (receiveBuffer)
      setsockopt(listener.getFD(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    port = localPort(listener.getFD());
    // The kernel completes the connect from the listener's queue, so accept can follow in the same
    // thread. peer receives the client's address.
    return client.connect(LOOPBACK, port) && server.accept(listener.getFD(), peer);
  }
};

// In a new network namespace the loopback interface starts down, and until it is up no address on
// it can be reached.
void loopbackUp() { ASSERT_EQ(shell("ip link set lo up"), 0); }

TEST(Tcp, TransfersAndPeerClose) {
  EXPECT_SANDBOXED(
      [] {
        loopbackUp();
        TcpPair t;
        ASSERT_TRUE(t.open());
        EXPECT_EQ(t.peer, LOOPBACK);
        int nodelay = 0;
        socklen_t len = sizeof nodelay;
        getsockopt(t.client.getFD(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
        EXPECT_EQ(nodelay, 1);
        EXPECT_TRUE(t.client.send("hello world", 11));
        EXPECT_TRUE(t.client.send(nullptr, 0));
        char got[16] = {};
        ASSERT_TRUE(t.server.recv(got, 5));
        EXPECT_STREQ(got, "hello");
        // recv waits for exactly the count asked for, while recvPart takes what is there: of the
        // 11 bytes sent, 6 are left, " world".
        EXPECT_EQ(t.server.recvPart(got, sizeof got), 6);

        {
          LogCapture log;
          streamTCP again;
          // Cleared so that the value checked below can only come from this listen.
          errno = 0;
          EXPECT_FALSE(again.listen(t.port, 1)) << "the port is taken, even with address reuse";
          EXPECT_EQ(errno, EADDRINUSE) << "the reason is left to the caller, who names the service";
          EXPECT_EQ(log.errors(), 0);
          EXPECT_FALSE(again.isOpen());
        }

        // The peer closes: recv fails, logs and closes; recvPart gives 0 and stays open.
        t.client.close();
        {
          LogCapture log;
          EXPECT_FALSE(t.server.recv(got, 10));
          // The errno is 0 because an orderly close by the peer is the end of the data and not an
          // error of the system.
          EXPECT_EQ(log.count("Close TCP connection while receiving data, errno 0."), 1);
          EXPECT_FALSE(t.server.isOpen());
          EXPECT_FALSE(t.server.recv(got, 10));
          // On a closed stream recvPart gives -1, which keeps this case apart from the 0 for a
          // peer that has closed.
          EXPECT_EQ(t.server.recvPart(got, 10), -1);
          EXPECT_FALSE(t.server.send("x", 1));
        }
        TcpPair u;
        ASSERT_TRUE(u.open());
        u.client.close();
        EXPECT_EQ(u.server.recvPart(got, 10), 0);
        EXPECT_TRUE(u.server.isOpen());
        {
          LogCapture log;
          EXPECT_FALSE(u.server.recv(got, 10, true));
          EXPECT_EQ(log.lines().size(), 0u) << "quiet";
        }

        // Sending to a peer that is gone fails without SIGPIPE (which would
        // kill this process).
        TcpPair v;
        ASSERT_TRUE(v.open());
        v.server.close();
        {
          LogCapture log;
          bool ok = true;
          // The first sends may succeed, since the kernel takes the data before the peer's reset
          // comes back, so the loop repeats until one fails. Whether the errno is that of a broken
          // pipe or of a reset depends on timing, so the expected text stops before the number.
          for (int i = 0; i < 100 && ok; ++i) ok = v.client.send("data", 4);
          EXPECT_FALSE(ok);
          EXPECT_EQ(log.count("Close TCP connection while sending data, errno"), 1);
          EXPECT_FALSE(v.client.isOpen());
        }
        TcpPair w;
        ASSERT_TRUE(w.open());
        streamOutFileOps raw;
        // release gives up ownership, so only raw closes the socket. The general write path must
        // also fail here without the signal.
        raw.setFD(w.client.release());
        w.server.close();
        bool ok = true;
        for (int i = 0; i < 100 && ok; ++i) ok = raw.bin("data", 4);
        EXPECT_FALSE(ok);
        TcpPair x;
        ASSERT_TRUE(x.open());
        x.server.close();
        LogCapture log;
        ok = true;
        for (int i = 0; i < 100 && ok; ++i) ok = fullWrite(x.client.getFD(), "data", 4);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(xWrite(x.client.getFD(), "data", 4));
      },
      ownNetwork());
}

TEST(Tcp, LingerKeepAliveAndConnectFailures) {
  EXPECT_SANDBOXED(
      [] {
        loopbackUp();
        TcpPair t;
        ASSERT_TRUE(t.open());
        // Idle time, interval and number of probes: a silent peer is given up after about 10 + 5 x
        // 3 = 25 seconds.
        t.server.runKeepAlive(10, 3, 5);
        int value = 0;
        socklen_t len = sizeof value;
        getsockopt(t.server.getFD(), SOL_SOCKET, SO_KEEPALIVE, &value, &len);
        EXPECT_EQ(value, 1);
        getsockopt(t.server.getFD(), IPPROTO_TCP, TCP_KEEPIDLE, &value, &len);
        EXPECT_EQ(value, 10);
        getsockopt(t.server.getFD(), IPPROTO_TCP, TCP_KEEPINTVL, &value, &len);
        EXPECT_EQ(value, 3);
        getsockopt(t.server.getFD(), IPPROTO_TCP, TCP_KEEPCNT, &value, &len);
        EXPECT_EQ(value, 5);

        // Linger 0: closing resets the connection.
        t.server.setLinger();
        t.server.close();
        {
          LogCapture log;
          char c;
          // The reset reaches the client as an error, 104 being ECONNRESET on Linux. Unlike the 0
          // after an orderly close, this makes recvPart log and close the stream.
          EXPECT_EQ(t.client.recvPart(&c, 1), -1);
          EXPECT_EQ(log.count("Close TCP connection while receiving data, errno 104."), 1);
          EXPECT_FALSE(t.client.isOpen());
          t.client.runKeepAlive(10, 3, 5);
          t.client.setLinger();
          EXPECT_EQ(log.errors(), 2);
        }

        // Nobody listens on the port.
        int port = t.port;
        // The port was in use a moment ago and nobody listens on it now, so a connect is refused
        // at once, with errno 111.
        t.listener.close();
        streamTCP c;
        {
          LogCapture log;
          EXPECT_FALSE(c.connect(LOOPBACK, port, true));
          EXPECT_EQ(log.lines().size(), 0u);
          EXPECT_FALSE(c.connect(LOOPBACK, port));
          EXPECT_EQ(log.count("Conection with 127.0.0.1:" + std::to_string(port) + " failed, errno 111."), 1);
        }
        LogCapture log;
        const long long start = vktest::steadyMs();
        EXPECT_FALSE(c.connectWithTimeout(LOOPBACK, port, 1));
        const long long took = vktest::steadyMs() - start;
        EXPECT_GE(took, 1000);
        EXPECT_LE(took, vktest::upperMs(1000));
        // It tries again after each pause of 100 ms while the second lasts: a
        // dozen tries at most, and on a busy machine as few as two.
        int tries = log.count("Conection with 127.0.0.1:" + std::to_string(port) + " failed, errno 111.");
        EXPECT_GE(tries, 2);
        EXPECT_LE(tries, 15);
      },
      ownNetwork());
}

// The supervisor's log sink sends each line over the TCP stream it logs about.
streamTCP* g_sink = nullptr;

TEST(Tcp, PartialSendsAreLoggedAfterTheMessage) {
  EXPECT_SANDBOXED(
      [] {
        loopbackUp();
        TcpPair t;
        // Small buffers on both sides and a slow reader keep the 100000 bytes from fitting into
        // the kernel at once, so the send has to block and can be interrupted halfway.
        ASSERT_TRUE(t.open(4096));
        int small = 4096;
        setsockopt(t.client.getFD(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string received;
        std::thread reader([&] {
          char buffer[1000];
          for (;;) {
            // The plain system call is used because a log line from the stream's own recv would go
            // into the very stream being tested.
            ssize_t r = ::recv(t.server.getFD(), buffer, sizeof buffer, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            received.append(buffer, r);
            usleep(300);  // a slow reader
          }
        });
        g_sink = &t.client;
        // The hook captures nothing and finds the stream through g_sink. It calls send while
        // another send may be under way, so a warning logged too early would land in the middle of
        // the message.
        loggerMsgOutMsg = [](const char* line) {
          std::string l = std::string(line) + "\n";
          g_sink->send(l.data(), static_cast<int>(l.size()));
        };
        loggerMsgClose = [] {};
        std::string payload(100000, 0);
        // The letters repeat every 26 bytes, so a line pushed into the payload shows up as a
        // mismatch in the comparison.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
        {
          Interrupter interrupter;  // blocked sends return what they got out so far
          EXPECT_TRUE(t.client.send(payload.data(), static_cast<int>(payload.size())));
        }
        // The log must leave the stream before it is closed, or a later line would be sent through
        // a closed connection.
        loggerUseStderr();
        t.client.close();
        // Closing the client ends the reader's loop. received may be looked at only after the
        // join, as the other thread appends to it without a lock.
        reader.join();
        ASSERT_GE(received.size(), payload.size());
        EXPECT_TRUE(received.compare(0, payload.size(), payload) == 0) << "a log line landed inside the message";
        std::string rest = received.substr(payload.size());
        const std::string warning = "WARNING: failed to send all data in single packet.\n";
        ASSERT_FALSE(rest.empty()) << "no short send happened";
        // Whatever follows the payload must be whole warnings of 51 bytes each, so two short sends
        // would leave 102.
        ASSERT_EQ(rest.size() % warning.size(), 0u) << rest;
        for (size_t i = 0; i < rest.size(); i += warning.size()) EXPECT_EQ(rest.substr(i, warning.size()), warning);
      },
      ownNetwork());
}

// ---- UDP --------------------------------------------------------------------------------

TEST(Udp, DatagramsPortsAndTimeouts) {
  EXPECT_SANDBOXED(
      [] {
        loopbackUp();
        streamUDP receiver, sender;
        ASSERT_TRUE(receiver.bind(0, 5000));
        ASSERT_TRUE(sender.bind(0, 69));
        EXPECT_EQ(fcntl(sender.getFD(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_TRUE(sender.sendTo(LOOPBACK, 5000, "tftp", 4));
        char buffer[16];
        unsigned from = 0;
        int port = 0;
        ASSERT_EQ(receiver.recv(buffer, sizeof buffer, &from, &port), 4);
        EXPECT_EQ(std::string(buffer, 4), "tftp");
        EXPECT_EQ(from, LOOPBACK);
        // Port 69 is 0x0045 and travels as the bytes 00 45, which a little-endian machine reads as
        // 0x4500. The caller has to convert it, although sendTo takes its port in host order.
        EXPECT_EQ(port, 0x4500) << "the port as it stands in the header";

        ASSERT_TRUE(receiver.recvTimeout(0, 100000));
        // With the timeout set and nothing more on the way, recv gives up with -1 instead of
        // blocking.
        EXPECT_EQ(receiver.recv(buffer, sizeof buffer), -1);

        LogCapture log;
        streamUDP other;
        EXPECT_FALSE(other.bind(0, 5000));
        EXPECT_EQ(log.errors(), 1);
        // 255.255.255.255 without SO_BROADCAST is refused by the kernel.
        EXPECT_FALSE(sender.sendTo(0xFFFFFFFFu, 5000, "x", 1, true));
        EXPECT_EQ(log.errors(), 1);
        // The same send without the last argument is logged; with it, the count above stayed at 1.
        EXPECT_FALSE(sender.sendTo(0xFFFFFFFFu, 5000, "x", 1));
        EXPECT_EQ(log.errors(), 2);
      },
      ownNetwork());
}

// Two network namespaces joined by a veth pair.  Made inside a sandbox with
// a network namespace of its own: their names live on a tmpfs of the
// sandbox's own over /run/netns, and everything goes with the sandbox, also
// when the test is killed.
struct NetnsPair {
  const std::string a = "vk-a", b = "vk-b", subnet = "10.77.0";
  bool ok = false;
  NetnsPair() {
    mkdir("/run/netns", 0755);
    // On an early return ok stays false, and the test checks it before using the namespaces.
    if (mount("tmpfs", "/run/netns", "tmpfs", 0, "size=1m,mode=0755") != 0) return;
    ok = shell("ip netns add " + a + " && ip netns add " + b + " && ip link add vka netns " + a +
               " type veth peer name vkb netns " + b + " && ip -n " + a + " addr add " + subnet +
               ".1/24 brd + dev vka && ip -n " + b + " addr add " + subnet + ".2/24 brd + dev vkb && ip -n " + a +
               " link set vka up && ip -n " + b + " link set vkb up") == 0 &&
         awaitLinkRunning(a, "vka") && awaitLinkRunning(b, "vkb");
  }
};

// Runs body in a child inside the named network namespace; its pid.  The
// child ends with the test.
pid_t forkInNetns(const std::string& ns, const std::function<int()>& body) {
  pid_t child = forkEndingWithParent();
  // The child never returns into the test. Its exit status is the result of body, or 3 if it could
  // not join the namespace, so the bodies use other numbers for their own failures.
  if (child == 0) _exit(joinNetns(ns) ? body() : 3);
  return child;
}

int exitStatus(pid_t child) {
  int status = -1;
  if (waitpid(child, &status, 0) != child) return -1;
  // A child killed by a signal gives 128 plus its number, for example 137 for signal 9, which
  // keeps it apart from the small codes of the bodies.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Udp, DirectedBroadcastBetweenNamespaces) {
  EXPECT_SANDBOXED(
      [] {
        NetnsPair net;
        ASSERT_TRUE(net.ok) << "could not make the namespaces";
        unsigned senderAddress = inet_addr((net.subnet + ".1").c_str());
        // The receiver writes to this pipe once it is bound. A datagram sent before that would be
        // lost, as UDP does not send again.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t receiver = forkInNetns(net.b, [&] {
          streamUDP r;
          // A guard: the datagram is on its way once the sender has run.
          if (!r.bind(0, 5151) || !r.recvTimeout(static_cast<int>(vktest::guardMs(10000) / 1000), 0)) return 4;
          if (write(ready[1], "r", 1) != 1) return 5;
          char buffer[32] = {};
          unsigned from = 0;
          int n = r.recv(buffer, sizeof buffer - 1, &from, nullptr);
          // The text has 11 characters. The buffer is zeroed and its last byte never offered to
          // recv, so strcmp finds a terminator.
          if (n != 11 || std::strcmp(buffer, "hello-bcast") != 0) return 6;
          return from == senderAddress ? 0 : 7;
        });
        // The parent gives up its own write end. If the receiver dies before it is ready, the read
        // below then returns 0 instead of waiting for ever.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        pid_t sender = forkInNetns(net.a, [&] {
          streamUDP s;
          return s.sendBroadcast(senderAddress, inet_addr("255.255.255.0"), 5151, "hello-bcast", 11) ? 0 : 1;
        });
        EXPECT_EQ(exitStatus(sender), 0);
        EXPECT_EQ(exitStatus(receiver), 0);
      },
      ownNetwork());
}

}  // namespace
