// The terminal folders under Wine: loading a data root, saving it back byte
// for byte, the files' rules, writes that never leave a partial file, and
// deleting a terminal's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "errorBox.h"
#include "report_count.h"
#include "vkc/tests/store/store_support.h"
#include "test_time.h"

using namespace store;

namespace {

const wideString kGolden = wide(VK_STORE_GOLDEN_DIR "\\Terminals\\");

// Every file below a folder, as "folder\name" paths relative to it.
std::vector<std::string> tree(const wideString& root, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const std::string& name : listFolder(root)) {
    wideString path = root + wide(name.c_str());
    DWORD attributes = GetFileAttributesW(wptr(path));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      auto below = tree(path + wide("\\"), prefix + name + "\\");
      if (below.empty()) out.push_back(prefix + name + "\\");
      out.insert(out.end(), below.begin(), below.end());
    } else {
      out.push_back(prefix + name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A thread holding a file open as the store's readers do (no write
// sharing) for the given time, or (kUntilGone) until the object goes.
constexpr int kUntilGone = -1;
class Reader {
 public:
  Reader(const wideString& path, int milliseconds) {
    handle = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    if (milliseconds == kUntilGone) return;
    thread = std::thread([this, milliseconds] {
      Sleep(milliseconds);
      CloseHandle(handle);
    });
  }
  ~Reader() {
    if (thread.joinable())
      thread.join();
    else
      CloseHandle(handle);
  }
  HANDLE handle;
  std::thread thread;
};

struct BoxCatcher {
  static std::string& text() {
    static std::string t;
    return t;
  }
  static int& shown() {
    static int n = 0;
    return n;
  }
  BoxCatcher() {
    text().clear();
    shown() = 0;
    saved = g_messageBoxA;
    g_messageBoxA = [](HWND, const char* body, const char* title, UINT) {
      ++shown();
      text() = std::string(title) + "|" + body;
      return IDOK;
    };
  }
  ~BoxCatcher() { g_messageBoxA = saved; }
  messageBoxAFn saved;
};

}  // namespace

TEST(TerminalFolders, GoldenDataRootLoadsAndSavesByteForByte) {
  Terminals root;
  ASSERT_TRUE(copyFolder(kGolden, root.path));
  const auto golden = tree(kGolden);
  ASSERT_EQ(golden, tree(root.path));

  loadTerminals();
  ASSERT_EQ(listedMACs(), (std::vector<std::string>{"00.1A.2B.3C.4D.5E", "00.1A.2B.3C.4D.5F", "BB.BB.BB.BB.BB.BB",
                                                    "CD.CD.CD.CD.CD.CD"}));
  const terminalRecord* t = find("00.1A.2B.3C.4D.5E");
  EXPECT_EQ(t->info.ip, address("10.0.0.5"));
  EXPECT_STREQ(t->info.host, "pc-ward3");
  EXPECT_STREQ(t->info.version, "5.0.10");
  EXPECT_EQ(t->hidden, 1);
  EXPECT_EQ(std::u16string(t->comment, t->comment + SLEN(t->comment)), u"Room #5 кабинет");
  EXPECT_EQ(t->wolPort, 9);
  EXPECT_EQ(t->dhcpOptions.size(), 4u);
  EXPECT_FALSE(t->config.isEmpty());
  const terminalRecord* u = find("00.1A.2B.3C.4D.5F");
  EXPECT_EQ(u->info.host[0], 0);
  EXPECT_EQ(u->wolPort, 0);
  EXPECT_EQ(u->comment[0], 0);
  ASSERT_EQ(u->dhcpOptions.size(), 1u);
  EXPECT_EQ(u->dhcpOptions[0].autoValue, 1);

  // Rewrite everything from the records over a copy without any file.
  for (terminalRecord* r : terminalList) {
    const wideString folder = terminalFolderPathOf(r->info);
    for (const std::string& name : listFolder(folder)) DeleteFileW(wptr(folder + wide(name.c_str())));
  }
  for (terminalRecord* r : terminalList) EXPECT_TRUE(saveTerminal(r)) << r->info.host;
  EXPECT_EQ(tree(root.path), golden) << "no file more, none less, no temporary left";
  for (const std::string& file : golden)
    EXPECT_EQ(readBytes(root.path + wide(file.c_str())), readBytes(kGolden + wide(file.c_str()))) << file;
}

TEST(TerminalFolders, LoadingTakesMACFoldersOnlyAndSortsThem) {
  Terminals root;
  clearLog();
  // Mixed-case names: a file system's byte order ("0B" before "0a") is not
  // the MAC text order, whatever order the enumeration comes in.
  const char* const folders[] = {"0c.00.00.00.00.01", "0B.00.00.00.00.01", "0a.00.00.00.00.01", "0D.00.00.00.00.01",
                                 "ff.00.00.00.00.01", "00.00.00.00.00.ab", "00.00.00.00.00.AC", "00.00.00.00.00.01"};
  for (const char* m : folders) root.makeFolder(m);
  for (const char* other : {"readme", "00-11-22-33-44-55", "0G.11.22.33.44.55", "00.11.22.33.44.55.66"})
    root.makeFolder(other);
  root.put("readme", "ip", "10.0.0.9");
  ASSERT_TRUE(writeBytes(root / "00.11.22.33.44.56", "a file, not a folder"));

  std::vector<std::string> enumerated;
  for (const std::string& name : listFolder(root.path))
    if (std::find(std::begin(folders), std::end(folders), name) != std::end(folders)) enumerated.push_back(name);
  loadTerminals();
  const std::vector<std::string> sorted = {"00.00.00.00.00.01", "00.00.00.00.00.AB", "00.00.00.00.00.AC",
                                           "0A.00.00.00.00.01", "0B.00.00.00.00.01", "0C.00.00.00.00.01",
                                           "0D.00.00.00.00.01", "BB.BB.BB.BB.BB.BB", "CD.CD.CD.CD.CD.CD",
                                           "FF.00.00.00.00.01"};
  EXPECT_EQ(listedMACs(), sorted);
  std::vector<std::string> upper = enumerated;
  for (std::string& name : upper)
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(upper, std::vector<std::string>(sorted.begin(), sorted.begin() + 7))
      << "the enumeration came in MAC order: the test shows nothing";
  EXPECT_EQ(root.get("readme", "ip"), "10.0.0.9");

  // One MAC in two spellings (a case-sensitive file system) is one terminal.
  clearTerminalList();
  // Win32 sees the existing folder in any case: the second is made by Unix.
  // (Wine maps the Windows name to the existing folder: build the Unix one.)
  ASSERT_TRUE(runUnix({"/bin/mkdir", unixPath(root.path) + "/0A.00.00.00.00.01"}));
  ASSERT_TRUE(vktest::waitUntil(
      [&] {
        auto names = listFolder(root.path);
        return std::find(names.begin(), names.end(), "0A.00.00.00.00.01") != names.end();
      },
      20000));
  loadTerminals();
  EXPECT_EQ(listedMACs(), sorted);
  EXPECT_NE(readLog().find("Duplicate terminal folder: 0"), std::string::npos) << readLog();
}

// Many folders, read ahead while the list is built: every record gets its
// own folder's facts, and of two folders with one address the one the
// enumeration gives first keeps it, as a load one folder after another would.
TEST(TerminalFolders, ManyFoldersKeepTheirOwnFactsAndTheEnumerationOrder) {
  Terminals root;
  clearLog();
  constexpr int kFolders = 60, kPairs = 30;
  auto mac = [](int i) {
    char text[18];
    std::snprintf(text, sizeof text, "00.1A.00.00.%02X.%02X", i / 7, (i * 37) % 256);
    return std::string(text);
  };
  for (int i = 0; i < kFolders; ++i) {
    const std::string m = mac(i);
    root.put(m.c_str(), "ip", "10.1.0." + std::to_string(1 + i % kPairs));
    root.put(m.c_str(), "host", "pc-" + std::to_string(i));
    if (i % 7 == 0) root.put(m.c_str(), "hidden", "1");
  }
  const std::vector<std::string> enumerated = listFolder(root.path);
  loadTerminals();

  int loaded = 0;
  for (int i = 0; i < kFolders; ++i) {
    const terminalRecord* r = find(mac(i).c_str());
    ASSERT_TRUE(r) << mac(i);
    ++loaded;
    EXPECT_EQ(std::string(r->info.host), "pc-" + std::to_string(i)) << mac(i);
    EXPECT_EQ(r->hidden, i % 7 == 0 ? 1 : 0) << mac(i);
    // The twin shares the address; the one enumerated first keeps it.
    const int twin = (i + kPairs) % kFolders;
    const auto at = [&](int k) { return std::find(enumerated.begin(), enumerated.end(), mac(k)) - enumerated.begin(); };
    const bool keeps = at(i) < at(twin);
    EXPECT_EQ(r->info.ip, keeps ? address(("10.1.0." + std::to_string(1 + i % kPairs)).c_str()) : 0u) << mac(i);
  }
  EXPECT_EQ(loaded, kFolders);
}

TEST(TerminalFolders, LoadingRules) {
  Terminals root;
  clearLog();
  root.put("00.00.00.00.00.01", "ip", "10.0.0.5");
  root.put("00.00.00.00.00.02", "ip", "10.0.0.5");
  root.put("CD.CD.CD.CD.CD.CD", "version", "4.9.1");
  root.put("00.00.00.00.00.03", "comment", u16(std::u16string(70, u'к')));
  root.put("00.00.00.00.00.03", "WOLport", u16(u"40000"));
  root.put("00.00.00.00.00.04", "WOLport", u16(u"port"));
  root.put("00.00.00.00.00.04", "host", "  # a comment line\nhost-4 \r\n");
  loadTerminals();

  const terminalRecord* first = find("00.00.00.00.00.01");
  const terminalRecord* second = find("00.00.00.00.00.02");
  ASSERT_TRUE(first && second);
  EXPECT_EQ((first->info.ip == 0) + (second->info.ip == 0), 1) << "one of the two keeps the address";
  EXPECT_EQ(first->info.ip | second->info.ip, address("10.0.0.5"));
  EXPECT_NE(readLog().find("Non-unique IP: 10.0.0.5.\r\n"), std::string::npos) << readLog();
  EXPECT_EQ(root.get("00.00.00.00.00.01", "ip"), "10.0.0.5") << "the files stay";
  EXPECT_EQ(root.get("00.00.00.00.00.02", "ip"), "10.0.0.5");

  EXPECT_STREQ(find("CD.CD.CD.CD.CD.CD")->info.version, "5.0.7");
  EXPECT_STREQ(find("BB.BB.BB.BB.BB.BB")->info.version, "5.0.7");
  const terminalRecord* third = find("00.00.00.00.00.03");
  EXPECT_EQ(std::u16string(third->comment, third->comment + SLEN(third->comment)), std::u16string(63, u'к'));
  EXPECT_EQ(third->wolPort, 40000);
  EXPECT_EQ(find("00.00.00.00.00.04")->wolPort, 0);
  EXPECT_STREQ(find("00.00.00.00.00.04")->info.host, "host-4");
}

namespace {

// Everything a record took from its folder, as text: the facts, the option
// values and the configuration as a save writes it.
std::string describe(const terminalRecord& r) {
  std::ostringstream out;
  out << "ip " << r.info.ip << " host \"" << r.info.host << "\" version \"" << r.info.version << "\" spec "
      << (r.spec != nullptr) << " hidden " << int(r.hidden) << " port " << r.wolPort << " comment";
  for (int i = 0; i < 64 && r.comment[i]; ++i) out << ' ' << r.comment[i];
  for (const dhcpOptionValue& o : r.dhcpOptions) {
    out << "\noption " << o.code << " type " << o.type << " auto " << int(o.autoValue) << ":";
    for (uint32_t i = 0; i < o.length; ++i) out << ' ' << int(o.value[i]);
  }
  TempFolder scratch;
  GUIConfigFile config = r.config;
  const wideString saved = scratch / "config.vkc";
  out << "\nconfig empty " << config.isEmpty() << " saved " << config.save(saved.c_str()) << ": "
      << readBytes(saved);
  return out.str();
}

// Every file below the Terminals folder with its bytes, the pseudo
// terminals' folders (which the start-up load makes) left out.
std::map<std::string, std::string> filesOf(const Terminals& root) {
  std::map<std::string, std::string> out;
  for (const std::string& name : listFolder(root.path)) {
    if (name == "CD.CD.CD.CD.CD.CD" || name == "BB.BB.BB.BB.BB.BB") continue;
    for (const std::string& file : listFolder(root.folder(name.c_str())))
      out[name + "\\" + file] = root.get(name.c_str(), file.c_str());
  }
  return out;
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

// Folders with odd, empty, badly named or missing files: the start-up load,
// which lists each folder once, reads them on several threads and loads the
// configuration straight into the new record, gives every terminal the
// record that reading its folder alone, file by file, gives, and leaves the
// same files and log lines behind.
TEST(TerminalFolders, OddFoldersLoadAsOneFolderAtATime) {
  const char* const kNames[] = {"00.00.00.00.00.20", "00.00.00.00.00.21", "00.00.00.00.00.22",
                                "00.00.00.00.00.23", "00.00.00.00.00.24", "00.00.00.00.00.25"};
  auto build = [&](const Terminals& root) {
    root.makeFolder(kNames[0]);  // nothing in it
    root.put(kNames[1], "ip", "10.0.2.21");
    root.put(kNames[1], "config.vkc", u16(u"sound_level=5\r\nq=1\r\n"));  // a line the reader refuses
    root.put(kNames[2], "ip", "");
    root.put(kNames[2], "host", "  # a comment alone\r\n");
    root.put(kNames[2], "version", "");
    root.put(kNames[2], "config.vkc", "");
    root.put(kNames[2], "comment", "");
    root.put(kNames[2], "WOLport", u16(u"70000"));
    root.put(kNames[3], "IP", "10.0.2.23");
    root.put(kNames[3], "Host", "pc-23");
    root.put(kNames[3], "VERSION", "5.0.10");
    root.put(kNames[3], "Config.vkc", u16(u"template nowhere\r\nconnection gone\r\nsound_level=7\r\n"));
    root.put(kNames[3], "Comment", u16(u"Ряд 3\r\nsecond line"));
    root.put(kNames[3], "Hidden", "1");
    root.put(kNames[4], "host", "old-24");
    root.put(kNames[4], "003.ip", "not an address");
    root.put(kNames[4], "012.str", "named-24");
    root.put(kNames[4], "066.str", "");
    root.put(kNames[4], "12.str", "a name too short");
    root.put(kNames[4], "999.str", "a code too large");
    root.put(kNames[5], "ip", "10.0.2.25\r\n10.0.2.99");
    root.put(kNames[5], "version", "5.0.7 and more text than fits");
    root.put(kNames[5], "config.vkc", "sound_level=9\r\n");  // 8-bit
  };

  std::map<std::string, std::string> alone, atStartUp, filesAlone, filesAtStartUp;
  std::string logAlone, logAtStartUp;
  {
    Terminals root;
    clearLog();
    build(root);
    for (const char* name : kNames) {
      const wideString folder = wide(name);
      terminalRecord* r = nullptr;
      ASSERT_TRUE(readTerminalFolder(folder.c_str(), &r)) << name;
      ASSERT_TRUE(r) << name;
      readTerminalComment(r);
      readTerminalWOLPort(r);
      loadTerminalConfig(folder.c_str(), &r);
      alone[name] = describe(*r);
      delete r;
    }
    filesAlone = filesOf(root);
    logAlone = readLog();
  }
  {
    Terminals root;
    clearLog();
    build(root);
    loadTerminals();
    for (const char* name : kNames) {
      const terminalRecord* r = find(name);
      ASSERT_TRUE(r) << name;
      atStartUp[name] = describe(*r);
    }
    filesAtStartUp = filesOf(root);
    logAtStartUp = readLog();
  }
  for (const char* name : kNames) EXPECT_EQ(atStartUp[name], alone[name]) << name;
  EXPECT_EQ(filesAtStartUp, filesAlone);
  EXPECT_EQ(sortedLines(logAtStartUp), sortedLines(logAlone));

  // What the cases are there for.
  EXPECT_NE(alone[kNames[1]].find("config empty 1"), std::string::npos) << alone[kNames[1]];
  EXPECT_EQ(filesAlone.count(std::string(kNames[1]) + "\\config.vkc"), 0u) << "the refused file is moved aside";
  EXPECT_EQ(filesAlone.count(std::string(kNames[1]) + "\\config.vkc.broken"), 1u);
  EXPECT_NE(logAlone.find("Failed to load line: q=1"), std::string::npos) << logAlone;
  EXPECT_NE(logAlone.find("Template not found: nowhere"), std::string::npos) << logAlone;
  EXPECT_NE(alone[kNames[3]].find("host \"pc-23\" version \"5.0.10\""), std::string::npos) << alone[kNames[3]];
  EXPECT_NE(alone[kNames[3]].find("hidden 1"), std::string::npos) << alone[kNames[3]];
  EXPECT_EQ(filesAlone[std::string(kNames[4]) + "\\host"], "named-24") << "option 12 names the host";
  EXPECT_EQ(alone[kNames[5]].rfind("ip " + std::to_string(address("10.0.2.25")) + " ", 0), 0u)
      << "the first line only: " << alone[kNames[5]];
}

TEST(TerminalFolders, SaveWritesAndDeletesTheSmallFiles) {
  Terminals root;
  const char* const T = "00.00.00.00.00.0A";
  terminalRecord record(0, mac(T).data(), "");
  const std::string absent = "<missing>";
  const struct {
    const char* what;
    unsigned ip;
    const char* host;
    unsigned char hidden;
    std::u16string comment;
    unsigned short port;
    std::string ipFile, hostFile, hiddenFile, commentFile, portFile;
  } steps[] = {
      {"everything set", address("10.0.0.8"), "t-10", 1, u"Склад", 9, "10.0.0.8", "t-10", "1", u16(u"Склад"),
       u16(u"9")},
      {"port 7 saves like 0", address("10.0.0.8"), "t-10", 1, u"Склад", 7, "10.0.0.8", "t-10", "1",
       u16(u"Склад"), absent},
      {"port again", address("10.0.0.8"), "t-10", 0, u"", 65535, "10.0.0.8", "t-10", absent, absent,
       u16(u"65535")},
      {"address 0 keeps the ip file", 0, "t-10", 0, u"", 0, "10.0.0.8", "t-10", absent, absent, absent},
      {"an empty host keeps the host file", 0, "", 0, u"x", 0, "10.0.0.8", "t-10", absent, u16(u"x"), absent},
  };
  for (const auto& s : steps) {
    record.info.ip = s.ip;
    SCOPY(record.info.host, s.host);
    record.hidden = s.hidden;
    SCOPY(record.comment, reinterpret_cast<const unsigned short*>(s.comment.c_str()));
    record.wolPort = s.port;
    ASSERT_TRUE(saveTerminal(&record)) << s.what;
    EXPECT_EQ(root.get(T, "ip"), s.ipFile) << s.what;
    EXPECT_EQ(root.get(T, "host"), s.hostFile) << s.what;
    EXPECT_EQ(root.get(T, "hidden"), s.hiddenFile) << s.what;
    EXPECT_EQ(root.get(T, "comment"), s.commentFile) << s.what;
    EXPECT_EQ(root.get(T, "WOLport"), s.portFile) << s.what;
  }
  terminalInfo read(0x01010101, mac(T).data(), "stale", "9.9.9");
  EXPECT_TRUE(readTerminalInfoFiles(read));
  EXPECT_EQ(read.ip, address("10.0.0.8"));
  EXPECT_STREQ(read.host, "t-10");
  EXPECT_STREQ(read.version, "9.9.9") << "no version file: the field stays";

  // The version file follows the version given.
  SCOPY(record.info.version, "5.0.7");
  ASSERT_TRUE(writeTerminalVersionFile(record.info));
  EXPECT_EQ(root.get(T, "version"), "5.0.7");
  EXPECT_TRUE(record.setVersion(nullptr));
  EXPECT_EQ(root.get(T, "version"), absent);
  EXPECT_EQ(record.info.version[0], 0);

  ReportCount reports;
  terminalRecord noMAC(0, nullptr, "x");
  EXPECT_FALSE(saveTerminal(&noMAC));
  EXPECT_FALSE(saveTerminal(nullptr));
  EXPECT_EQ(terminalFolderPath(mac("44:44:44:44:44:44").data()), wideString());
  terminalInfo noFolder(0, mac("00:00:00:00:00:99").data(), nullptr, nullptr);
  EXPECT_FALSE(readTerminalInfoFiles(noFolder));
  EXPECT_GE(reports.count(), 4);
}

// A write that cannot replace its file leaves the old one whole and no
// temporary behind; the shared files wait for a reader that lets go soon.
TEST(TerminalFolders, WritesReplaceFilesWholeOrNotAtAll) {
  Terminals root;
  const char* const T = "00.00.00.00.00.0B";
  terminalRecord record(address("10.0.0.11"), mac(T).data(), "new-host");
  SCOPY(record.info.version, "5.0.10");
  SCOPY(record.comment, reinterpret_cast<const unsigned short*>(u"new"));
  record.wolPort = 99;
  ReportCount reports;
  const struct {
    const char* file;
    std::string oldBytes, newBytes;
    bool (*write)(terminalRecord&);
    bool retried;  // waits for a reader that lets go within 300 ms
  } cases[] = {
      {"ip", "10.0.0.1", "10.0.0.11", [](terminalRecord& r) { return writeTerminalIPFile(r.info); }, true},
      {"host", "old-host", "new-host", [](terminalRecord& r) { return writeTerminalHostFile(r.info); }, true},
      {"version", "5.0.7", "5.0.10", [](terminalRecord& r) { return writeTerminalVersionFile(r.info); }, true},
      {"comment", u16(u"old"), u16(u"new"), [](terminalRecord& r) { return writeTerminalComment(&r); }, false},
      {"WOLport", u16(u"9"), u16(u"99"), [](terminalRecord& r) { return writeTerminalWOLPort(&r); }, false},
  };
  for (const auto& c : cases) {
    root.put(T, c.file, c.oldBytes);
    {
      // Holds the file past every retry of the write.
      Reader reader(root.folder(T) + wide(c.file), kUntilGone);
      EXPECT_FALSE(c.write(record)) << c.file;
      EXPECT_EQ(root.get(T, c.file), c.oldBytes) << c.file;
    }
    EXPECT_EQ(listFolder(root.folder(T)).size(), 1u) << c.file << ": no temporary left";
    if (c.retried) {
      // Lets go well inside the writer's 300 ms of retries, even on a busy machine.
      Reader reader(root.folder(T) + wide(c.file), 40);
      EXPECT_TRUE(c.write(record)) << c.file;
    } else {
      EXPECT_TRUE(c.write(record)) << c.file;
    }
    EXPECT_EQ(root.get(T, c.file), c.newBytes) << c.file;
    DeleteFileW(wptr(root.folder(T) + wide(c.file)));
  }
}

TEST(TerminalFolders, DeleteRemovesTheWholeFolder) {
  Terminals root;
  BoxCatcher box;
  const char* const T = "00.00.00.00.00.0C";
  root.put(T, "ip", "10.0.0.12");
  root.put(T, "config.vkc", u16(u"connection a\r\n"));
  root.makeFolder((std::string(T) + "\\sub").c_str());
  root.put((std::string(T) + "\\sub").c_str(), "f", "x");
  terminalRecord record(0, mac(T).data(), "");
  g_currentTerminal = &record;
  EXPECT_TRUE(deleteTerminalFolder());
  // the folder of aside names stays, empty
  EXPECT_EQ(tree(root.path), std::vector<std::string>{std::string(kDeletedFolder) + "\\"}) << "nothing left aside";
  EXPECT_TRUE(deleteTerminalFolder()) << "a missing folder is gone already";
  // a file where that folder would be: the terminal's folder goes aside
  // beside the others, and is deleted all the same
  ASSERT_TRUE(RemoveDirectoryW(wptr(root.path + wide(kDeletedFolder))));
  ASSERT_TRUE(writeBytes(root / kDeletedFolder, "not a folder"));
  root.put(T, "ip", "10.0.0.12");
  EXPECT_TRUE(deleteTerminalFolder());
  EXPECT_EQ(listFolder(root.path), std::vector<std::string>{kDeletedFolder});
  EXPECT_EQ(readBytes(root / kDeletedFolder), "not a folder");
  EXPECT_EQ(box.shown(), 0);
  g_currentTerminal = nullptr;
}

// A folder holding a link to another folder: the link's target keeps its
// files, and the terminal's folder leaves the store whole before anything
// is deleted, so a partial delete never shows as a half terminal.
TEST(TerminalFolders, DeleteNeverEntersALinkAndNeverLeavesAHalfTerminal) {
  Terminals root;
  TempFolder outside;
  ASSERT_TRUE(writeBytes(outside / "precious", "keep me"));
  BoxCatcher box;
  const char* const T = "00.00.00.00.00.0D";
  root.put(T, "config.vkc", u16(u"connection a\r\n"));
  ASSERT_TRUE(makeLink(outside.path.substr(0, outside.path.size() - 1), root.folder(T) + wide("link")));
  terminalRecord record(0, mac(T).data(), "");
  g_currentTerminal = &record;

  bool deleted = deleteTerminalFolder();
  EXPECT_EQ(readBytes(outside / "precious"), "keep me");
  EXPECT_FALSE(exists(root / T)) << "the terminal is gone from the store either way";
  if (!deleted) {
    EXPECT_EQ(box.shown(), 1);
    EXPECT_EQ(box.text().rfind("\xCE\xF8\xE8\xE1\xEA\xE0|\xCE\xF8\xE8\xE1\xEA\xE0 \xF3\xE4\xE0\xEB\xE5\xED\xE8\xFF "
                               "\xEA\xE0\xF2\xE0\xEB\xEE\xE3\xE0 \"",
                               0),
              0u)
        << box.text();
    EXPECT_EQ(listFolder(root.path), std::vector<std::string>{kDeletedFolder});
    const std::vector<std::string> left = listFolder(root.path + wide(kDeletedFolder) + wide("\\"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(std::string(T) + ".deleted-", 0), 0u) << left[0];
    terminalsDirEnum folders(root.path, wide("??.??.??.??.??.??"));
    EXPECT_FALSE(folders.seek()) << "the aside folder is never loaded";
  }
  g_currentTerminal = nullptr;
}

// A file held open in the folder: Windows refuses to rename the folder, so
// nothing is deleted; Wine renames it, and the held file stays aside.
// Either way the box says why and no half terminal is left in the store.
TEST(TerminalFolders, DeleteThatCannotFinishLeavesNoHalfTerminal) {
  Terminals root;
  BoxCatcher box;
  const char* const T = "00.00.00.00.00.0E";
  root.put(T, "ip", "10.0.0.14");
  root.put(T, "config.vkc", u16(u"connection a\r\n"));
  HANDLE held = CreateFileW(wptr(root.folder(T) + wide("config.vkc")), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  terminalRecord record(0, mac(T).data(), "");
  g_currentTerminal = &record;
  EXPECT_FALSE(deleteTerminalFolder());
  CloseHandle(held);
  EXPECT_EQ(box.shown(), 1);
  if (exists(root / T)) {
    EXPECT_EQ(root.get(T, "ip"), "10.0.0.14");
    EXPECT_EQ(root.get(T, "config.vkc"), u16(u"connection a\r\n"));
  } else {
    EXPECT_EQ(listFolder(root.path), std::vector<std::string>{kDeletedFolder});
    const wideString aside = root.path + wide(kDeletedFolder) + wide("\\");
    const std::vector<std::string> left = listFolder(aside);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(std::string(T) + ".deleted-", 0), 0u) << left[0];
    EXPECT_EQ(readBytes(aside + wide(left[0].c_str()) + wide("\\config.vkc")), u16(u"connection a\r\n"));
  }
  g_currentTerminal = nullptr;
}

TEST(TerminalFolders, HostNameOptionAndMACText) {
  Terminals root;
  const char* const T = "00.00.00.00.00.0F";
  terminalRecord record(0, mac(T).data(), "old");
  bool changed = false;
  const std::string name = "from-dhcp-option-twelve-longer-than-31";
  ASSERT_TRUE(setDHCPOption(record.dhcpOptions, 12, 3, name.c_str(), static_cast<int>(name.size() + 1), false, changed));
  ASSERT_TRUE(saveTerminalDHCPOptions(&record));
  EXPECT_EQ(std::string(record.info.host), name.substr(0, 31));
  EXPECT_EQ(root.get(T, "host"), name.substr(0, 31));
  record.dhcpOptions.clear();
  record.info.host[0] = 0;
  ASSERT_TRUE(loadTerminalDHCPOptions(&record));
  EXPECT_EQ(std::string(record.info.host), name.substr(0, 31));

  EXPECT_TRUE(terminalHasMAC(&record, "00:00:00:00:00:0f"));
  EXPECT_FALSE(terminalHasMAC(&record, "00:00:00:00:00:0E"));
  ReportCount reports;
  EXPECT_FALSE(terminalHasMAC(&record, "00.00.00.00.00.0F"));
  EXPECT_FALSE(terminalHasMAC(&record, nullptr));
  EXPECT_EQ(reports.count(), 2);
}
