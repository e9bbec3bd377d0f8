// The setup entry on a pseudo-terminal bound over the console: the Del
// window (the kernel command line a fixture bound over /proc/cmdline), the
// password gate, the lock of the root shells and the font loader's failure.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console-initrd.h"
#include "console.h"
#include "console_harness.h"
#include "dhcpConfig.h"
#include "md5.h"
#include "menu.h"
#include "termlib_support.h"
#include "test_time.h"

using namespace harness;

namespace {

const std::string Del = "\033[3~", Esc = "\033", Enter = "\r", F9 = "\033[20~";


std::string verifier(const char* password) {
  char v[33];
  setupPasswordVerifier(password, v);
  return v;
}

ChildOptions onConsole(const std::string& cmdline = "") {
  ChildOptions options;
  options.consoleDevice = true;
  options.begin = true;
  if (!cmdline.empty()) options.tmpFiles = {{"cmdline", cmdline}};
  return options;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Types text one key (one read) at a time.
bool typeKeys(TtyChild& child, const std::string& text) {
  for (char c : text)
    if (!child.key(std::string(1, c))) return false;
  return true;
}

// The command line of the child's own /proc (its mount namespace is private).
bool bindCommandLine() { return mount("/tmp/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr) == 0; }

const char* const kSetupPrompt = "Введите пароль для входа в Setup:"_con;
const char* const kShellPrompt = "Пароль Setup для командной строки:"_con;

}  // namespace

// ---- the Del window ---------------------------------------------------------------------------

TEST(SetupEntry, HintIsDrawnOnRow24) {
  Pty pty(true);
  TtyChild child(pty.terminal(), [] {
    failOnFatal();
    if (!bindCommandLine()) return 90;
    initSetupEntry();
    return 0;
  }, onConsole("quiet vga=791\n"));
  ASSERT_EQ(child.wait(), 0);
  std::string expected;
  for (int y = 1; y <= 25; ++y) {
    expected += mv(1, y);
    expected += y == 24 ? std::string(28, ' ') + "Press \033[40m\033[1;37mDEL\033[0m to enter SETUP" + std::string(28, ' ')
                        : std::string(80, ' ');
  }
  expected += mv(1, 1);
  const std::string out = pty.output();
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(SetupEntry, DelWindow) {
  const struct {
    const char* what;
    std::string typed;   // typed while the boot goes on, after the hint is up
    int waitMs;          // before isDelKeyWerePressed, once the keys are in
    bool reset;          // resetDelWait before it
    int result;
  } cases[] = {
      {"Del typed before the call, the second long over", Del, 1300, false, 1},
      {"Del after other keys", "ab\r" + Del, 1300, false, 1},
      {"Del split over two reads", std::string(15, 'x') + Del, 1300, false, 1},
      {"other keys only", "xyz\r", 0, false, 0},
      {"nothing typed", "", 0, false, 0},
      {"window reset, Del waiting", Del, 0, true, 1},
      {"window reset, nothing waiting", "", 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(true);
    TtyChild child(pty.terminal(), [&] {
      failOnFatal();
      if (!bindCommandLine()) return 90;
      initSetupEntry();
      std::fputs("<boot>", stdout);
      std::fflush(stdout);
      // The rest of the boot: nothing reads the console meanwhile, and the
      // keys typed come in.
      int pending = 0;
      if (!waitFor([&] { return ioctl(0, FIONREAD, &pending) == 0 && pending >= static_cast<int>(c.typed.size()); }))
        return 81;
      usleep(c.waitMs * 1000);
      if (c.reset) resetDelWait();
      const long long start = vktest::steadyMs();
      const bool del = isDelKeyWerePressed();
      const long long ms = vktest::steadyMs() - start;
      // A Del found, or the window over, ends the wait: never more than the
      // second (with upperMs's room).
      if (ms > vktest::upperMs(1000)) return 80;
      return del ? 1 : 0;
    }, onConsole("BOOT_IMAGE=/vmlinuz vkboot=usb\n"));
    ASSERT_TRUE(pty.waitOutput("<boot>"));
    child.type(c.typed);
    EXPECT_EQ(child.wait(), c.result);
    // The hint is cleared before the wait.
    const std::string out = pty.output();
    EXPECT_EQ(count(out, "to enter SETUP"), 1);
    EXPECT_NE(out.find(mv(1, 24) + std::string(80, ' '), out.find("<boot>")), std::string::npos);
  }
}

TEST(SetupEntry, NosetupClosesTheWindow) {
  Pty pty(true);
  TtyChild child(pty.terminal(), [] {
    failOnFatal();
    if (!bindCommandLine()) return 90;
    initSetupEntry();
    std::fputs("<boot>", stdout);
    std::fflush(stdout);
    // The Del typed is in before the call.
    int pending = 0;
    if (!waitFor([&] { return ioctl(0, FIONREAD, &pending) == 0 && pending >= 4; })) return 81;
    const long long start = vktest::steadyMs();
    const bool del = isDelKeyWerePressed();
    clearSetupHint();
    drawSetupHint(true);
    const long long ms = vktest::steadyMs() - start;
    // No window at all: the call does not wait the second of one.
    return del ? 1 : ms >= 1000 ? 2 : 0;
  }, onConsole("ro quiet nosetup splash\n"));
  ASSERT_TRUE(pty.waitOutput("<boot>"));
  child.type(Del);
  EXPECT_EQ(child.wait(), 0);
  const std::string out = pty.output();
  EXPECT_EQ(out.find("SETUP"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("<boot>")), "<boot>") << "nothing drawn";
}

// ---- the password gate ------------------------------------------------------------------------

// The configurator's option 18 as its DHCP options dialog writes it for the
// password "velkor" (the Windows tree's tests compare their file with this
// one): the terminal lets that password in and no other.
std::string configuratorOption18() {
  std::ifstream in(VK_CONFIGURATOR_GOLDEN "/DHCP/018.str", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SetupPassword, Gate) {
  const std::string option18 = configuratorOption18();
  ASSERT_EQ(option18.size(), 32u);
  const struct {
    const char* what;
    std::string stored;
    std::vector<std::string> keys;  // each string: typed key by key; "" alone: Enter
    int result;
    int prompts;  // times the entry was shown
  } cases[] = {
      {"right at once", verifier("s3cret!"), {"s3cret!", Enter}, 1, 1},
      {"wrong, then right", verifier("s3cret!"), {"s3cret", Enter, "s3cret!", Enter}, 1, 2},
      {"stored in upper case", "", {"Abc", Enter}, 1, 1},
      {"Esc", verifier("x"), {"ab", Esc}, 0, 1},
      // A bare Enter never opens the gate, whatever is stored: it is asked
      // again as a wrong entry is (the empty text's verifier, as option 18
      // would carry it, included).
      {"empty entry against the empty text's verifier", "643c870e11e34ceb51c80600f0828839", {Enter, Esc}, 0, 2},
      {"empty entry twice, the same in upper case", "643C870E11E34CEB51C80600F0828839", {Enter, Enter, Esc}, 0, 3},
      {"empty entry against another verifier", verifier("x"), {Enter, Esc}, 0, 2},
      {"empty entry, then right", verifier("s3cret!"), {Enter, "s3cret!", Enter}, 1, 2},
      {"17th character refused", verifier("abcdefghijklmnop"), {"abcdefghijklmnopq", Enter}, 1, 1},
      {"the configurator's option 18", option18, {"velkor", Enter}, 1, 1},
      {"the configurator's option 18, other case", option18, {"Velkor", Enter, Esc}, 0, 2},
  };
  ASSERT_EQ(verifier(""), "643c870e11e34ceb51c80600f0828839");
  for (const auto& c0 : cases) {
    auto c = c0;
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "stored in upper case") {
      c.stored = verifier("Abc");
      for (char& ch : c.stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ASSERT_NE(c.stored, verifier("Abc"));
    }
    Pty pty(true);
    const std::string stored = c.stored;
    TtyChild child(pty.terminal(), [stored] {
      failOnFatal();
      return checkSetupPassword(stored.c_str()) ? 1 : 0;
    }, onConsole());
    for (const auto& k : c.keys) {
      if (k.size() > 1 && k[0] != '\033')
        ASSERT_TRUE(typeKeys(child, k));
      else
        ASSERT_TRUE(child.key(k));
    }
    EXPECT_EQ(child.wait(), c.result);
    const std::string out = pty.output();
    EXPECT_EQ(count(out, kSetupPrompt), c.prompts) << out;
    if (std::string(c.what) == "17th character refused") {
      EXPECT_NE(out.find(std::string(16, '*')), std::string::npos);
      EXPECT_EQ(out.find(std::string(17, '*')), std::string::npos);
    }
  }
}

TEST(SetupPassword, NothingStoredAndABrokenVerifier) {
  {
    Pty pty(true);
    TtyChild child(pty.terminal(), [] { return checkSetupPassword("") ? 1 : 0; }, onConsole());
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(pty.output().find(kSetupPrompt), std::string::npos);
  }
  // A stored value that is no verifier locks the setup, after a message; F9
  // there cannot open a shell past the lock either.
  Pty pty(true);
  TtyChild child(pty.terminal(), [] {
    failOnFatal();
    std::strcpy(g_dhcp_rw.passwordHash, "0123");
    return checkSetupPassword("0123") ? 1 : 0;
  }, onConsole());
  ASSERT_TRUE(pty.waitOutput("Вход в Setup заблокирован."_con));
  EXPECT_NE(pty.output().find("Пароль указан в параметре DHCP 018 (Extensions path) некорректно."_con),
            std::string::npos);
  ASSERT_TRUE(child.key(F9));
  ASSERT_TRUE(pty.waitOutput("Командная строка заблокирована."_con));
  ASSERT_TRUE(child.key(Enter));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(pty.output().find(kSetupPrompt), std::string::npos);
}

// ---- the root shells -------------------------------------------------------------------------

TEST(ShellGate, InstalledByTheBootShell) { EXPECT_EQ(g_shellGate, &setupShellGate); }

TEST(ShellGate, F9InAKeyWait) {
  const struct {
    const char* what;
    const char* password;  // stored verifier's password, null: none
    std::vector<std::string> keys;
    bool shell;
    int prompts;  // times the password was asked
  } cases[] = {
      {"no verifier: the shell at once", nullptr, {}, true, 0},
      {"the right password", "pw", {"pw", Enter}, true, 1},
      {"wrong, then Esc", "pw", {"no", Enter, Esc}, false, 2},
      {"the empty text's verifier: an empty entry, then Esc", "", {Enter, Esc}, false, 2},
      {"an empty entry, then the right password", "pw", {Enter, "pw", Enter}, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(false);
    const std::string stored = c.password ? verifier(c.password) : "";
    TtyChild child(pty.terminal(), [stored] {
      failOnFatal();
      std::strcpy(g_dhcp_rw.passwordHash, stored.c_str());
      return wait_key() ? 7 : 8;
    }, onConsole());
    ASSERT_TRUE(child.key(F9));
    if (c.password) {
      ASSERT_TRUE(pty.waitOutput(kShellPrompt)) << pty.output();
    }
    for (const auto& k : c.keys) {
      if (k.size() > 1 && k[0] != '\033')
        ASSERT_TRUE(typeKeys(child, k));
      else
        ASSERT_TRUE(child.key(k));
    }
    if (c.shell) {
      ASSERT_TRUE(pty.waitOutput("# ")) << pty.output();
      child.type("echo shell$((2+3))\n");
      ASSERT_TRUE(pty.waitOutput("shell5"));
      child.type("exit\n");
    }
    EXPECT_EQ(child.wait(), 7);
    EXPECT_EQ(pty.output().find("shell5") != std::string::npos, c.shell);
    EXPECT_EQ(count(pty.output(), kShellPrompt), c.prompts) << pty.output();
  }
}

TEST(ShellGate, FatalScreen) {
  // Locked: the error stays up; F9 and the password open the shell; after
  // it the error is shown again.
  Pty pty(false);
  TtyChild child(pty.terminal(), []() -> int {
    std::strcpy(g_dhcp_rw.passwordHash, verifier("pw").c_str());
    SCOPY(s_errorMsg, "Нет сети"_con);
    fsh();
  }, onConsole());
  ASSERT_TRUE(pty.waitOutput("нажмите F9 и введите пароль Setup."_con)) << pty.output();
  EXPECT_NE(pty.output().find("ОШИБКА: Нет сети"_con), std::string::npos);
  // Waiting for a key on its screen, not in a shell.
  ASSERT_TRUE(child.waitReading()) << pty.output();
  EXPECT_EQ(pty.output().find("# "), std::string::npos) << "no shell without the password";
  ASSERT_TRUE(child.key("\r"));
  ASSERT_TRUE(child.key(F9));
  ASSERT_TRUE(pty.waitOutput(kShellPrompt));
  ASSERT_TRUE(child.key(Esc));
  ASSERT_TRUE(waitFor([&] { return count(pty.output(), "ОШИБКА: Нет сети"_con) == 2; })) << pty.output();
  EXPECT_EQ(pty.output().find("# "), std::string::npos);
  ASSERT_TRUE(child.key(F9));
  ASSERT_TRUE(typeKeys(child, "pw"));
  ASSERT_TRUE(child.key(Enter));
  ASSERT_TRUE(pty.waitOutput("# ")) << pty.output();
  child.type("echo in$((1+1))\n");
  ASSERT_TRUE(pty.waitOutput("in2"));
  child.type("exit\n");
  ASSERT_TRUE(waitFor([&] { return count(pty.output(), "ОШИБКА: Нет сети"_con) == 3; })) << pty.output();
  EXPECT_FALSE(child.exited());

  // No verifier: straight to the shell, as without a gate.
  Pty open(false);
  TtyChild openChild(open.terminal(), []() -> int {
    SCOPY(s_errorMsg, "Нет сети"_con);
    fsh();
  }, onConsole());
  ASSERT_TRUE(open.waitOutput("# ")) << open.output();
  EXPECT_EQ(open.output().find("F9"), std::string::npos);
}

// ---- the console font -------------------------------------------------------------------------

TEST(ConsoleFont, AFailedLoadIsLoggedAndTheBootGoesOn) {
  Pty pty(false);
  ChildOptions options;
  options.consoleDevice = true;  // a pseudo-terminal takes no font
  TtyChild child(pty.terminal(), [] {
    load_fonts();
    return 5;
  }, options);
  EXPECT_EQ(child.wait(), 5);
  EXPECT_NE(child.log().find("load_fonts"), std::string::npos) << child.log();
  EXPECT_NE(child.log().find("(  201)"), std::string::npos) << child.log();
  EXPECT_EQ(pty.output().find("# "), std::string::npos);
}
