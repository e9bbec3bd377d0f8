// The serial redirector's frame: its command line, the completion records,
// the peers and the request lengths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox.h"
#include "serbridge_harness.h"
#include "terminal_root.h"
#include "termlib_support.h"
#include "test_time.h"

namespace {

pid_t runProgram(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(SERBRIDGE_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SERBRIDGE_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

TEST(SerbridgeFrame, CommandLine) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    BridgeRoot root;
    enterBridgeRoot(root);
    struct {
      std::vector<std::string> args;
      int status;           // -1: keeps running
      const char* tag;      // the catctl client name ("" when nothing is logged)
      std::vector<const char*> lines;
    } cases[] = {
        {{}, 1, "", {}},
        {{"1", "2"}, 1, "", {}},
        {{"x"}, 1, "serbridge -1", {"worker_init: -- ERROR", "main: -- ERROR"}},
        {{"1234567890"}, 1, "serbridge -1", {"main: -- ERROR"}},
        {{"16"}, 1, "serbridge 16", {"main: -- ERROR"}},
        {{"1"}, -1, "serbridge 1", {"RDP Serial Port Redirector, Velkor v.5.0.7, device COM2."}},
        {{" +9 "}, -1, "serbridge 9", {"RDP Serial Port Redirector, Velkor v.5.0.7, device USBCOM2."}},
    };
    for (const auto& c : cases) {
      const std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " ..." : "");
      ASSERT_TRUE(writeTextFile("/tmp/catctl.frames", ""));
      const pid_t pid = runProgram(c.args);
      if (c.status >= 0) {
        EXPECT_EQ(exitStatusOf(pid, 10000), c.status) << what;
      } else {
        for (const char* line : c.lines) EXPECT_TRUE(waitForLog(line)) << what << ": " << line;
        struct stat st;
        const std::string path = std::string("/tmp/rdpdr[serial]_") + (std::string(c.tag).substr(10));
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
        // A request served (a lock control: it logs nothing) shows the
        // program in its loop, past anything that could end it at start.
        Peer peer(std::stoi(std::string(c.tag).substr(10)));
        const Completion served = peer.call(17);
        EXPECT_TRUE(served.received) << what << ": not serving";
        EXPECT_EQ(served.status, 0u) << what;
        EXPECT_EQ(exitStatusOf(pid, 0), -1) << what << ": ended";
      }
      // Every line of this case is in before the frames are read, so none
      // arrives late into the next case.
      for (const char* line : c.lines) EXPECT_EQ(logCountWhen(line, 1), 1) << what << ": " << line;
      const std::vector<catctlFrame> frames = recordedCatctlFrames();
      if (!*c.tag) {
        EXPECT_TRUE(frames.empty()) << what;
      }
      for (const catctlFrame& f : frames) EXPECT_EQ(f.client, c.tag) << what;
      unlink("/tmp/rdpdr[serial]_1");
      unlink("/tmp/rdpdr[serial]_9");
    }
  });
}

// The completions byte for byte: the length word, the two kinds, the
// request's ids, the status, the first word, the data and the padding byte.
TEST(SerbridgeFrame, CompletionBytes) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    BridgeRoot root;
    enterBridgeRoot(root);
    const pid_t bridge = startBridge(root);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    struct {
      const char* what;
      uint32_t major;
      std::string body;
      uint32_t id;
      const char* bytes;
    } cases[] = {
        {"unknown major function", 5, "", 0x11,
         "15 00 00 00 72 44 43 49 01 00 00 00 11 00 00 00 10 00 00 c0 00 00 00 00 00"},
        {"create", MJ_CREATE, "", 0x12, "15 00 00 00 72 44 43 49 01 00 00 00 12 00 00 00 00 00 00 00 01 00 00 00 00"},
        {"4 bytes of control output", MJ_CONTROL, ioctlBody(serialIoctl(20)), 0x13,
         "18 00 00 00 72 44 43 49 01 00 00 00 13 00 00 00 00 00 00 00 04 00 00 00 80 25 00 00"},
        {"read of 0 bytes", MJ_READ, readBody(0), 0x14,
         "14 00 00 00 72 44 43 49 01 00 00 00 14 00 00 00 00 00 00 00 00 00 00 00"},
        {"lock control", 17, "", 0x15, "15 00 00 00 72 44 43 49 01 00 00 00 15 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"second create", MJ_CREATE, "", 0x16,
         "15 00 00 00 72 44 43 49 01 00 00 00 16 00 00 00 22 00 00 c0 00 00 00 00 00"},
        {"control refused", MJ_CONTROL, ioctlBody(serialIoctl(6)), 0x17,
         "14 00 00 00 72 44 43 49 01 00 00 00 17 00 00 00 0d 00 00 c0 00 00 00 00"},
        {"close", MJ_CLOSE, "", 0x18, "15 00 00 00 72 44 43 49 01 00 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"control on a closed port", MJ_CONTROL, ioctlBody(serialIoctl(20)), 0x19,
         "14 00 00 00 72 44 43 49 01 00 00 00 19 00 00 00 0d 00 00 c0 00 00 00 00"},
    };
    for (const auto& c : cases) {
      peer.send(c.major, c.body, c.id);
      EXPECT_EQ(hex(peer.completionBytes()), c.bytes) << c.what;
    }
    EXPECT_EQ(logCountWhen("Unknown device redirector IRP 0x00000005:0x00000000.", 1), 1);
    EXPECT_EQ(logCountWhen("Unknown IoControlCode 6.", 1), 1);
    stopChild(bridge);
  });
}

