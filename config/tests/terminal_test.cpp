// The terminal's bodies: the fatal-error screen for a bad line, the daemon
// form, the recovery of a bad local boot settings file, and saving onto a
// full file system.  Each runs in a child in private namespaces.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "configFile.h"
#include "configKeys.h"
#include "console.h"
#include "errorCFHandler_linux.h"
#include "log_capture.h"
#include "model_test_util.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

// "некорректная строка в конфигурационном файле " in Windows-1251.
const std::string s_badLineText =
    "\xed\xe5\xea\xee\xf0\xf0\xe5\xea\xf2\xed\xe0\xff \xf1\xf2\xf0\xee\xea\xe0 \xe2 "
    "\xea\xee\xed\xf4\xe8\xe3\xf3\xf0\xe0\xf6\xe8\xee\xed\xed\xee\xec \xf4\xe0\xe9\xeb\xe5 ";
// The same in UTF-8, as the log shows it.
const std::string s_badLineUtf8 =
    "\xD0\xBD\xD0\xB5\xD0\xBA\xD0\xBE\xD1\x80\xD1\x80\xD0\xB5\xD0\xBA\xD1\x82\xD0\xBD\xD0\xB0\xD1\x8F "
    "\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0 \xD0\xB2 "
    "\xD0\xBA\xD0\xBE\xD0\xBD\xD1\x84\xD0\xB8\xD0\xB3\xD1\x83\xD1\x80\xD0\xB0\xD1\x86\xD0\xB8\xD0\xBE"
    "\xD0\xBD\xD0\xBD\xD0\xBE\xD0\xBC \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xB5 ";
// "Ошибка в файле configs/initrd.vkc на диске. Файл удален." and "  ESC Выход".
const std::string s_initrdText =
    "\xce\xf8\xe8\xe1\xea\xe0 \xe2 \xf4\xe0\xe9\xeb\xe5 configs/initrd.vkc \xed\xe0 "
    "\xe4\xe8\xf1\xea\xe5. \xd4\xe0\xe9\xeb \xf3\xe4\xe0\xeb\xe5\xed.";
const std::string s_initrdStatus = "  ESC \xc2\xfb\xf5\xee\xe4";

// Reads fd until text holds needle or the child ends (a guard of 10 s).
std::string readUntil(int fd, const std::string& needle) {
  std::string text;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  vktest::waitUntil([&] {
    for (;;) {
      if (text.find(needle) != std::string::npos) return true;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
  }, 10000);
  return text;
}

// True when the process sleeps (nanosleep or clock_nanosleep).
bool asleep(pid_t pid) {
  const std::string call = readTextFile("/proc/" + std::to_string(pid) + "/syscall");
  return call.rfind(std::to_string(SYS_clock_nanosleep) + " ", 0) == 0 ||
         call.rfind(std::to_string(SYS_nanosleep) + " ", 0) == 0;
}

// Runs body in a child of its own process group with stdin on /dev/null and
// stdout and stderr on pipes; gives what they showed once stdout holds
// needle (or the child ended) and the child ended or goes on (running(pid)
// holds), then ends the group.  status: the child's wait status, or -1 when
// it was still running then (or at the guard of 30 s: an exit under the
// sanitizers can be slow).
struct childRun {
  std::string out, err;
  int status = -1;
};
childRun runChild(const std::function<void()>& body, const std::string& needle, bool needleOnStderr,
                  const std::function<bool(pid_t)>& running = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    body();
    fflush(stdout);
    _exit(77);
  }
  close(out[1]);
  close(err[1]);
  childRun r;
  if (needleOnStderr)
    r.err = readUntil(err[0], needle);
  else
    r.out = readUntil(out[0], needle);
  int status = 0;
  vktest::waitUntil([&] {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.status = status;
      return true;
    }
    return running && running(pid);
  }, 30000);
  if (r.status == -1) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out += readUntil(out[0], "\x01");
  r.err += readUntil(err[0], "\x01");
  close(out[0]);
  close(err[0]);
  return r;
}

}  // namespace

TEST(TerminalErrors, ABadLineEndsOnTheFatalScreenNamingTheFileAndTheLine) {
  EXPECT_SANDBOXED([] {
    // A UTF-16 file whose bad line holds characters above U+00FF: each is
    // shown by its low 8 bits.
    ASSERT_TRUE(writeBytes("/tmp/all.vkc", utf16le(u"server a\r\ncolour \x0440\x0443 red\r\nuser b\r\n")));
    const std::string expected = s_badLineText + "/tmp/all.vkc:\n" + "colour \x40\x43 red";
    childRun r = runChild(
        [] {
          g_console = 0;
          configFile f;
          f.load("/tmp/all.vkc");
          std::printf("the load returned\n");
        },
        expected, false, asleep);  // the fatal screen's pause between its shells
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the load returned"), std::string::npos);
    EXPECT_EQ(r.status, -1) << "the fatal screen does not return";
  });
}

