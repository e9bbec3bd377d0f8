// A Unix stream listener's path left by a program that was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fstream.h"
#include "log_capture.h"
#include "misc2.h"
#include "sandbox.h"

TEST(UnixSockets, ASocketLeftByAKilledListenerIsTakenOver) {
  EXPECT_SANDBOXED([] {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t killed = fork();
    if (killed == 0) {
      streamUNUXDOMSock_listener first;
      if (!first.open("/tmp/rdpdr[1]_0")) _exit(1);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    struct stat st;
    ASSERT_EQ(lstat("/tmp/rdpdr[1]_0", &st), 0) << "the fixture leaves the socket";

    streamUNUXDOMSock_listener next;
    ASSERT_TRUE(next.open("/tmp/rdpdr[1]_0"));
    streamIOFileUNUXDOMSock client;
    EXPECT_TRUE(client.openWait("/tmp/rdpdr[1]_0", 0)) << "the new listener takes connections";
    delete next.accept();

    // What is not a dead socket stays: a plain file at the path.
    ASSERT_TRUE(writeTextFile("/tmp/plain", "keep"));
    LogCapture log;
    streamUNUXDOMSock_listener refused;
    EXPECT_FALSE(refused.open("/tmp/plain"));
    EXPECT_EQ(readTextFile("/tmp/plain"), "keep");
  });
}
