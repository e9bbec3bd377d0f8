// The supervisor's log collection, each case in a sandbox of its own with a
// private /tmp: the spool as the sink writes it (no configurator connected),
// its cap and its owner, re-entrance, the file dump's encodings, and the
// kernel log, syslog and named pipes through real FIFOs and sockets bound
// into a private mount namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "tolvlogger.h"

namespace {

// Every body: no fatal screen, the supervisor's hooks, and no configurator.
void startLogger() {
  failOnFatal();
  tolvloggerInstall();
  // Returning false means nobody took the line live, so the sink spools it. With a sender that
  // returns true, as in IsNeverReEntered, the line stays out of the spool.
  tolvloggerSendLive = [](const char*) { return false; };
}

std::string spool() { return readTextFile(SPOOL_PATH); }

// Waits up to two seconds for fd to become readable.
bool readable(int fd) {
  // select() overwrites both the set and, on Linux, the timeout, so they are built anew on each
  // call. A timeout gives 0 and an error -1, and both count as not readable.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval wait{2, 0};
  return select(fd + 1, &set, nullptr, nullptr, &wait) == 1;
}

void writeBytes(int fd, const std::string& bytes) {
  // A fatal assertion leaves just this helper; the calling test goes on. A short write fails here
  // as well as an error.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string numberedLine(int i) {
  char head[32];
  std::snprintf(head, sizeof head, "line %05d ", i);
  std::string line = head;
  line.resize(99, '.');
  return line;
}

}  // namespace

// ---- the sink and its spool ------------------------------------------------------

TEST(LoggerSink, SpoolsEachLineCutAt1024) {
  struct Case {
    const char* what;
    std::vector<const char*> texts;  // logged in turn
    std::string spool;
  };
  // The table below holds bare pointers, so this string has to outlive it.
  static const std::string longText(3000, 'x');
  const Case cases[] = {
      {"one line", {"abc"}, "abc\n"},
      {"empty text", {""}, "LOGGER ERROR\n"},
      {"missing text", {nullptr}, "LOGGER ERROR\n"},
      {"3000 characters", {longText.c_str()}, std::string(1024, 'x') + "\n"},
      {"appends", {"one", "two"}, "one\ntwo\n"},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      startLogger();
      for (const char* text : c.texts) logMessage(text);
      EXPECT_EQ(spool(), c.spool) << c.what;
      struct stat info;
      // lstat, not stat: a symbolic link left at the name must not pass as the regular file it
      // points to.
      ASSERT_EQ(lstat(SPOOL_PATH, &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      // The mask takes in the setuid, setgid and sticky bits, so the mode has to be exactly read
      // and write for the owner.
      EXPECT_EQ(info.st_mode & 07777, 0600u) << c.what;
    });
  }
  EXPECT_SANDBOXED([] {
    startLogger();
    amessage("%s", "abc");
    EXPECT_EQ(spool(), "abc\n");
  });
}

