// The merge file byte for byte, the accessors over a loaded configuration,
// the compiled file read back by another process, and the graphics packages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bootWay.h"
#include "console.h"
#include "download.h"
#include "globalConfig.h"
#include "log_capture.h"
#include "packer.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "unicode.h"

namespace {

using namespace std::string_literals;

// Checks the configuration from its raw merge file up to the values other code reads, and then
// what those values make the graphics download fetch. Each test runs its body in a sandbox,
// because the code works on fixed paths such as /tmp and on the global g_config. Most bodies write
// a small text, load it into a fresh g_config and compare what the accessors return, with 16-bit
// values narrowed to plain strings. Bad values are checked by the text of the fatal stop they
// cause.
std::string narrow(const unsigned short* text) {
  std::string s;
  for (; text && *text; ++text) s += static_cast<char>(*text);
  return s;
}

// Assigning a new configFile first keeps settings of an earlier load out of this one, so a test
// can call this repeatedly. A failed ASSERT leaves only this helper, not the test that called it.
void loadText(const std::string& text) {
  ASSERT_TRUE(writeTextFile("/tmp/c.vkc", text));
  g_config = configFile();
  ASSERT_TRUE(g_config.load("/tmp/c.vkc"));
}

}  // namespace

TEST(ConfigMerge, MergeFileBytes) {
  EXPECT_SANDBOXED([] {
    struct Part {
      const char* path;
      std::string bytes;
    } parts[] = {
        {"/tmp/p8", "ab"},                          // 8-bit: widened
        {"/tmp/p16", "\xFF\xFE" "c\0"s "X"},        // UTF-16 with its mark, a stray last byte
        {"/tmp/pu", "\xEF\xBB\xBF" "d\xC3"},        // UTF-8 mark dropped, bytes widened, not decoded
        {"/tmp/pn", "e\0f\0"s},                     // UTF-16 without a mark
        {"/tmp/p1", "g"},                           // one byte
        {"/tmp/p0", ""},                            // empty: the line feed alone
    };
    // The files are appended in array order, and the expected bytes below rely on it.
    for (const auto& p : parts) {
      ASSERT_TRUE(writeTextFile(p.path, p.bytes));
      ASSERT_TRUE(_addConfig(p.path)) << p.path;
      EXPECT_NE(access(p.path, F_OK), 0) << p.path << " is deleted once appended";
    }
    // Each file adds a 16-bit line feed and then its text as UTF-16LE. For p16 the bytes FF FE 63
    // 00 58 become 0A 00 63 00: the mark and the odd last byte are gone. The s suffix is needed
    // because a plain literal would end at its first zero byte.
    EXPECT_EQ(readTextFile("/tmp/list.vkc.sum"),
              "\n\0a\0b\0"s "\n\0c\0"s "\n\0d\0\xC3\0"s "\n\0e\0f\0"s "\n\0g\0"s "\n\0"s);
    struct stat info;
    ASSERT_EQ(stat("/tmp/list.vkc.sum", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    LogCapture log;
    EXPECT_FALSE(_addConfig("/tmp/none"));
    EXPECT_GE(log.errors(), 1);
  });
}

TEST(ConfigAccessors, OneTable) {
  EXPECT_SANDBOXED([] {
    // Screens and connections are numbered from 0: screen 0 has two connections, screen 1 is
    // hidden and has one. Lines before the first screen are global settings.
    loadText("numlock =\ntimezone = 3\nfirst screen\nconnection one\nserver = 10.0.0.1\ndisplayName = First\n"
             "connection\nserver = 10.0.0.2\nnext screen hidden\nconnection three\nserver = 10.0.0.3\n");
    EXPECT_EQ(narrow(config_value(item__numlock)), "") << "set but empty: not the default";
    EXPECT_EQ(narrow(config_value(item__keyboard)), "en-us") << "not set: the default";
    EXPECT_EQ(config_value_RAW(item__keyboard), nullptr);
    EXPECT_EQ(narrow(config_value_RAW(item__timezone)), "3");

    unsigned short name[8] = {'k', 'e', 'p', 't', 0};
    // The last argument counts the terminator too: size 1 leaves room for an empty string only,
    // and size 5 cuts "First" to "Firs".
    config_connectionDisplayName(0, 0, name, 1);
    EXPECT_EQ(narrow(name), "");
    config_connectionDisplayName(0, 0, name, 5);
    EXPECT_EQ(narrow(name), "Firs");
    // A null buffer or a size of 0 must write nothing, so the text of the call before is still
    // there.
    config_connectionDisplayName(0, 0, nullptr, 5);
    config_connectionDisplayName(0, 0, name, 0);
    EXPECT_EQ(narrow(name), "Firs");

    EXPECT_EQ(config_screensCount(), 2);
    EXPECT_EQ(config_connectionsCount(0), 2);
    EXPECT_EQ(config_connectionsCount(1), 1);
    EXPECT_TRUE(config_hiddenScreen(1));
    {
      LogCapture log;
      EXPECT_EQ(config_connectionsCount(4), -1);
      EXPECT_EQ(config_connectionsCount(-1), -1);
      EXPECT_FALSE(config_hiddenScreen(2));
      // Screens 0 and 1 exist, so 4, -1 and 2 are out of range, and each of the three calls logs
      // one error.
      EXPECT_EQ(log.errors(), 3);
    }

    EXPECT_EQ(narrow(config_connectionOption(item__server, 0, 1)), "10.0.0.2");
    EXPECT_EQ(narrow(config_connectionOption(item__keyboard, 0, 1)), "en-us") << "the default";
    // The value is set for connection 1 of screen 0 only; once it is removed the lookup falls back
    // to the default again.
    EXPECT_TRUE(config_setValue(item__keyboard, u8_to_u16("de"), 0, 1));
    EXPECT_EQ(narrow(config_connectionOption(item__keyboard, 0, 1)), "de");
    EXPECT_TRUE(config_removeValue(item__keyboard, 0, 1));
    EXPECT_EQ(narrow(config_connectionOption(item__keyboard, 0, 1)), "en-us");
    EXPECT_TRUE(config_setValue(item__keyboard, u8_to_u16("fr")));
    EXPECT_EQ(narrow(config_value(item__keyboard)), "fr");

    std::vector<std::pair<int, int>> walked;
    optionEnumerator e;
    while (e.next()) walked.push_back({e.screen, e.connection});
    // The walk finishes the connections of one screen before it goes to the next.
    EXPECT_EQ(walked, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}}));
    optionEnumerator off;
    off.enable = 0;
    EXPECT_FALSE(off.next());

    EXPECT_FALSE(*g_wizard);
    config_forceWizard();
    EXPECT_TRUE(*g_wizard);
  });
}

