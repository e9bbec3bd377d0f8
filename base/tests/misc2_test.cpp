// System utilities: text helpers by tables, numbers from files (fixtures in a
// private /tmp, plus a real sysfs attribute), transfers on real pipes and
// random bytes from a /dev/random that gives less than asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interrupter.h"
#include "log_capture.h"
#include "misc2.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

// strtrim removes blanks at both ends and returns a pointer into the text, while trimFromEnd
// shortens the end alone and returns the new length. In the first row the leading "\r\n  "
// therefore still counts: 4 + 3 = 7.
TEST(Misc2Text, Trimming) {
  struct Case {
    const char* in;
    const char* atPointer;  // strtrim's result
    int length;             // trimFromEnd's result
  } cases[] = {
      {"\r\n  abc \t\r\n", "abc", 7},
      {"ab \r\n", "ab", 2},
      {" \t\r\n", "", 0},
      {"", "", 0},
      {"a b", "a b", 3},
  };
  for (auto& c : cases) {
    // Each function gets its own writable copy, as trimming one text in place would spoil the
    // input of the other.
    char a[32], b[32];
    std::strcpy(a, c.in);
    std::strcpy(b, c.in);
    char* p = strtrim(a);
    EXPECT_STREQ(p, c.atPointer) << c.in;
    EXPECT_GE(p, a);
    if (!*c.atPointer) {
      EXPECT_EQ(p, a) << "a text of blanks only leaves the pointer at the text";
    }
    EXPECT_EQ(trimFromEnd(b), c.length) << c.in;
    EXPECT_EQ(static_cast<int>(std::strlen(b)), c.length);
  }
  EXPECT_EQ(strtrim(nullptr), nullptr);
  EXPECT_EQ(trimFromEnd(nullptr), 0);
}

TEST(Misc2Text, PrefixTests) {
  // exact is the result expected when case matters, anyCase the one when it does not.
  struct Case {
    const char* text;
    const char* prefix;
    bool exact, anyCase;
  } cases[] = {
      {"Content-Length: 5", "content-length:", false, true},
      {"Content-Length: 5", "Content-Length:", true, true},
      {"abc", "", true, true},
      {"ab", "abc", false, false},
      {"", "a", false, false},
      {"\xE0x", "\xC0", false, false},  // bytes above 127 are not letters
  };
  for (auto& c : cases) {
    EXPECT_EQ(memBeginWith_NM(c.text, c.prefix), c.exact) << c.text << " / " << c.prefix;
    EXPECT_EQ(memBeginWithAnyCase_NM(c.text, c.prefix), c.anyCase) << c.text << " / " << c.prefix;
    // The forms that take a pointer to the text move it past the prefix on a match and must leave
    // it alone otherwise, so a caller can try one prefix after another.
    const char* t = c.text;
    EXPECT_EQ(memBeginWith(&t, c.prefix), c.exact);
    EXPECT_EQ(t, c.text + (c.exact ? std::strlen(c.prefix) : 0));
    t = c.text;
    EXPECT_EQ(memBeginWithAnyCase(&t, c.prefix), c.anyCase);
    EXPECT_EQ(t, c.text + (c.anyCase ? std::strlen(c.prefix) : 0));
  }
  const char* t = "Content-Length: 5";
  ASSERT_TRUE(memBeginWithAnyCase(&t, "content-length:"));
  EXPECT_STREQ(t, " 5");
}

// Words are split at spaces alone, so a tab stays inside its word. Trailing and repeated spaces
// are skipped, but a leading space or an empty line is refused. Nineteen words are accepted and
// twenty are not.
TEST(Misc2Text, SplitCmdLine) {
  struct Case {
    const char* line;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {"/sbin/insmod  mod.ko  ", true, {"/sbin/insmod", "mod.ko"}},
      {"a\tb c", true, {"a\tb", "c"}},
      {"one", true, {"one"}},
      {" x", false, {}},
      {"", false, {}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", true,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"}},
  };
  for (auto& c : cases) {
    char line[128];
    std::strcpy(line, c.line);
    char* words[SPLIT_CMD_WORDS];
    EXPECT_EQ(splitCmdLine(line, words), c.ok) << c.line;
    std::vector<std::string> got;
    // A null entry ends the list. The refused rows expect no words at all, so words[0] must be
    // null after those failures too.
    for (int i = 0; i < SPLIT_CMD_WORDS && words[i]; ++i) got.push_back(words[i]);
    EXPECT_EQ(got, c.words) << c.line;
  }
  LogCapture log;
  char line[] = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20";
  char* words[SPLIT_CMD_WORDS];
  // One word too many is reported in the log as well as by the result.
  EXPECT_FALSE(splitCmdLine(line, words));
  EXPECT_EQ(log.errors(), 1);
}