// A name planted in /tmp never redirects or blocks the spool.
TEST(LoggerSink, TakesBackAPlantedSpoolName) {
  EXPECT_SANDBOXED([] {
    startLogger();
    ASSERT_TRUE(writeTextFile("/tmp/target", "keep\n"));
    // The link has to be replaced, not followed: the target keeps its text and the new line stands
    // alone in a fresh spool.
    ASSERT_EQ(symlink("/tmp/target", SPOOL_PATH), 0);
    logMessage("through a link");
    EXPECT_EQ(readTextFile("/tmp/target"), "keep\n");
    EXPECT_EQ(spool(), "through a link\n");
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    ASSERT_EQ(mkfifo(SPOOL_PATH, 0666), 0);  // no reader: a plain open would wait for ever
    logMessage("past a FIFO");
    EXPECT_EQ(spool(), "past a FIFO\n");
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    ASSERT_TRUE(writeTextFile("/tmp/target", "keep\n"));
    // A hard link is a regular file to lstat and O_NOFOLLOW does not stop it, so the sink needs
    // more than a file type check to notice this one.
    ASSERT_EQ(link("/tmp/target", SPOOL_PATH), 0);
    logMessage("not into a hard link");
    EXPECT_EQ(readTextFile("/tmp/target"), "keep\n");
    EXPECT_EQ(spool(), "not into a hard link\n");
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    // Unlike the planted names above, a plain file already there is kept and appended to, with its
    // mode tightened from 0666 to 0600.
    ASSERT_TRUE(writeTextFile(SPOOL_PATH, "earlier\n"));
    ASSERT_EQ(chmod(SPOOL_PATH, 0666), 0);
    logMessage("later");
    EXPECT_EQ(spool(), "earlier\nlater\n");
    struct stat info;
    ASSERT_EQ(stat(SPOOL_PATH, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  });
}

TEST(LoggerSink, CapDropsTheOlderHalfAtALineStart) {
  EXPECT_SANDBOXED([] {
    startLogger();
    g_spoolCap = 8192;
    // 100-byte lines: the 82nd would pass the cap; half of 8100 bytes is
    // 4050, so the cut goes to the next line start, 4100 (41 lines).
    for (int i = 0; i < 82; ++i) logMessage(numberedLine(i).c_str());
    std::string expected = "Log spool full: 4100 bytes of older lines dropped.\n";
    for (int i = 41; i < 82; ++i) expected += numberedLine(i) + "\n";
    EXPECT_EQ(spool(), expected);

    // Many more: never past the cap, one note on top, the newest line last.
    for (int i = 82; i < 2000; ++i) {
      // The size is checked after each line, as a spool that passed the cap and was cut later
      // would look right at the end.
      logMessage(numberedLine(i).c_str());
      struct stat info;
      ASSERT_EQ(stat(SPOOL_PATH, &info), 0);
      ASSERT_LE(info.st_size, 8192) << "after line " << i;
    }
    const std::string text = spool();
    EXPECT_EQ(text.rfind("Log spool full: ", 0), 0u);
    // The previous note is the oldest line at the next cut, so it has to go with the dropped half
    // instead of piling up. Searching from 1 skips the note at the very start.
    EXPECT_EQ(text.find("Log spool full: ", 1), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 100), numberedLine(1999) + "\n");
    // Whole lines after the note, in order, none missing.
    const size_t first = text.find('\n') + 1;
    const int from = std::stoi(text.substr(first + 5, 5));
    std::string rest;
    for (int i = from; i < 2000; ++i) rest += numberedLine(i) + "\n";
    EXPECT_EQ(text.substr(first), rest);
  });
}

TEST(LoggerSink, SpoolStaysBelowItsRealCap) {
  SandboxOptions options;
  // Room for everything offered, so that the cap and not a full file system limits the spool.
  options.tmpSize = "32m";
  EXPECT_SANDBOXED(
      [] {
        startLogger();
        const std::string line(1500, 'w');  // spooled as 1024 + LF
        for (int i = 0; i < 5000; ++i) logMessage(line.c_str());  // 5,125,000 bytes offered
        struct stat info;
        ASSERT_EQ(stat(SPOOL_PATH, &info), 0);
        EXPECT_LE(info.st_size, kSpoolCap);
        // The lower bound shows that a cut drops about half and does not empty the spool.
        EXPECT_GT(info.st_size, kSpoolCap / 2);
        const std::string text = spool();
        EXPECT_EQ(text.rfind("Log spool full: ", 0), 0u) << text.substr(0, 80);
        // Each spooled line is 1025 bytes with its LF, so a remainder after the note would mean a
        // cut in the middle of a line.
        EXPECT_EQ((text.size() - (text.find('\n') + 1)) % 1025, 0u);
      },
      options);
}

// A report logged by the live send itself (as a failed send logs) goes to
// the spool, not back into the send; one logged while the spool is being
// written is dropped.  Neither recurses.
TEST(LoggerSink, IsNeverReEntered) {
  EXPECT_SANDBOXED([] {
    startLogger();
    static int sends;
    tolvloggerSendLive = [](const char*) {
      ++sends;
      amessage("Close TCP connection while sending data");
      return false;
    };
    logMessage("abc");
    EXPECT_EQ(sends, 1);
    // The nested report comes first because the send runs before its own line falls back to the
    // spool.
    EXPECT_EQ(spool(), "Close TCP connection while sending data\nabc\n");
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    tolvloggerSendLive = [](const char* text) {
      if (text[0]) amessage("Partial send: %s", text);
      return true;
    };
    logMessage("live");
    // The send returned true, so "live" itself is not spooled; the report made inside the send
    // still is.
    EXPECT_EQ(spool(), "Partial send: live\n");
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    tolvloggerSpoolHook = [] { amessage("from inside the spool"); };
    logMessage("abc");
    // A second line shows that the guard against re-entrance is released once the first has been
    // written.
    logMessage("def");
    EXPECT_EQ(spool(), "abc\ndef\n");
  });
}

// ---- the file dump -------------------------------------------------------------

TEST(LoggerFile, DumpsEveryEncoding) {
  const std::string open = "/--- FILE \"/tmp/f.txt\" " + std::string(23, '-') + "\n";
  const std::string close = "\\" + std::string(52, '-') + "\n";
  // The longest line the dump accepts, made of x in spite of the name. With "| " in front it is
  // 4087 bytes, which the sink cuts to 1024: the prefix and 1022 x.
  const std::string dashes4085(4085, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::string spool;  // between the frame lines unless noClose
    // A line that is too long ends the dump at once, without the closing frame line or the rest of
    // the file.
    bool noClose = false;
  };
  using namespace std::string_literals;
  // The s suffix keeps the embedded zeros, and the split literals stop \xFE from swallowing the
  // "a" after it. Bytes 10 04 are U+0410, written as D0 90, and AC 20 are U+20AC, written as E2 82
  // AC. After a UTF-8 mark each byte is still taken as a code of its own, so C3 A9 becomes C3 83
  // C2 A9. The length limit counts output bytes: 4084 x and a two-byte E9 make 4086, one too many.
  const Case cases[] = {
      {"UTF-16LE with mark", "\xFF\xFE" "a\0\r\0\n\0b\0"s, "| [BOM]\n| a\n| b\n"},
      {"UTF-8 mark, then bytes as codes", "\xEF\xBB\xBFx\xC3\xA9\n"s, "| [BOM]\n| x\xC3\x83\xC2\xA9\n"},
      {"8-bit, empty lines skipped", "ab\xE9\r\n\n\ncd"s, "| ab\xC3\xA9\n| cd\n"},
      {"unmarked UTF-16 by second byte 0", "h\0i\0\n\0\x10\x04\xAC\x20"s, "| hi\n| \xD0\x90\xE2\x82\xAC\n"},
      {"lone last byte of UTF-16", "\xFF\xFE" "a\0b"s, "| [BOM]\n| a\n"},
      {"one byte", "z"s, "| z\n"},
      {"mark only", "\xFF\xFE"s, "| [BOM]\n"},
      {"empty", ""s, ""},
      {"4085-byte line (spooled as 1024)", dashes4085, ("| " + dashes4085).substr(0, 1024) + "\n"},
      {"4086-byte line", "ok\n" + dashes4085 + "x\nnot reached\n", "| ok\nLine too long.\n", true},
      {"2-byte character past 4085", std::string(4084, 'x') + "\xE9", "Line too long.\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      startLogger();
      ASSERT_TRUE(writeTextFile("/tmp/f.txt", c.bytes));
      logFile("/tmp/f.txt");
      EXPECT_EQ(spool(), open + c.spool + (c.noClose ? "" : close)) << c.what;
    });
  }
  EXPECT_SANDBOXED([] {
    startLogger();
    logFile("/tmp/missing.txt");
    logFile(nullptr);
    EXPECT_EQ(spool(), "File /tmp/missing.txt not found.\nFile  not found.\n");
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    ASSERT_TRUE(writeTextFile("/tmp/log.log.log", "q\r\nr"));
    // A file at this path is dumped without the frame lines, and its last line is logged although
    // no LF ends it.
    logFile("/tmp/log.log.log");
    EXPECT_EQ(spool(), "| q\n| r\n");
  });
}

