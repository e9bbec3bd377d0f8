// Packages and the boot medium: unpacking in a forked child chrooted into a
// tmpfs root of its own, /bootmedia a real mount in that root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bootWay.h"
#include "console.h"
#include "diskDevice.h"
#include "download.h"
#include "errorCFHandler_linux.h"
#include "log_capture.h"
#include "packer.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "z.h"

namespace {

// Inside the sandbox: a root of its own with /tmp, /proc and an empty
// /bootmedia, and the process chrooted into it.
void enterRoot() { enterTerminalRoot({"tmp", "bootmedia", "outside"}); }

// Feeds a package to the unpacker in blocks of the given size.
bool feed(std::string package, size_t block) {
  for (size_t at = 0; at < package.size(); at += block) {
    const size_t n = std::min(block, package.size() - at);
    if (!z_add(package.data() + at, static_cast<int>(n), at + n == package.size())) return false;
  }
  return true;
}

std::string linkTarget(const char* path) {
  char t[512];
  const ssize_t n = readlink(path, t, sizeof t);
  return n < 0 ? "" : std::string(t, n);
}

bool exists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// A tree with what a package holds: directories, files big and empty,
// links, many small entries whose headers fall across inflate passes.
std::vector<packEntry> sampleEntries() {
  std::vector<packEntry> e = {{"usr", 3, ""},        {"usr/bin", 3, ""},
                              {"usr/bin/tool", 1, bytesOf(100000, 1)},
                              {"usr/empty", 1, ""},  {"usr/tool", 2, "bin/tool"},
                              {"tmp", 3, ""},  // exists already: accepted
                              {"usr/" + std::string(250, 'n'), 1, "long name"}};
  // Then one that fills an inflate pass, and many small ones.
  e.push_back({"usr/pad", 1, bytesOf(16384, 2)});
  for (int i = 0; i < 300; ++i) e.push_back({"usr/s" + std::to_string(i) + std::string(i % 40, 'x'), 1, bytesOf(i * 7, i)});
  return e;
}

void checkSample() {
  for (const auto& e : sampleEntries()) {
    const std::string path = "/" + e.name;
    if (e.type == 1) {
      EXPECT_EQ(readTextFile(path), e.data) << path;
      struct stat info;
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0755u) << path;
    } else if (e.type == 2) {
      EXPECT_EQ(linkTarget(path.c_str()), e.data) << path;
    } else {
      struct stat info;
      EXPECT_TRUE(stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << path;
    }
  }
}

}  // namespace

TEST(Packages, UnpackWhateverTheBlocks) {
  // One block, TFTP-sized, medium-sized and tiny blocks: the key position
  // runs on across them and entry headers are carried between passes.
  for (size_t block : {size_t(1) << 24, size_t(1200), size_t(512), size_t(97)}) {
    EXPECT_SANDBOXED([block] {
      enterRoot();
      LogCapture log;
      ASSERT_TRUE(feed(pack(sampleEntries()), block)) << block;
      checkSample();
      EXPECT_EQ(log.errors(), 0) << block;
    });
  }
}

TEST(Packages, FirstBlockAndDamagedForms) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    const std::vector<packEntry> one = {{"one", 1, "1"}};
    packOptions tight;
    tight.filler = 0;  // the marker at offset 20
    std::string p = pack(one, tight);
    {
      LogCapture log;
      EXPECT_FALSE(z_add(p.data(), 21, false)) << "a first block of 21 bytes";
      EXPECT_GE(log.errors(), 1);
    }
    // 22 bytes: the header, the marker and the body's first byte.
    ASSERT_TRUE(z_add(p.data(), 22, false));
    ASSERT_TRUE(z_add(p.data() + 22, static_cast<int>(p.size() - 22), true));
    EXPECT_EQ(readTextFile("/one"), "1");

    struct Case {
      const char* what;
      std::string package;
    } cases[] = {
        {"no marker in the first block", std::string(20, 'k') + std::string(500, char(0x31 + 0x42 + 1))},
        {"cut short", pack(sampleEntries()).substr(0, 30000)},
        {"garbage body", pack(one).substr(0, 26) + bytesOf(3000, 9)},
        {"stream ends inside a file", packRaw(packStream({{"half", 1, "0123456789"}}).substr(0, 12))},
        {"stream ends inside a header", packRaw(packStream({{"a", 1, "x"}}) + "nam")},
        {"unknown entry type", packRaw(std::string("x\0\x07", 3))},
        {"empty name", packRaw(std::string("\0\x01\0\0\0\0", 6))},
    };
    for (const auto& c : cases) {
      LogCapture log;
      EXPECT_FALSE(feed(c.package, 1200)) << c.what;
      EXPECT_GE(log.errors(), 1) << c.what;
    }
    // A failed stream was dropped: the next package starts afresh.
    ASSERT_TRUE(feed(pack(one), 512));
  });
}