TEST(TerminalErrors, InADaemonABadLineIsLoggedAndTheProcessEnds) {
  EXPECT_SANDBOXED([] {
    ASSERT_TRUE(writeBytes("/tmp/config.compiled", "server a\ndirectory \\\\srv\\share\n"));
    childRun r = runChild(
        [] {
          g_console = 2;
          configFile f;
          f.load("/tmp/config.compiled");
          std::fprintf(stderr, "the load returned\n");
        },
        "INTERNAL ERROR", true);
    ASSERT_NE(r.status, -1);
    EXPECT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.err.find("ERROR: " + s_badLineUtf8 + "/tmp/config.compiled:\ndirectory"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the load returned"), std::string::npos);
  });
}

TEST(TerminalErrors, OtherFailuresAreOnlyReported) {
  scratchDir dir;
  LogCapture log;
  configFile f;
  EXPECT_FALSE(f.load(dir.file("missing.vkc").c_str()));
  EXPECT_EQ(log.errors(), 1);
  EXPECT_EQ(log.count("errorCFHandler_linux.cpp"), 1);
  EXPECT_EQ(log.count("loadError"), 1);
  EXPECT_FALSE(f.save(dir.file("no-folder/x.vkc").c_str()));
  EXPECT_EQ(log.count("saveError"), 1);
  optionList list(1);
  list.setOption("user", ws("a#b"));
  f.setOptions(list, -1, -1);
  EXPECT_FALSE(f.save(dir.file("x.vkc").c_str()));
  EXPECT_EQ(log.count("saveLineError"), 1);
  EXPECT_EQ(log.count("cannot be saved"), 1);
  EXPECT_FALSE(fileExists(dir.file("x.vkc")));
}

namespace {
std::vector<std::string> s_remounts;
bool recordingRemount(bool toReadOnly) {
  s_remounts.push_back(toReadOnly ? "ro" : "rw");
  unsigned long flags = MS_REMOUNT | (toReadOnly ? MS_RDONLY : 0);
  return mount(nullptr, "/bootmedia", nullptr, flags, nullptr) == 0;
}
bool readOnly(const char* path) {
  struct statvfs st;
  return statvfs(path, &st) == 0 && (st.f_flag & ST_RDONLY);
}
}  // namespace

TEST(TerminalErrors, ABadLocalBootSettingsFileIsDeletedAfterAMessage) {
  EXPECT_SANDBOXED([] {
    // A root of our own with a read-only boot medium at /bootmedia.
    ASSERT_EQ(mkdir("/tmp/root", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/root/bootmedia", 0755), 0);
    ASSERT_EQ(mount("tmpfs", "/tmp/root/bootmedia", "tmpfs", 0, "size=64k"), 0);
    ASSERT_EQ(mkdir("/tmp/root/bootmedia/configs", 0755), 0);
    ASSERT_TRUE(writeBytes("/tmp/root/bootmedia/configs/initrd.vkc", "clientIP 10.0.0.5\nvideo vmware\n"));
    ASSERT_TRUE(writeBytes("/tmp/root/bootmedia/configs/good.vkc", "clientIP 10.0.0.5\n"));
    ASSERT_EQ(mount(nullptr, "/tmp/root/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_EQ(chroot("/tmp/root"), 0);
    ASSERT_EQ(chdir("/"), 0);
    g_reMountBootMedia = recordingRemount;

    int keys[2], screen[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(screen), 0);
    int savedIn = dup(0), savedOut = dup(1);
    auto onConsole = [&](const std::function<bool()>& call) {
      ASSERT_EQ(write(keys[1], "\x1b", 1), 1);  // Esc, read on its own
      fflush(stdout);
      dup2(keys[0], 0);
      dup2(screen[1], 1);
      LogCapture log;
      bool result = call();
      fflush(stdout);
      dup2(savedIn, 0);
      dup2(savedOut, 1);
      EXPECT_FALSE(result);
    };

    // A line that the local settings do not take.
    onConsole([] {
      CLSI<8> settings;
      return settings.load(INITRD_CONFIG_PATH);
    });
    EXPECT_FALSE(fileExists("/bootmedia/configs/initrd.vkc"));
    EXPECT_TRUE(fileExists("/bootmedia/configs/good.vkc"));
    EXPECT_EQ(s_remounts, (std::vector<std::string>{"rw", "ro"}));
    EXPECT_TRUE(readOnly("/bootmedia"));

    // Loading it again: the missing file gives the message again.
    onConsole([] {
      CLSI<8> settings;
      return settings.load(INITRD_CONFIG_PATH);
    });
    EXPECT_EQ(s_remounts.size(), 4u);

    close(screen[1]);
    std::string shown = readUntil(screen[0], "\x01");
    size_t first = shown.find(s_initrdText);
    EXPECT_NE(first, std::string::npos) << shown;
    EXPECT_NE(shown.find(s_initrdText, first + 1), std::string::npos) << "shown twice";
    EXPECT_NE(shown.find(s_initrdStatus), std::string::npos);

    // The path compares exactly: other names are ordinary files.
    s_remounts.clear();
    {
      LogCapture log;
      CLSI<8> settings;
      EXPECT_FALSE(settings.load("/bootmedia/configs/INITRD.vkc"));
      EXPECT_FALSE(settings.load("/bootmedia/configs/initrd.vkc.bak"));
      EXPECT_TRUE(settings.load("/bootmedia/configs/good.vkc"));
    }
    EXPECT_TRUE(s_remounts.empty());
    EXPECT_TRUE(fileExists("/bootmedia/configs/good.vkc"));
  });
}

TEST(TerminalSaving, AFullFileSystemLeavesTheOldFileWhole) {
  SandboxOptions options;
  options.tmpSize = "64k";
  EXPECT_SANDBOXED(
      [] {
        const std::string path = "/tmp/config.vkc";
        const std::string old = utf16le(u"server=old\r\nconnection \r\n");
        ASSERT_TRUE(writeBytes(path, old));
        configFile f;
        int keys = 0;
        for (int i = 0; i < g_optionHandlersCount; ++i)
          if (g_optionHandlers[i]->scope & 1) keys += f.options.setOption(g_optionHandlers[i]->name, ws(std::u16string(4000, u'v')));
        ASSERT_GT(keys * 8000, 64 * 1024);
        recordingErrors errors;
        LogCapture log;
        EXPECT_FALSE(f.save(path.c_str()));
        ASSERT_EQ(errors.events.size(), 1u);
        EXPECT_EQ(errors.events[0].rfind("saveLineError ", 0), 0u) << errors.events[0].substr(0, 40);
        EXPECT_EQ(readBytes(path), old);
        EXPECT_FALSE(fileExists(path + ".tmp"));
        // With room again the same save goes through.
        f.options.clear();
        f.options.setOption("server", ws("new"));
        EXPECT_TRUE(f.save(path.c_str()));
        EXPECT_EQ(readBytes(path), utf16le(u"server=new\r\nconnection \r\n"));
      },
      options);
}

TEST(TerminalSaving, TheNewFileKeepsTheModeAndAStaleLinkIsNotFollowed) {
  EXPECT_SANDBOXED([] {
    ASSERT_TRUE(writeBytes("/tmp/config.vkc", "old"));
    ASSERT_EQ(chmod("/tmp/config.vkc", 0600), 0);
    ASSERT_TRUE(writeBytes("/tmp/victim", "keep me"));
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/config.vkc.tmp"), 0);
    configFile f;
    ASSERT_TRUE(f.save("/tmp/config.vkc"));
    struct stat st;
    ASSERT_EQ(stat("/tmp/config.vkc", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readTextFile("/tmp/victim"), "keep me");
    EXPECT_FALSE(fileExists("/tmp/config.vkc.tmp"));
    EXPECT_EQ(readBytes("/tmp/config.vkc"), utf16le(u"connection \r\n"));
  });
}

TEST(TerminalReading, ProcFilesAreReadWhole) {
  textConfigFile_tmpl<char, char> reader;
  ASSERT_TRUE(reader.open("/proc/self/mounts"));
  int lines = 0;
  bool root = false;
  stroka_base<char> key, value;
  while (reader.read(false)) {
    ++lines;
    key.clear();
    value.clear();
    if (reader.configline(key, value)) root |= std::strncmp(value.text, "/ ", 2) == 0;
  }
  EXPECT_TRUE(reader.eof());
  EXPECT_GT(lines, 3);
  EXPECT_TRUE(root);
}