// ---- the kernel log ------------------------------------------------------------

TEST(LoggerKernel, LinesFromAFifoOverKmsg) {
  EXPECT_SANDBOXED([] {
    startLogger();
    EXPECT_TRUE(klog_isKernel());  // this machine's, only looked at
    ASSERT_EQ(mkfifo("/tmp/kmsg", 0600), 0);
    // The bind mount puts the FIFO in the place of the real kernel log, which klog_isKernel must
    // notice and klog_init then opens.
    ASSERT_EQ(mount("/tmp/kmsg", "/proc/kmsg", nullptr, MS_BIND, nullptr), 0);
    EXPECT_FALSE(klog_isKernel());
    klog_init();
    // Order matters: a non-blocking open for writing fails with ENXIO while a FIFO has no reader,
    // so klog_init has to come first.
    const int writer = open("/proc/kmsg", O_WRONLY | O_NONBLOCK);  // the reader is there already
    ASSERT_GE(writer, 0);
    // Steps share the reader's state. "<4>abc" waits for "def\n" and comes out as abcdef; "<7"
    // lacks its ">" and counts as unsync. 600 bytes without an LF are given out at once as
    // overflow, while 511 still wait for their LF.
    struct Step {
      std::string bytes;
      std::string spooled;  // what this read adds to the spool
    } steps[] = {
        {"<6>eth0: link up\n<4>abc", "[KERNEL] eth0: link up\n"},
        {"def\nno prefix\n<7\n", "[KERNEL] abcdef\n[KERNEL (unsync)] no prefix\n[KERNEL (unsync)] <7\n"},
        {std::string(600, 'k'), "[KERNEL (overflow)] " + std::string(600, 'k') + "\n"},
        {"<5>after\n", "[KERNEL] after\n"},
        {std::string(511, 'm'), ""},
        {"\n", "[KERNEL (unsync)] " + std::string(511, 'm') + "\n"},
    };
    std::string expected;
    for (const auto& s : steps) {
      writeBytes(writer, s.bytes);
      fd_set set;
      FD_ZERO(&set);
      int highest = -1;
      // With one descriptor marked, highest goes from -1 to that very descriptor, so it can be
      // waited on directly.
      klog_markUsedFD(set, highest);
      ASSERT_GE(highest, 0);
      ASSERT_TRUE(readable(highest));
      klog_checkUsedFD(set);
      expected += s.spooled;
      EXPECT_EQ(spool(), expected) << s.bytes.substr(0, 40);
    }
    close(writer);
  });
}