TEST(Misc2Text, AddressesAndPaths) {
  const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_STREQ(mactoa(mac), "00:1A:2B:3C:4D:5E");
  EXPECT_STREQ(intoa(0x0100000Au), "10.0.0.1");  // network order: first part in the lowest byte
  // Reverses the byte order: 0A 00 00 01 becomes 01 00 00 0A.
  EXPECT_EQ(reverseNum(0x0A000001u), 0x0100000Au);
  // All zero bits and all one bits are refused as addresses.
  EXPECT_FALSE(validIP(0));
  EXPECT_FALSE(validIP(0xFFFFFFFFu));
  EXPECT_TRUE(validIP(0x0100000Au));

  const char* path = "a/b\\c";
  // Both kinds of slash count and the last one wins, here the backslash at index 3.
  EXPECT_EQ(strrchrslash(path), path + 3);
  EXPECT_EQ(strrchrslash("abc"), nullptr);
  EXPECT_EQ(strrchrslash(""), nullptr);
  EXPECT_EQ(strrchrslash(static_cast<const char*>(nullptr)), nullptr);
}

// Going narrow, a unit of 127 or more becomes '?' and makes the result false, though the rest of
// the text is still converted. Going wide, the result is a pointer to the terminator that was
// written.
TEST(Misc2Text, NarrowAndWide) {
  struct Case {
    std::vector<unsigned short> wide;
    const char* narrow;
    bool clean;
  } cases[] = {
      {{'a', 0x0416, 0}, "a?", false},
      {{'a', 'b', 0}, "ab", true},
      {{127, 0x80, 0}, "??", false},  // 127 itself is not copied
      {{0}, "", true},
  };
  for (auto& c : cases) {
    char out[16];
    EXPECT_EQ(wideToChar(c.wide.data(), out), c.clean);
    EXPECT_STREQ(out, c.narrow);
  }
  // A destination that is too small is cut and terminated, never overrun.
  const unsigned short longText[] = {'1', '2', '3', '4', '5', 0};
  char small[4] = {'x', 'x', 'x', 'x'};
  // Four bytes hold three characters and the terminator. Text lost this way gives false, just as a
  // replaced character does.
  EXPECT_FALSE(wideToChar(longText, small));
  EXPECT_STREQ(small, "123");

  const unsigned short number[] = {' ', '-', '4', '2', 0};
  EXPECT_EQ(wtoi(number), -42);
  const unsigned short real[] = {'2', '.', '5', 0};
  EXPECT_DOUBLE_EQ(wtof(real), 2.5);

  unsigned short wide[8];
  unsigned short* end = charToWide("A\x80\xFF", wide);
  EXPECT_EQ(end, wide + 3);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(wide[0], 'A');
  // The byte is widened as a signed char: 0x80 is -128, which becomes 0xFF80 in 16 bits and not
  // 0x0080.
  EXPECT_EQ(wide[1], 0xFF80);
  EXPECT_EQ(wide[2], 0xFFFF);
  unsigned short two[2];
  // Room for two units means one character and the terminator, so the end is at two + 1.
  EXPECT_EQ(charToWide("abc", two), two + 1);
  EXPECT_EQ(two[1], 0);

  EXPECT_TRUE(fileExist("/"));
  EXPECT_FALSE(fileExist("/nonexistent-vk-path"));
  EXPECT_FALSE(fileExist(nullptr));
}