TEST(ConfigAccessors, VideoAndModeReaders) {
  EXPECT_SANDBOXED([] {
    loadText("video = mga(X)\nresolution = 1024x768\nbpp = 32\nrefresh = 75\nmodeline = m1\nnoddc = on\n");
    const struct_videoDriver* driver = config_video();
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->driverName, "mga");
    videomode mode;
    config_readmode(mode);
    EXPECT_EQ(mode.width, 1024);
    EXPECT_EQ(mode.height, 768);
    EXPECT_EQ(mode.bpp, 32);
    EXPECT_EQ(mode.refresh, 75);
    EXPECT_STREQ(mode.modeline, "m1");
    EXPECT_TRUE(mode.noddc);
    // The text has no connector line, so this is the value for an unset one.
    EXPECT_EQ(mode.connector, 0);

    struct Case {
      const char* text;
      // Chooses the reader that must stop: config_video when true, config_readmode otherwise.
      bool video;
      const char* fatal;
    } cases[] = {
        {"video = nosuch(X)\n", true, "Значение параметра video указано некорректно."},
        {"resolution = big\n", false, "Значение параметра resolution указано некорректно."},
        {"bpp = 7\n", false, "параметр bpp указан некорректно.\nВозможные значения: 8, 16, 32."},
        {"refresh = 200\n", false, "параметр refresh указан некорректно.\nВозможные значения: auto, 60..120."},
        {"noddc = maybe\n", false, "параметр noddc указан некорректно.\nВозможные значения: on, off."},
        {"connector = 5\n", false, "параметр connector указан некорректно.\nВозможные значения: 0, 1."},
    };
    for (const auto& c : cases) {
      loadText(c.text);
      EXPECT_EQ(fatalTextOf([&] {
                  if (c.video) {
                    config_video();
                  } else {
                    videomode m;
                    config_readmode(m);
                  }
                }),
                c.fatal)
          << c.text;
    }
  });
}