// ---- syslog ---------------------------------------------------------------------

TEST(LoggerSyslog, PiecesOfADatagramOnDevLog) {
  EXPECT_SANDBOXED([] {
    startLogger();
    // An empty /dev lets the service bind its own /dev/log, so this has to come before
    // syslog_init.
    ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "size=1m"), 0);
    syslog_init();
    fd_set set;
    FD_ZERO(&set);
    int highest = -1;
    syslog_markUsedFD(set, highest);
    ASSERT_GE(highest, 0);

    const int client = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    auto send = [&](const std::string& datagram) {
      ASSERT_EQ(sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                       sizeof address),
                static_cast<ssize_t>(datagram.size()));
      ASSERT_TRUE(readable(highest));
      syslog_checkUsedFD(set);
    };
    // The explicit length 11 keeps the 0 between the two 5-byte messages. The second has no
    // terminator and must be logged all the same.
    send(std::string("<13>a\0<13>b", 11));
    EXPECT_EQ(spool(), "[SYSLOG] <13>a\n[SYSLOG] <13>b\n");
    send(std::string(10240, 's'));  // a full datagram, no terminator of its own
    // The "[SYSLOG] " prefix takes 9 of the sink's 1024 bytes, which leaves 1015 for the text.
    EXPECT_EQ(spool(), "[SYSLOG] <13>a\n[SYSLOG] <13>b\n" + ("[SYSLOG] " + std::string(1015, 's')) + "\n");
    close(client);

    ASSERT_TRUE(writeTextFile("/tmp/spooled", spool()));
    // user.notice is facility 1 times 8 plus severity 5, hence <13>. The client puts its own
    // header before the text, so just the start and the end are compared.
    ASSERT_EQ(shell("logger -u /dev/log -p user.notice 'hello there'"), 0);
    ASSERT_TRUE(readable(highest));
    syslog_checkUsedFD(set);
    const std::string added = spool().substr(readTextFile("/tmp/spooled").size());
    EXPECT_EQ(added.rfind("[SYSLOG] <13>", 0), 0u) << added;
    EXPECT_NE(added.find("hello there\n"), std::string::npos) << added;
  });
}