// Each content is read once as hexadecimal and once as decimal: "10\n" gives 16 and 10. Blanks
// around the number and after its sign are accepted, and so is one final newline, but a second
// newline or a second number is not. A failed read returns -1.
TEST(Misc2Files, ReadInt) {
  EXPECT_SANDBOXED([] {
    struct Case {
      const char* content;
      int hex, dec;
    } cases[] = {
        {"0a\n", 10, -1},   {"0x0a", -1, -1},   {" -1f ", -31, -1},    {"10\n", 16, 10},
        {"+ 12\t\n", 18, 12}, {"", -1, -1},     {"\n", -1, -1},        {"12 3\n", -1, -1},
        {"FF", 255, -1},    {"-", -1, -1},      {"7\n\n", -1, -1},     {"ffffffff", -1, -1},
    };
    int i = 0;
    for (auto& c : cases) {
      std::string path = "/tmp/attr" + std::to_string(i++);
      ASSERT_TRUE(writeTextFile(path, c.content));
      LogCapture log;
      // The path is built from a printf-style format. i was already advanced when the file was
      // named, hence i - 1.
      EXPECT_EQ(read_int("/tmp/attr%d", i - 1), c.hex) << '"' << c.content << '"';
      EXPECT_EQ(read_int_dec("%s", path.c_str()), c.dec) << '"' << c.content << '"';
      // One error is expected for each read that failed. "ffffffff" is the exception: its
      // hexadecimal value is itself -1 as an int, so that read succeeds and logs nothing, while
      // the decimal read of the same text fails.
      EXPECT_EQ(log.errors(), (c.hex == -1 && c.content != std::string("ffffffff")) + (c.dec == -1))
          << '"' << c.content << '"';
    }
    // A path longer than 255 characters is refused rather than cut.
    LogCapture log;
    // The format expands to "/tmp/" and 300 digits, 305 characters in all.
    EXPECT_EQ(read_int("/tmp/%0300d", 1), -1);
    EXPECT_EQ(log.errors(), 1);
  });
}

TEST(Misc2Files, ReadIntFromSysfs) {
  const char* attribute = "/sys/class/net/lo/mtu";
  std::string text = readTextFile(attribute);
  if (text.empty()) VK_SKIP_UNAVAILABLE("no " << attribute);
  int mtu = std::stoi(text);
  EXPECT_EQ(read_int_dec("/sys/class/net/%s/mtu", "lo"), mtu);
  // The same decimal digits read as hexadecimal: a text of 1500 would give 0x1500, which is 5376.
  EXPECT_EQ(read_int("/sys/class/net/%s/mtu", "lo"), std::stoi(text, nullptr, 16));
  EXPECT_EQ(read_int_dec("/sys/class/net/lo/ifindex"), std::stoi(readTextFile("/sys/class/net/lo/ifindex")));
}