TEST(ConfigAccessors, CompiledFileInTheNextProgram) {
  EXPECT_SANDBOXED([] {
    enterTerminalRoot({"tmp", "etc", "bootmedia"});
    {
      LogCapture log;
      // There is no compiled file in the new root yet, which has to show as one log message and
      // not as a stop.
      loadConfiguration_2nd();
      EXPECT_EQ(log.count("Compiled config file not found. Is it right?"), 1);
    }
    loadText("timezone = 4\nfirst screen\nconnection a\nserver = 10.0.0.1\n");
    ASSERT_TRUE(config_save());
    const pid_t child = fork();
    if (child == 0) {
      // The forked child inherits the parent's loaded table. Emptying it makes sure that the
      // values compared below can only come from the compiled file.
      g_config = configFile();
      loadConfiguration_2nd();
      const bool same = narrow(config_value(item__timezone)) == "4" && config_connectionsCount(0) == 1 &&
                        narrow(config_connectionOption(item__server, 0, 0)) == "10.0.0.1";
      // _exit ends the child without running the exit handlers and the rest of the test run it
      // inherited.
      _exit(same ? 0 : 1);
    }
    // Should waitpid fail, -1 stays in place and reads as exit status 255, so the check below
    // fails.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  });
}

TEST(ConfigAccessors, GraphicsPackages) {
  EXPECT_SANDBOXED([] {
    enterTerminalRoot({"tmp", "etc", "bootmedia"});
    ASSERT_EQ(mount("/dev/sdb1", "/bootmedia", "tmpfs", 0, "size=4m"), 0);
    ASSERT_EQ(mkdir("/bootmedia/packages", 0755), 0);
    // Each package unpacks to one file, /got- and the package name, holding that name, so the root
    // shows which packages were fetched.
    for (const char* name : {"x", "xmga", "graphic", "f"})
      ASSERT_TRUE(writeTextFile("/bootmedia/packages/"s + name, pack({{"got-"s + name, 1, name}})));
    g_boot_rw.markAsUSB();
    loadText("video = mga(X)\n");
    downloadGraphicPacket();
    for (const char* name : {"x", "xmga", "graphic"}) EXPECT_EQ(readTextFile("/got-"s + name), name);
    // An X driver brings "x", "x" with the driver name, and "graphic"; the framebuffer package
    // must not come along.
    EXPECT_NE(access("/got-f", F_OK), 0);
    // A framebuffer driver: its letter and "graphic" only.
    loadText("video = VESA(f)\n");
    downloadGraphicPacket();
    EXPECT_EQ(readTextFile("/got-f"), "f");
    // A package that cannot be had stops the boot.
    ASSERT_EQ(unlink("/tmp/packages/graphic"), 0);
    // The first unlink removes the copy left in /tmp/packages, this one the source on the medium;
    // with both gone the package cannot be had.
    ASSERT_EQ(unlink("/bootmedia/packages/graphic"), 0);
    EXPECT_NE(fatalTextOf([] { downloadGraphicPacket(); }).find("Function: downloadGraphicPacket"), std::string::npos);
  });
}