TEST(SerbridgeFrame, Peers) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    BridgeRoot root;
    enterBridgeRoot(root);
    const pid_t bridge = startBridge(root);
    {
      Peer peers[4];
      for (Peer& p : peers) {
        ASSERT_TRUE(p.connected());
        EXPECT_EQ(p.call(5).status, 0xC0000010u);  // accepted and served
      }
      Peer fifth;
      EXPECT_TRUE(fifth.closedByServer()) << "a fifth peer is refused";
      for (Peer& p : peers) EXPECT_EQ(p.call(5).status, 0xC0000010u) << "the four others are still served";
      EXPECT_TRUE(waitForLog("_loopBody: -- ERROR"));
    }
    // The port belongs to the peer that opened it, and goes with it.  (The
    // four peers above leave as the program notices; until then a new peer
    // is refused.)
    const long long end = nowMs() + vktest::guardMs(10000);
    auto servedPeer = [&](std::unique_ptr<Peer>& p) {
      do p = std::make_unique<Peer>();
      while (!p->callIfAccepted(5).received && nowMs() < end);
    };
    std::unique_ptr<Peer> ownerPeer, otherPeer;
    servedPeer(ownerPeer);
    servedPeer(otherPeer);
    Peer& owner = *ownerPeer;
    Peer& other = *otherPeer;
    EXPECT_EQ(owner.call(MJ_CREATE).status, 0u);
    EXPECT_EQ(other.call(MJ_CREATE).status, 0xC0000022u);
    owner.close();
    const Completion reopened = other.call(MJ_CREATE);
    EXPECT_EQ(reopened.status, 0u);
    EXPECT_EQ(reopened.word, 1u);
    stopChild(bridge);
  });
}

// Request lengths: a long one grows the input buffer once; one above the
// bound drops its peer, and the program serves the next.
TEST(SerbridgeFrame, RequestLengths) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    BridgeRoot root;
    enterBridgeRoot(root);
    const pid_t bridge = startBridge(root);
    const std::string grown = "WARNING: streamIn (file rdpdr-main.cpp line ";
    struct {
      uint32_t length;  // the L of the header
      bool withData;
      bool served;
      int warnings;  // growth warnings logged so far
    } cases[] = {
        {40000, true, true, 1},
        {40000, true, true, 1},
        {0xFFFFFFFF, false, false, 1},
        {(1u << 20) + 1, false, false, 1},
        {1u << 20, true, true, 2},
        {0xFFFFF001, false, false, 2},
    };
    for (const auto& c : cases) {
      Peer peer;
      ASSERT_TRUE(peer.connected());
      std::string request = u32s({1, 2, 0, 5, 0, c.length});
      if (c.withData) request += std::string(c.length, 'z');
      peer.sendRaw(request);
      if (c.served) {
        EXPECT_EQ(peer.completion().status, 0xC0000010u) << c.length;
      } else {
        EXPECT_TRUE(peer.closedByServer()) << c.length;
      }
      EXPECT_EQ(logCountWhen(grown, c.warnings), c.warnings) << c.length;
    }
    EXPECT_TRUE(waitForLog("alloc 40960 bytes."));
    EXPECT_TRUE(waitForLog("realloc to 1048576 bytes."));
    EXPECT_EQ(logCountWhen("Request of 4294967295 bytes from connection 3 refused", 1), 1);
    Peer next;
    EXPECT_EQ(next.call(MJ_CREATE).status, 0u) << "still serving";
    stopChild(bridge);
  });
}

}  // namespace
