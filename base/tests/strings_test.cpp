/*
 * Pushes string classes, two fixed-capacity vectors and an output buffer to their size limits, and
 * checks what is cut, refused or moved to a larger block. Many expectations read public fields
 * such as length, text, count and items, so they pin the internal layout as well as the results.
 * Where a complaint or its absence matters, a LogCapture collects the log lines. Its counts add up
 * while it lives, so those numbers depend on the order of the calls before them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "stroka.h"
#include "streamOutOps.h"
#include "vkvector.h"

typedef unsigned short u16;

TEST(Strings, OwnedStringBoundsAndInlineEmpty) {
  std::string big(5000, 'q');
  stroka_base<char> s(big.c_str());
  EXPECT_EQ(s.length, 4096);
  EXPECT_EQ(std::string(s.text), std::string(4096, 'q'));
  // Null and "" must end in the same state: length 0, with text pointing at the inline area, so
  // text can be read without a null check.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    s = empty;
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.text, reinterpret_cast<char*>(s.inlineArea));
    EXPECT_STREQ(s.text, "");
  }
  stroka_base<u16> wide;
  const u16 src[] = {0x0416, 'a', 0};
  wide = src;
  // Length counts characters, not bytes: two u16 values give 2.
  EXPECT_EQ(wide.length, 2);
  EXPECT_EQ(wide.text[0], 0x0416);
  wide.clear();
  EXPECT_EQ(wide.text, wide.inlineArea);
}

TEST(Strings, OwnedStringCopiesAndAppends) {
  stroka_base<char> dir("/tmp");
  stroka_base<char> path(dir);
  path += "/";
  path += "name";
  EXPECT_STREQ(path.text, "/tmp/name");
  EXPECT_EQ(path.length, 9);
  EXPECT_STREQ(dir.text, "/tmp");
  // Source and destination are the same object, so the append must cope with its own buffer
  // growing: 9 characters become 18.
  path += path;
  EXPECT_STREQ(path.text, "/tmp/name/tmp/name");
  path = path.text + 5;  // assignment from its own text
  EXPECT_STREQ(path.text, "name/tmp/name");
  path = path;
  EXPECT_STREQ(path.text, "name/tmp/name");
  stroka_base<char> moved(std::move(path));
  EXPECT_STREQ(moved.text, "name/tmp/name");
  EXPECT_EQ(path.length, 0);
  // Appends are not capped: paths may outgrow one assigned text.
  std::string big(4096, 'b');
  stroka_base<char> longPath(big.c_str());
  longPath += "/x";
  EXPECT_EQ(longPath.length, 4098);
}

TEST(Strings, TmpStrokaCuts) {
  // The size includes the terminator: of the 12 characters in "12345-abcdef", 9 are kept.
  tmpStroka<char, 10> t("%d-%s", 12345, "abcdef");
  EXPECT_STREQ(t.s, "12345-abc");
  tmpStroka<char, 64> u("%s", "ok");
  EXPECT_STREQ(u, "ok");
}

TEST(Strings, GrowableString) {
  astr small("%d", 42);
  EXPECT_STREQ(small.c_str(), "42");
  EXPECT_EQ(small.capacityBytes(), 32);
  std::string longText(100, 'w');
  astr grown("%s", longText.c_str());
  EXPECT_EQ(grown.size(), 100);
  EXPECT_EQ(grown.capacityBytes(), 112);  // 101 rounded up to 16
  std::string huge(20000, 'h');
  astr cut("%s", huge.c_str());
  EXPECT_EQ(cut.size(), 10239);
}

TEST(Strings, GrowableStringReadsWholeFile) {
  char path[] = "astr_read_test.tmp";
  std::string content;
  // The content is 28890 bytes, well past the 10239 characters at which formatted text is cut, so
  // reading must not share that limit.
  for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\n";
  std::FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  astr a("previous");
  EXPECT_TRUE(a.read(path));
  EXPECT_EQ(a.size(), static_cast<int>(content.size()));
  EXPECT_EQ(std::string(a.c_str()), content);
  EXPECT_EQ(a.capacityBytes() % 16, 0);
  std::remove(path);
  // A failed open also drops the text of the earlier successful read.
  EXPECT_FALSE(a.read("no/such/file"));
  EXPECT_EQ(a.size(), 0);
  EXPECT_STREQ(a.c_str(), "");
}

#if !defined(_WIN32)
// A read that fails after the open (a folder opens, its read is refused):
// reported by the plain form, handed to the caller by the other.
TEST(Strings, GrowableStringReadErrorReportedOrHandedBack) {
  astr a("previous");
  {
    LogCapture log;
    // The result tells only whether the open succeeded, so a failed read still gives true.
    EXPECT_TRUE(a.read("."));
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.count("INTERNAL ERROR (" + std::to_string(EISDIR) + ")"), 1);
  }
  {
    LogCapture log;
    // Starting from -1 shows that the call itself stores the value, including the 0 expected
    // below.
    int readError = -1;
    EXPECT_TRUE(a.read(".", &readError));
    EXPECT_EQ(readError, EISDIR);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(log.errors(), 0);
    readError = -1;
    EXPECT_FALSE(a.read("no/such/file", &readError));
    EXPECT_EQ(readError, 0) << "an open that fails is the result, as in the plain form";
  }
}
#endif

namespace {

// Counts live objects, so a leak or a double delete in the owning vector shows up as a wrong
// total.
struct Counted {
  static int alive;
  int id;
  explicit Counted(int i) : id(i) { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

}  // namespace

TEST(Vectors, OwningVectorLimitsAndErase) {
  {
    nospacesvect<Counted, 4, true> v;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(v.add(new Counted(i)));
    LogCapture log;
    Counted* fifth = new Counted(4);
    EXPECT_FALSE(v.add(fifth));
    EXPECT_EQ(log.errors(), 1);
    EXPECT_NE(log.lines()[0].find("add: -- ERROR"), std::string::npos) << log.lines()[0];
    // A refused add leaves ownership with the caller, which must delete the object.
    delete fifth;
    EXPECT_EQ(v.count, 4);

    EXPECT_TRUE(v.erase(1));
    // Erasing deletes the object with id 1; the later ones move down in order and the freed last
    // slot becomes null.
    EXPECT_EQ(Counted::alive, 3);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v[0]->id, 0);
    EXPECT_EQ(v[1]->id, 2);
    EXPECT_EQ(v[2]->id, 3);
    EXPECT_EQ(v.items[3], nullptr);

    EXPECT_EQ(v[3], nullptr);
    EXPECT_EQ(v[-1], nullptr);
    EXPECT_FALSE(v.erase(3));
    EXPECT_FALSE(v.remove(-1));
    // One refused add, two bad indexes and two bad removals make 5; remove reports under the name
    // erase.
    EXPECT_EQ(log.errors(), 5);
    EXPECT_EQ(log.count("operator[]: -- ERROR"), 2);
    EXPECT_EQ(log.count("erase: -- ERROR"), 2);
    EXPECT_EQ(v.count, 3);
  }
  EXPECT_EQ(Counted::alive, 0);

  obvect<int, 2> o;
  EXPECT_TRUE(o.add(1));
  EXPECT_TRUE(o.add(2));
  LogCapture log;
  EXPECT_FALSE(o.add(3));
  EXPECT_EQ(o.count, 2);
  EXPECT_EQ(log.errors(), 1);
}

TEST(OutputBuffer, GrowsFromInlineAreaWithWarnings) {
  LogCapture log;
  STREAM_OUT(out, 4000);
  std::string chunk(3000, 'a');
  EXPECT_TRUE(out.bin(chunk.data(), 3000));
  EXPECT_FALSE(out.onHeap());
  EXPECT_EQ(log.lines().size(), 0u);

  EXPECT_TRUE(out.bin(chunk.data(), 1001));  // 4001 bytes: to the heap, 4096
  EXPECT_TRUE(out.onHeap());
  EXPECT_EQ(out.capacityBytes(), 4096);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARNING: streamOut (file strings_test.cpp line "), std::string::npos);
  EXPECT_NE(log.lines()[0].find(") alloc 4096 bytes."), std::string::npos);

  // The argument is a total, not an addition: 9000 rounds up to 3 * 4096 = 12288, while 4001 +
  // 9000 would not fit in that.
  EXPECT_TRUE(out.increase(9000));
  EXPECT_EQ(out.capacityBytes(), 12288);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find(") realloc to 12288 bytes."), std::string::npos);
  EXPECT_EQ(out.used(), 4001);
  EXPECT_EQ(std::string(out.data(), 4001), std::string(4001, 'a'));

  EXPECT_TRUE(out.increase(100));  // enough already: nothing happens
  EXPECT_EQ(log.lines().size(), 2u);

  static int flushes;
  // Reset here because a static keeps its value if the test is repeated in one process.
  flushes = 0;
  out.setCallback([](streamOutOps&) { ++flushes; });
  const char* data = nullptr;
  EXPECT_EQ(out.flush(&data), 4001);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(out.used(), 0);

  STREAM_OUT(quiet, 16);
  // With these flags the growth from 16 to 4096 bytes adds no log line.
  EXPECT_TRUE(quiet.increase(20, false, true));
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(quiet.capacityBytes(), 4096);
}