TEST(Packages, EntriesNeverLandOutsideTheirPlace) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    struct Case {
      const char* what;
      std::vector<packEntry> entries;
      const char* mustNotExist;
    } cases[] = {
        {"a '..' component", {{"usr", 3, ""}, {"usr/../escaped", 1, "x"}}, "/escaped"},
        {"a leading '..'", {{"../escaped2", 1, "x"}}, "/escaped2"},
        {"a file entry through a link entry", {{"victim", 2, "/outside/target"}, {"victim", 1, "x"}},
         "/outside/target"},
    };
    for (const auto& c : cases) {
      LogCapture log;
      EXPECT_FALSE(feed(pack(c.entries), 1200)) << c.what;
      EXPECT_FALSE(exists(c.mustNotExist)) << c.what;
    }
    // A link entry over an existing path leaves the path as it was.
    ASSERT_TRUE(writeTextFile("/kept", "old"));
    ASSERT_TRUE(feed(pack({{"kept", 2, "elsewhere"}}), 1200));
    EXPECT_EQ(readTextFile("/kept"), "old");
  });
}

// ---- the boot medium -----------------------------------------------------------------------

TEST(BootMedia, RemountAndRecovery) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    ASSERT_EQ(mount("/dev/sr0", "/bootmedia", "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(mkdir("/bootmedia/configs", 0755), 0);
    ASSERT_TRUE(writeTextFile(INITRD_CONFIG_PATH, "bad line \\ here\n"));
    ASSERT_EQ(mount(nullptr, "/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    procMountsEntry entry("/bootmedia", true);
    ASSERT_TRUE(entry.found);
    EXPECT_STREQ(entry.device, "/dev/sr0");
    EXPECT_STREQ(entry.type, "tmpfs");
    EXPECT_TRUE(entry.readOnly);

    ASSERT_TRUE(reMountBootMedia(false));
    EXPECT_TRUE(writeTextFile("/bootmedia/written", "x"));
    ASSERT_TRUE(reMountBootMedia(true));
    EXPECT_FALSE(writeTextFile("/bootmedia/refused", "x"));
    EXPECT_FALSE(procMountsEntry("/bootmedia", true).found && !procMountsEntry("/bootmedia", true).readOnly);

    // The configuration model's recovery of a bad initrd.vkc goes through it.
    EXPECT_EQ(g_reMountBootMedia, &reMountBootMedia);
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "\x1b", 1), 1);
    dup2(keys[0], 0);
    EXPECT_FALSE(_initrdError());
    EXPECT_FALSE(exists(INITRD_CONFIG_PATH));
    EXPECT_TRUE(procMountsEntry("/bootmedia", true).readOnly);

    // Asking for the state in force stops the boot.
    int text[2];
    ASSERT_EQ(pipe(text), 0);
    const pid_t child = fork();
    if (child == 0) {
      static int out;
      out = text[1];
      g_fatalTextHook = [](const char* t) {
        (void)!write(out, t, strlen(t));
        _exit(3);
      };
      reMountBootMedia(true);
      _exit(0);
    }
    close(text[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    char got[512] = {};
    (void)!read(text[0], got, sizeof got - 1);
    EXPECT_NE(std::string(got).find("Function: reMountBootMedia"), std::string::npos) << got;
  });
}

TEST(BootMedia, MountsLookupTakesWholeFieldsOnly) {
  EXPECT_SANDBOXED([] {
    const std::string longPoint = "/tmp/" + std::string(70, 'm');
    const std::string prefix = longPoint.substr(0, 63);
    ASSERT_EQ(mkdir(longPoint.c_str(), 0755), 0);
    ASSERT_EQ(mount("/dev/sdz9", longPoint.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    ASSERT_EQ(mkdir("/tmp/media", 0755), 0);
    ASSERT_EQ(mount("/dev/sdb1", "/tmp/media", "tmpfs", 0, nullptr), 0);
    struct Case {
      std::string key;
      bool byMountPoint;
      bool found;
      const char* device;
      bool readOnly;
    } cases[] = {
        {"/tmp/media", true, true, "/dev/sdb1", false},
        {"/dev/sdb1", false, true, "/dev/sdb1", false},
        {"/tmp/medi", true, false, "", true},
        {longPoint, true, false, "", true},   // too long to hold: passed over
        {prefix, true, false, "", true},      // never matched cut
        {"/dev/sdz9", false, false, "", true},
    };
    for (const auto& c : cases) {
      procMountsEntry e(c.key.c_str(), c.byMountPoint);
      EXPECT_EQ(e.found, c.found) << c.key;
      EXPECT_STREQ(e.device, c.device) << c.key;
      EXPECT_EQ(e.readOnly, c.readOnly) << c.key;
    }
  });
}

// ---- packages from the medium ---------------------------------------------------------------

TEST(BootMedia, LocalFilesAndPackages) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    ASSERT_EQ(mount("/dev/sdb1", "/bootmedia", "tmpfs", 0, "size=16m"), 0);
    ASSERT_EQ(mkdir("/bootmedia/packages", 0755), 0);
    g_boot_rw.markAsUSB();

    // getLocal: a copy, an empty package, a missing file.
    const std::string package = pack(sampleEntries());
    ASSERT_TRUE(writeTextFile("/bootmedia/packages/base", package));
    ASSERT_TRUE(writeTextFile("/bootmedia/packages/empty", ""));
    EXPECT_TRUE(getLocal("/tmp/copy", "packages/base"));
    EXPECT_EQ(readTextFile("/tmp/copy"), package);
    EXPECT_TRUE(getLocal(nullptr, "/packages/empty"));
    EXPECT_FALSE(getLocal(nullptr, "packages/none"));

    // downloadPackage: fetched once per boot; a failure leaves no marker, so
    // the next call fetches again.
    {
      LogCapture log;
      EXPECT_FALSE(downloadPackage(nullptr, "xnet"));
      EXPECT_FALSE(exists(PACKAGE_MARKERS_DIR "/xnet"));
    }
    ASSERT_TRUE(writeTextFile("/bootmedia/packages/xnet", pack({{"xnet.ko", 1, "module"}})));
    EXPECT_TRUE(downloadPackage(nullptr, "xnet"));
    EXPECT_EQ(readTextFile("/xnet.ko"), "module");
    EXPECT_TRUE(exists(PACKAGE_MARKERS_DIR "/xnet"));
    unlink("/xnet.ko");
    EXPECT_TRUE(downloadPackage(nullptr, "xnet"));
    EXPECT_FALSE(exists("/xnet.ko")) << "the second call only finds the marker";

    // A package that does not unpack whole is not done either.
    ASSERT_TRUE(writeTextFile("/bootmedia/packages/cut", package.substr(0, package.size() / 2)));
    {
      LogCapture log;
      EXPECT_FALSE(downloadPackage(nullptr, "cut"));
    }
    EXPECT_FALSE(exists(PACKAGE_MARKERS_DIR "/cut"));

    // Unpacking from the medium in its 512-byte blocks.
    EXPECT_TRUE(downloadPackage(nullptr, "base"));
    checkSample();
    // With a local path the file is stored as it is, no marker involved.
    EXPECT_TRUE(downloadPackage("/tmp/base.copy", "base"));
    EXPECT_EQ(readTextFile("/tmp/base.copy"), package);
  });
}

