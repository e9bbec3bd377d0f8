/*
 * Checks the exact text that the logging calls pass to the output hooks. Most tests put a
 * LogCapture in scope, make their calls and compare what it recorded: lines() for the message
 * texts, events() for the full sequence, where the end of a call shows up as "<close>". The last
 * test has no capture, because it needs the default hooks and reads what they write to standard
 * error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "error.h"
#include "log_capture.h"

TEST(Logging, ReportLineLayouts) {
  struct Case {
    const char* kind;
    const char* file;
    const char* function;
    int line;
    const char* text;
    std::string expected;
  };
  // Names are right-aligned in 20 columns, so a one-letter name follows 19 blanks. The kind
  // appears only together with a text: the third row passes "ERROR" with a null text and gets
  // plain "trace.".
  const std::string pad19(19, ' ');
  const Case cases[] = {
      {"ERROR", "a", "f", 7, "x", pad19 + "a (    7), " + pad19 + "f: -- ERROR -- x"},
      {nullptr, "a", "f", 7, "x", pad19 + "a (    7), " + pad19 + "f: x"},
      {"ERROR", "a", "f", 7, nullptr, pad19 + "a (    7), " + pad19 + "f: trace."},
      {"ERROR", "a", nullptr, 7, nullptr, "Trace in brenholt, line 7."},
      {nullptr, nullptr, "f", 12345, nullptr, "Trace in brenholt, line 12345."},
      // Names longer than the columns are not cut.
      {"ERROR", "a_source_file_name_longer.cpp", "someVeryLongFunctionName", 123456, "t",
       "a_source_file_name_longer.cpp (123456), someVeryLongFunctionName: -- ERROR -- t"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The null goes in as the format itself, since that is what selects the trace layouts.
    if (c.text)
      dmessage(c.kind, c.file, c.function, c.line, "%s", c.text);
    else
      dmessage(c.kind, c.file, c.function, c.line, nullptr);
    ASSERT_EQ(log.events().size(), 2u) << c.expected;
    EXPECT_EQ(log.events()[0], c.expected);
    EXPECT_EQ(log.events()[1], "<close>");
  }
}

TEST(Logging, LongTextsAreCutAt2047) {
  std::string big(3000, 'z');
  {
    LogCapture log;
    amessage("%s", big.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::string(2047, 'z'));
  }
  {
    LogCapture log;
    dmessage(nullptr, "a", "f", 1, "%s", big.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    // The limit covers the whole line: the prefix takes 52 characters here, so 1995 of the 3000
    // z's remain.
    EXPECT_EQ(log.lines()[0].size(), 2047u);
    EXPECT_EQ(log.lines()[0].substr(0, 20), std::string(19, ' ') + "a");
  }
}

TEST(Logging, MessageAndFileHooksEndWithClose) {
  LogCapture log;
  EXPECT_TRUE(logMessage("hello"));
  EXPECT_TRUE(logFile("/some/path"));
  const std::vector<std::string> expected = {"hello", "<close>", "<file:/some/path>", "<close>"};
  EXPECT_EQ(log.events(), expected);
}

TEST(Logging, HexDumpLines) {
  unsigned char data[33];
  // The values wrap past 255: i = 14 gives 258, stored as 0x02, so the dump must also print
  // leading zeros.
  for (int i = 0; i < 33; ++i) data[i] = static_cast<unsigned char>(i * 7 + 0xA0);
  std::string first = "00000000:";
  for (int i = 0; i < 32; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    first += hex;
  }
  LogCapture log;
  hexDump(data, 33);
  char last[3];
  std::snprintf(last, sizeof last, "%02x", data[32]);
  const std::vector<std::string> expected = {first, std::string("00000020:") + last, "<close>"};
  EXPECT_EQ(log.events(), expected);
  // Eight offset digits and a colon, then two digits for each of 32 bytes: 9 + 64 = 73.
  EXPECT_EQ(first.size(), 73u);

  // With nothing to dump there is no offset line, but the close still comes.
  for (int size : {0, -5}) {
    LogCapture empty;
    hexDump(data, size);
    EXPECT_EQ(empty.events(), std::vector<std::string>{"<close>"});
  }
}

TEST(Logging, InternalErrorReportNamesSourceAndFunction) {
  LogCapture log;
  INTERNAL_ERROR_N_IN("read", 5);
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0];
  // The 16-character file name fills the 20 columns after four blanks, without a directory. The
  // source line number is left out of both comparisons, so the test can move within the file.
  EXPECT_EQ(line.substr(0, 20), "    logging_test.cpp");
  EXPECT_NE(line.find("),                 read: -- ERROR -- INTERNAL ERROR (5). Please, contact "
                      "Velkor tech support."),
            std::string::npos)
      << line;
}

TEST(Logging, DefaultHooksWriteToStandardError) {
  // Before any program installs hooks, a log call must not go through null.
  loggerUseStderr();
  ASSERT_NE(loggerMsgOutMsg, nullptr);
  ASSERT_NE(loggerMsgOutFile, nullptr);
  ASSERT_NE(loggerMsgClose, nullptr);
  testing::internal::CaptureStderr();
  amessage("early %d", 1);
  hexDump("ab", 2);
  // A hook a program cleared falls back to the default as well.
  loggerMsgOutMsg = nullptr;
  logMessage("after clear");
  // Puts back the hook cleared above, so that later tests do not start with a null one.
  loggerUseStderr();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "early 1\n00000000:6162\nafter clear\n");
}