TEST(Misc2Transfers, FullReadAndWriteOnPipes) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The writer closes after 4 of 8 bytes.
  ASSERT_EQ(write(p[1], "abcd", 4), 4);
  close(p[1]);
  char buffer[8];
  // End of file after 4 bytes is a failure, although those bytes did arrive.
  EXPECT_FALSE(fullRead(p[0], buffer, 8));
  // Zero bytes are complete at once, even on a pipe that has nothing more to give.
  EXPECT_TRUE(fullRead(p[0], buffer, 0));
  close(p[0]);

  // A megabyte through a pipe with a slow peer, the side under test
  // interrupted all along: no EINTR may end a transfer.
  ASSERT_EQ(pipe(p), 0);
  // Far more than a pipe holds by default, so the side under test has to block and continue many
  // times.
  std::vector<char> out(1 << 20), in(1 << 20);
  // i * 7 alone repeats every 256 bytes, and a lost 8192-byte piece would go unnoticed. i / 251
  // shifts the pattern by 32 or 33 over that distance, so the comparison fails.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + i / 251);
  // The slow peer moves at most 8192 bytes after each pause of 200 microseconds. A megabyte takes
  // at least 128 rounds, over 25 ms, which leaves time for many of the one-millisecond signals.
  auto slowly = [](int fd, char* data, size_t size, bool reading) {
    // With SIGALRM blocked here, the peer's own plain read and write calls are not cut short, and
    // the signals go to the thread under test.
    Interrupter::spareThisThread();
    for (size_t done = 0; done < size;) {
      usleep(200);
      struct pollfd w = {fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
      // A guard: the side under test gave up.
      if (poll(&w, 1, static_cast<int>(vktest::guardMs(10000))) <= 0) return;
      ssize_t r = reading ? read(fd, data + done, std::min<size_t>(8192, size - done))
                          : write(fd, data + done, std::min<size_t>(8192, size - done));
      if (r <= 0) return;
      done += r;
    }
  };
  {
    // Lives for this block only, so the timer is stopped before the later checks, which do not
    // expect signals.
    Interrupter interrupter;
    std::thread reader(slowly, p[0], in.data(), in.size(), true);
    EXPECT_TRUE(fullWrite(p[1], out.data(), static_cast<int>(out.size())));
    // The reader fills the buffer from its own thread, so it must have ended before the
    // comparison.
    reader.join();
    EXPECT_TRUE(in == out);
    // Clears the bytes of the first pass, which would otherwise make the second comparison succeed
    // without any transfer.
    std::fill(in.begin(), in.end(), 0);
    std::thread writer(slowly, p[1], out.data(), out.size(), false);
    EXPECT_TRUE(fullRead(p[0], in.data(), static_cast<int>(in.size())));
    writer.join();
    EXPECT_TRUE(in == out);
    // The byte comes after 20 ms, so xRead waits on an empty pipe through a number of signals and
    // must still return it.
    std::thread late([&] {
      Interrupter::spareThisThread();
      usleep(20000);
      EXPECT_EQ(write(p[1], "z", 1), 1);
    });
    char c = 0;
    EXPECT_TRUE(xRead(p[0], &c, 1));
    EXPECT_EQ(c, 'z');
    late.join();
  }

  // A reader that never reads: the writer gives up after its one-second wait.
  {
    // Without O_NONBLOCK a write to the full pipe would block in the kernel for good, as nobody
    // reads, and the wait limit would never be reached.
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    LogCapture log;
    EXPECT_FALSE(fullWrite(p[1], out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(log.errors(), 1);
  }
  close(p[0]);
  close(p[1]);

  // xRead/xWrite: one call each, an error is logged as "errno %d.".
  ASSERT_EQ(pipe(p), 0);
  EXPECT_TRUE(xWrite(p[1], "xy", 2));
  // Two bytes for a request of eight still count as success: xRead accepts a short read, while the
  // short write further down is refused.
  EXPECT_TRUE(xRead(p[0], buffer, 8));
  EXPECT_EQ(std::string(buffer, 2), "xy");
  {
    LogCapture log;
    // Writing to a descriptor opened for reading gives EBADF, which is 9 on Linux.
    EXPECT_FALSE(xWrite(p[0], "x", 1));  // the read end
    EXPECT_EQ(log.count("errno 9."), 1);
  }
  // A write the pipe takes only in part is a failure, never success.
  {
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    // More than the whole pipe can hold. The pipe was emptied above, so a non-blocking write takes
    // a part and returns its size, instead of waiting or failing with EAGAIN.
    const std::string big(fcntl(p[1], F_GETPIPE_SZ) + 4096, 'b');
    LogCapture log;
    EXPECT_FALSE(xWrite(p[1], big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(log.count("Short write"), 1);
  }
  close(p[0]);
  close(p[1]);
}

TEST(Misc2Random, TopsUpFromUrandom) {
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_TRUE(makeRandom(a, 32));
  EXPECT_TRUE(makeRandom(b, 32));
  // Two equal draws of 32 random bytes are too unlikely to matter, so equality means that the
  // buffers were not filled.
  EXPECT_NE(std::memcmp(a, b, 32), 0);
  EXPECT_TRUE(makeRandom(a, 0));

  // A /dev/random that gives only 8 bytes and a /dev/urandom of known bytes,
  // bound over the real ones in a private mount namespace.
  EXPECT_SANDBOXED([] {
    ASSERT_TRUE(writeTextFile("/tmp/random", "01234567"));
    ASSERT_TRUE(writeTextFile("/tmp/urandom", "abcdefghijklmnopqrstuvwxyzABCDEF"));
    ASSERT_EQ(mount("/tmp/random", "/dev/random", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount("/tmp/urandom", "/dev/urandom", nullptr, MS_BIND, nullptr), 0);
    // One byte more than is requested stays zero and ends the string for the comparison.
    char buffer[33] = {};
    EXPECT_TRUE(makeRandom(buffer, 32));
    // The 8 bytes of the first source come first, then 24 from the second, 'a' to 'x'. The rest of
    // the second file is not used.
    EXPECT_STREQ(buffer, "01234567abcdefghijklmnopqrstuvwx");
    // Not enough from either: a report and false.
    ASSERT_TRUE(writeTextFile("/tmp/urandom", "abc"));
    LogCapture log;
    // Now there are 8 + 3 = 11 bytes for a request of 32. The shorter text is seen through the
    // existing mount, because a bind mount refers to the file and not to a copy of its content.
    EXPECT_FALSE(makeRandom(buffer, 32));
    EXPECT_EQ(log.errors(), 1);
  });
}

// The figures differ between machines, so the test checks how they relate and not their values.
TEST(Misc2Memory, Figures) {
  EXPECT_GT(totalram(), 0u);
  EXPECT_LE(freeram(), totalram());
  EXPECT_EQ(mssleep(1), 0);
}

}  // namespace
