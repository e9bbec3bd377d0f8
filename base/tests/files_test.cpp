// Directory enumerators, the three-level walker, whole files, copies and the
// recursive removal, on real trees.  Everything that writes runs in a private
// mount namespace with its own /tmp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "log_capture.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void makeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
void makeFile(const std::string& path, const std::string& content = "x") {
  ASSERT_TRUE(writeTextFile(path, content)) << path;
}
void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// Names that a seek loop reports, in order.
std::vector<std::string> names(dirEnum& e) {
  std::vector<std::string> out;
  while (e.seek()) out.push_back(e.name());
  return out;
}

// Entries of every kind the enumerators must tell apart, made in dir; the
// outside directory holds what the links point to.
struct EntryCase {
  const char* name;
  bool isDir, isFile, isLink;
};
const EntryCase kEntries[] = {
    {"file", false, true, false},       {"dir", true, false, false},
    {"linkToDir", true, false, true},   {"linkToFile", false, true, true},
    {"dangling", false, false, true},   {"fifo", false, false, false},
    {".", false, false, false},         {"..", false, false, false},
};

void makeEntries(const std::string& dir, const std::string& outside) {
  makeFile(dir + "/file");
  makeDir(dir + "/dir");
  makeLink(outside, dir + "/linkToDir");
  makeLink(outside + "/keep", dir + "/linkToFile");
  makeLink(outside + "/missing", dir + "/dangling");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
}

void checkEntries(const std::string& dir) {
  dirEnum e(dir.c_str());
  std::set<std::string> seen;
  while (e.seek()) {
    seen.insert(e.name());
    for (const auto& c : kEntries)
      if (std::string(c.name) == e.name()) {
        EXPECT_EQ(e.isDir(), c.isDir) << c.name;
        EXPECT_EQ(e.isFile(), c.isFile) << c.name;
        EXPECT_EQ(e.isLink(), c.isLink) << c.name;
      }
  }
  EXPECT_EQ(seen.size(), std::size(kEntries));

  directoriesEnum dirs(dir.c_str());
  auto d = names(dirs);
  EXPECT_EQ(std::set<std::string>(d.begin(), d.end()), (std::set<std::string>{"dir", "linkToDir"}));
  filesEnum files(dir.c_str());
  auto f = names(files);
  EXPECT_EQ(std::set<std::string>(f.begin(), f.end()), (std::set<std::string>{"file", "linkToFile"}));
}

// A tree for the removal: files, a nested directory, links to a directory
// and a file outside it and a dangling link.
void makeRemovalTree(const std::string& tree, const std::string& outside) {
  makeDir(tree);
  makeFile(tree + "/a");
  makeDir(tree + "/sub");
  makeFile(tree + "/sub/b");
  makeDir(tree + "/sub/deeper");
  makeFile(tree + "/sub/deeper/c");
  makeLink(outside, tree + "/linkToDir");
  makeLink(outside, tree + "/sub/linkToDir");
  makeLink(outside + "/keep", tree + "/linkToFile");
  makeLink(outside + "/missing", tree + "/dangling");
}

void makeOutside(const std::string& outside) {
  makeDir(outside);
  makeFile(outside + "/keep", "precious");
  makeDir(outside + "/inner");
  makeFile(outside + "/inner/keep2", "precious too");
}

void checkOutsideWhole(const std::string& outside) {
  EXPECT_EQ(readTextFile(outside + "/keep"), "precious");
  EXPECT_EQ(readTextFile(outside + "/inner/keep2"), "precious too");
}

}  // namespace

// ---- enumerators --------------------------------------------------------------------

TEST(DirEnum, MissingDirectoryAndEmptyPathAreEmpty) {
  dirEnum missing("/nonexistent-directory-for-files-test");
  EXPECT_FALSE(missing.seek());
  EXPECT_FALSE(missing.seek());
  dirEnum empty("");
  EXPECT_FALSE(empty.seek());
  dirEnum null(nullptr);
  EXPECT_FALSE(null.seek());
  EXPECT_FALSE(null.isDir());
  EXPECT_FALSE(null.isFile());
  EXPECT_FALSE(null.isLink());
}