TEST(Packages, AStreamCutInsideAFileLeavesNoPartOfIt) {
  // Cut at the end, broken by garbage, or abandoned when the transfer
  // failed: what stands in the tree is whole or absent.
  for (const char* how : {"ends", "garbage", "abandoned"}) {
    EXPECT_SANDBOXED([how] {
      enterRoot();
      const std::vector<packEntry> entries = {{"usr", 3, ""}, {"usr/whole", 1, "ok"}, {"usr/a.bin", 1, bytesOf(200000, 5)}};
      std::string stream = packStream(entries);
      stream.resize(stream.size() * 6 / 10);  // well inside usr/a.bin
      const std::string kind = how;
      LogCapture log;
      if (kind == "ends") {
        EXPECT_FALSE(feed(packRaw(stream), 1200));
      } else if (kind == "garbage") {
        EXPECT_FALSE(feed(packRaw(stream) + bytesOf(3000, 9), 1200));
      } else {
        const std::string package = packRaw(stream);
        ASSERT_TRUE(z_add(const_cast<char*>(package.data()), static_cast<int>(package.size()), false));
        ASSERT_TRUE(exists("/usr/a.bin")) << "the fixture cuts inside the file";
        z_abort();
      }
      EXPECT_EQ(readTextFile("/usr/whole"), "ok") << how;
      EXPECT_FALSE(exists("/usr/a.bin")) << how;
      EXPECT_EQ(log.count("Partial /usr/a.bin removed"), 1) << how;
    });
  }
}