// ---- named pipes ----------------------------------------------------------------

TEST(LoggerPipe, LinesTailAndEnd) {
  EXPECT_SANDBOXED([] {
    startLogger();
    // The constructor makes the FIFO and opens its reading end, without which the non-blocking
    // writer below could not open.
    tolvpipe pipe("/tmp/xorg.log", "X.org log");
    ASSERT_GE(pipe.fd, 0);
    const int writer = open("/tmp/xorg.log", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    auto feed = [&](const std::string& bytes) {
      writeBytes(writer, bytes);
      ASSERT_TRUE(readable(pipe.fd));
      pipe.process();
    };
    feed("x");
    EXPECT_EQ(spool(), "");
    feed("y\n");
    EXPECT_EQ(spool(), "[X.org log] xy\n");
    // Empty lines are skipped, a CR before the LF is kept, and "d" waits in the tail for the next
    // read.
    feed("\n\nc\r\nd");
    EXPECT_EQ(spool(), "[X.org log] xy\n[X.org log] c\r\n");
    EXPECT_STREQ(pipe.tail, "d");

    ASSERT_EQ(truncate(SPOOL_PATH, 0), 0);
    // The tail keeps 255 characters, "d" and 254 a, so the other 45 are lost and an error is
    // reported.
    feed(std::string(299, 'a'));  // with the "d": a 300-byte unfinished line
    const std::string report = spool();
    EXPECT_NE(report.find("tolvpipe ("), std::string::npos) << report;
    EXPECT_NE(report.find("process: -- ERROR -- INTERNAL ERROR. Please, contact Velkor tech support.\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(std::string(pipe.tail), "d" + std::string(254, 'a'));
    feed("b\n");
    // Reading goes on after the overflow: the shortened tail is finished by "b\n" and logged as
    // one line.
    EXPECT_EQ(spool(), report + "[X.org log] d" + std::string(254, 'a') + "b\n");

    ASSERT_EQ(truncate(SPOOL_PATH, 0), 0);
    close(writer);
    // Once the last writer is gone, end of file makes the FIFO readable, and process() closes it.
    ASSERT_TRUE(readable(pipe.fd));
    pipe.process();
    EXPECT_EQ(pipe.fd, -1);
    EXPECT_NE(spool().find("process: -- ERROR -- INTERNAL ERROR (0). Please, contact Velkor tech support."),
              std::string::npos)
        << spool();
    pipe.process();  // closed for good: nothing more
    const std::string text = spool();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  });
  EXPECT_SANDBOXED([] {
    startLogger();
    // A regular file holds the name, so no FIFO can be made there: 17 is EEXIST on Linux. The
    // object keeps its name, with fd at -1.
    ASSERT_TRUE(writeTextFile("/tmp/taken", ""));
    tolvpipe pipe("/tmp/taken", "SCARD");
    EXPECT_EQ(pipe.fd, -1);
    EXPECT_STREQ(pipe.name, "SCARD");
    EXPECT_NE(spool().find("tolvpipe: -- ERROR -- INTERNAL ERROR (17). Please, contact Velkor tech support."),
              std::string::npos)
        << spool();
    struct stat info;
    tolvpipe made("/tmp/fresh", "X.org out");
    ASSERT_EQ(stat("/tmp/fresh", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The constructor returned with no writer present, where a blocking open for reading would
    // have waited for one.
    EXPECT_GE(made.fd, 0);
  });
}