TEST(DirEnum, EntryTypesFiltersAndRestart) {
  EXPECT_SANDBOXED([] {
    makeDir("/tmp/e");
    makeOutside("/tmp/outside");
    makeEntries("/tmp/e", "/tmp/outside");
    checkEntries("/tmp/e");

    // After the end, the next seek starts over from the first entry.
    dirEnum e("/tmp/e");
    auto first = names(e);
    EXPECT_EQ(e.dir, nullptr);
    EXPECT_EQ(e.entry, nullptr);
    EXPECT_EQ(names(e), first);

    // A directory holding only files has no directories.
    directoriesEnum onlyFiles("/tmp/outside/inner");
    EXPECT_FALSE(onlyFiles.seek());
  });
}

TEST(DeepFilesEnum, ReportsThreeLevelsAndNotTheFourth) {
  EXPECT_SANDBOXED([] {
    makeDir("/tmp/a");
    makeFile("/tmp/a/1");
    makeDir("/tmp/a/b");
    makeFile("/tmp/a/b/2");
    makeDir("/tmp/a/b/c");
    makeFile("/tmp/a/b/c/3");
    makeDir("/tmp/a/b/c/d");
    makeFile("/tmp/a/b/c/d/4");
    makeDir("/tmp/a/empty");

    deepFilesEnum walk("/tmp/a");
    std::set<std::pair<std::string, std::string>> found;
    int count = 0;
    while (walk.seek()) {
      found.emplace(walk.name(), static_cast<const char*>(walk.file()));
      ++count;
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                         {"1", "/tmp/a/1"}, {"2", "/tmp/a/b/2"}, {"3", "/tmp/a/b/c/3"}}));
    // A finished walk starts over.
    ASSERT_TRUE(walk.seek());
    EXPECT_EQ(found.count({walk.name(), static_cast<const char*>(walk.file())}), 1u);
  });
}

// ---- whole files ----------------------------------------------------------------------

TEST(MmFile, RegularEmptyAndMissingFiles) {
  EXPECT_SANDBOXED([] {
    std::string content;
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
    makeFile("/tmp/regular", content);
    makeFile("/tmp/empty", "");

    mm_file f;
    ASSERT_TRUE(f.open("/tmp/regular"));
    ASSERT_EQ(f.size, 3000);
    EXPECT_EQ(std::string(f.data, f.size), content);
    f.close();
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.size, 0);

    ASSERT_TRUE(f.open("/tmp/empty"));
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.size, 0);

    LogCapture log;
    EXPECT_FALSE(f.open("/tmp/missing"));
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(log.count("-- ERROR -- Failed to open file /tmp/missing, errno 2."), 1);
    EXPECT_EQ(log.errors(), 0);
  });
}

// /proc files are read to their end (a read gives about one page), up to the
// 16384-byte limit; a longer one keeps its first 16384 bytes and is reported.
// The fixture is /proc/self/mountinfo grown by mounts of this namespace.
TEST(MmFile, ProcFilesAreReadWholeUpToTheLimit) {
  EXPECT_SANDBOXED([] {
    const std::string info = "/proc/self/mountinfo";
    const std::string stem = "/tmp/a-mount-point-with-a-rather-long-name-to-fill-mountinfo-";
    int mounts = 0;
    auto growTo = [&](size_t bytes) {
      while (readTextFile(info).size() <= bytes && mounts < 1000) {
        std::string point = stem + std::to_string(mounts++);
        makeDir(point);
        ASSERT_EQ(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4k"), 0);
      }
    };

    growTo(2 * 4096);  // several pages, under the limit
    std::string expected = readTextFile(info);
    ASSERT_GT(expected.size(), 8192u);
    ASSERT_LT(expected.size(), 16384u) << "this machine's own mount table is too long for the fixture";
    {
      LogCapture log;
      mm_file f;
      ASSERT_TRUE(f.open(info.c_str()));
      ASSERT_EQ(f.size, static_cast<int>(expected.size()));
      EXPECT_TRUE(std::string(f.data, f.size) == expected);
      EXPECT_EQ(log.errors(), 0);
    }

    growTo(16384 + 4096);  // over the limit
    expected = readTextFile(info);
    {
      LogCapture log;
      mm_file f;
      ASSERT_TRUE(f.open(info.c_str()));
      ASSERT_EQ(f.size, 16384);
      EXPECT_TRUE(std::string(f.data, f.size) == expected.substr(0, 16384));
      EXPECT_EQ(log.errors(), 1);
    }
  });
}

// ---- copies --------------------------------------------------------------------------

TEST(CopyFile, KeepsPermissionBitsAndContents) {
  EXPECT_SANDBOXED([] {
    umask(0);
    std::string content;
    for (int i = 0; i < 2500; ++i) content += static_cast<char>(i * 7);  // not a multiple of 1024
    const int modes[] = {0640, 0600, 0755, 0666};
    for (int mode : modes) {
      std::ostringstream octal;
      octal << std::oct << mode;
      std::string from = "/tmp/src-" + octal.str(), to = "/tmp/dst-" + octal.str();
      makeFile(from, content);
      ASSERT_EQ(chmod(from.c_str(), mode), 0);
      ASSERT_TRUE(copyFileToFile(from.c_str(), to.c_str())) << mode;
      struct stat info;
      ASSERT_EQ(stat(to.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, static_cast<unsigned>(mode)) << std::oct << mode;
      EXPECT_EQ(readTextFile(to), content);
    }
    // The umask takes no bits from a new copy: an executable stays executable.
    umask(022);
    makeFile("/tmp/src-775", content);
    ASSERT_EQ(chmod("/tmp/src-775", 0775), 0);
    ASSERT_TRUE(copyFileToFile("/tmp/src-775", "/tmp/dst-775"));
    struct stat info;
    ASSERT_EQ(stat("/tmp/dst-775", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0775u);
    umask(0);

    // An existing, longer destination is truncated; an empty source copies.
    makeFile("/tmp/long", std::string(5000, 'z'));
    EXPECT_TRUE(copyFileToFile("/tmp/src-640", "/tmp/long"));
    EXPECT_EQ(readTextFile("/tmp/long"), content);
    makeFile("/tmp/none", "");
    EXPECT_TRUE(copyFileToFile("/tmp/none", "/tmp/long"));
    EXPECT_EQ(readTextFile("/tmp/long"), "");

    // copyFileToDir joins the directories to the name as they are.
    makeDir("/tmp/to");
    EXPECT_TRUE(copyFileToDir("/tmp/", "src-640", "/tmp/to/"));
    EXPECT_EQ(readTextFile("/tmp/to/src-640"), content);
    LogCapture log;
    std::string longDir = "/tmp/" + std::string(1100, 'd') + "/";
    EXPECT_FALSE(copyFileToDir(longDir.c_str(), "x", "/tmp/to/"));
    EXPECT_EQ(log.errors(), 1);
  });
}

TEST(CopyFile, FailuresAreReported) {
  EXPECT_SANDBOXED([] {
    makeFile("/tmp/src", std::string(20000, 's'));
    makeFile("/tmp/target", "untouched");
    makeLink("/tmp/target", "/tmp/planted");
    makeDir("/tmp/dir");
    makeDir("/tmp/small");
    ASSERT_EQ(mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=8k"), 0);
    ASSERT_EQ(link("/tmp/src", "/tmp/hardlink"), 0);

    struct Case {
      const char* what;
      const char* from;
      const char* to;
    };
    const Case cases[] = {
        {"missing source", "/tmp/missing", "/tmp/out1"},
        {"destination directory missing", "/tmp/src", "/tmp/nodir/out"},
        {"destination is a planted link", "/tmp/src", "/tmp/planted"},
        {"read error (source is a directory)", "/tmp/dir", "/tmp/out2"},
        {"write error", "/tmp/src", "/dev/full"},
        {"file system full", "/tmp/src", "/tmp/small/out"},
        {"onto itself", "/tmp/src", "/tmp/src"},
        {"onto itself through a hard link", "/tmp/src", "/tmp/hardlink"},
    };
    for (const auto& c : cases) EXPECT_FALSE(copyFileToFile(c.from, c.to)) << c.what;
    EXPECT_EQ(readTextFile("/tmp/target"), "untouched");
    EXPECT_TRUE(readTextFile("/tmp/src") == std::string(20000, 's'));
    EXPECT_FALSE(exists("/tmp/out1"));
    umount("/tmp/small");
  });
}

// ---- removal ---------------------------------------------------------------------------

TEST(RecRemove, RemovesLinksAsLinks) {
  EXPECT_SANDBOXED([] {
    makeOutside("/tmp/outside");
    makeRemovalTree("/tmp/tree", "/tmp/outside");
    LogCapture log;
    EXPECT_TRUE(recRemove("/tmp/tree"));
    EXPECT_FALSE(exists("/tmp/tree"));
    checkOutsideWhole("/tmp/outside");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(recRemove("/tmp/tree"));  // gone: nothing to remove
  });
}

// A directory that cannot go (here a mount point) is logged unless quiet;
// paths that are not UTF-8 are shown as console text, long ones are cut.
TEST(RecRemove, FailuresAreLoggedUnlessQuiet) {
  EXPECT_SANDBOXED([] {
    const std::string cyrillic = "/tmp/t/\xC0\xE1";  // "Аб" in Windows-1251
    const std::string longName = std::string(200, 'n');
    const std::string deep = "/tmp/t/" + longName + "/" + longName + "/" + longName;
    for (bool quiet : {false, true}) {
      makeDir("/tmp/t");
      makeDir(cyrillic);
      makeDir("/tmp/t/" + longName);
      makeDir("/tmp/t/" + longName + "/" + longName);
      makeDir(deep);
      for (const std::string& point : {cyrillic, deep}) {
        ASSERT_EQ(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4k"), 0);
        makeFile(point + "/inside");
      }
      LogCapture log;
      EXPECT_FALSE(recRemove("/tmp/t", quiet));
      EXPECT_FALSE(exists(cyrillic + "/inside"));  // the walk went on inside
      EXPECT_FALSE(exists(deep + "/inside"));
      if (quiet) {
        EXPECT_TRUE(log.lines().empty());
      } else {
        EXPECT_EQ(log.count("-- ERROR -- Not deleted: \"/tmp/t/\xD0\x90\xD0\xB1\"."), 1);
        // The deep mount point and its two parents fail; the deep path is
        // cut at 500 bytes with "...".
        std::string cut = ("/tmp/t/" + longName + "//" + longName + "//" + longName).substr(0, 500) + "...";
        EXPECT_EQ(log.count("Not deleted: \"" + cut + "\"."), 1);
        EXPECT_EQ(log.count("Not deleted: "), 4);
      }
      ASSERT_EQ(umount(cyrillic.c_str()), 0);
      ASSERT_EQ(umount(deep.c_str()), 0);
      EXPECT_TRUE(recRemove("/tmp/t", true));
    }
  });
}

// On a file system that reports no entry types (ext2 without the filetype
// feature), links are still found with lstat(): the link to a directory
// outside the tree is removed as a link and its target stays whole.
TEST(RecRemove, NoEntryTypesExt2) {
  if (shell("command -v mkfs.ext2 >/dev/null && command -v losetup >/dev/null") != 0)
    VK_SKIP_MISSING("mkfs.ext2 or losetup is not installed");
  if (shell("losetup -f >/dev/null 2>&1") != 0) VK_SKIP_UNAVAILABLE("no free loop device on this machine");
  constexpr int kSkip = 77;
  SandboxOptions bigTmp;
  bigTmp.tmpSize = "32m";
  int rc = runSandboxed([] {
    const std::string image = "/tmp/notypes.img", point = "/tmp/notypes";
    ASSERT_EQ(shell("dd if=/dev/zero of=" + image + " bs=1M count=4 status=none"), 0);
    ASSERT_EQ(shell("mkfs.ext2 -q -F -O ^filetype " + image), 0);
    makeDir(point);
    if (shell("mount -o loop " + image + " " + point + " 2>/dev/null") != 0) _exit(kSkip);

    makeOutside("/tmp/outside");
    const std::string tree = point + "/tree";
    makeRemovalTree(tree, "/tmp/outside");
    makeDir(point + "/kinds");
    makeEntries(point + "/kinds", "/tmp/outside");

    // The fixture holds only when the file system really reports no types.
    DIR* d = opendir(tree.c_str());
    ASSERT_NE(d, nullptr);
    int unknown = 0, total = 0;
    while (dirent64* e = readdir64(d)) {
      ++total;
      unknown += e->d_type == DT_UNKNOWN;
    }
    closedir(d);
    EXPECT_EQ(unknown, total) << "the image reports entry types";

    checkEntries(point + "/kinds");
    LogCapture log;
    EXPECT_TRUE(recRemove(tree.c_str()));
    EXPECT_FALSE(exists(tree));
    checkOutsideWhole("/tmp/outside");
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(umount(point.c_str()), 0);  // the loop device is released with it
    unlink(image.c_str());
  }, bigTmp);
  if (rc == kSkip) VK_SKIP_UNAVAILABLE("loop devices cannot be mounted here");
  EXPECT_EQ(rc, 0);
}
