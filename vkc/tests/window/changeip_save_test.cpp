// Change IP over the real main window under Wine and Xvfb, into a terminal
// folder that cannot be written: the failed save is shown, and nothing of
// what follows a written address happens.
#include "vkc/tests/window/main_fixture.h"
#include "vkc/dialogs/dialogs.h"

namespace {

// The terminal folder made immutable (chattr +i) for the test's life, so
// that no file in it can be created, replaced or removed, root's included
// (Wine as root passes over the permission bits).  The flag goes at the end
// even when an assertion failed.  The Unix command writes its exit status
// into a file of the test's own, which the test waits for.
class immutableFolder {
 public:
  explicit immutableFolder(const wideString& folder) : m_folder(folder.substr(0, folder.size() - 1)) {
    m_set = chattr("+i") && !writable();
  }
  ~immutableFolder() {
    // Taken off whatever the start gave: a chattr that outlived its wait
    // may still have set it.
    const bool off = chattr("-i");
    if (m_set) {
      EXPECT_TRUE(off) << "the folder keeps its flag";
    }
  }
  bool set() const { return m_set; }

 private:
  // True when chattr ran and exited 0.
  bool chattr(const char* flag) {
    const wideString status = m_marks / (std::string("chattr") + flag).c_str();
    DeleteFileW(wptr(status));
    const std::string script = "/usr/bin/chattr " + std::string(flag) + " '" + unixPath(m_folder) + "'; echo $? > '" +
                               unixPath(status) + "'";
    if (!runUnix({"/bin/sh", "-c", "\"" + script + "\""})) return false;
    // The status is whole once its line end is there.
    if (!waitUntil([&] {
          const std::string written = readBytes(status);
          return !written.empty() && written.back() == '\n';
        }))
      return false;
    return readBytes(status) == "0\n";
  }
  // A probe file can be made in the folder (and is removed again).
  bool writable() const {
    const wideString probe = m_folder + wide("\\probe");
    HANDLE h = CreateFileW(wptr(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    DeleteFileW(wptr(probe));
    return true;
  }

  wideString m_folder;
  TempFolder m_marks;
  bool m_set = false;
};

bool anySubnet(unsigned) { return true; }

// Where the terminal's command port would be while it lives: a listener on
// the terminal's address that never accepts, so that a command sent shows
// as a connection waiting.
class commandPort {
 public:
  explicit commandPort(const char* address) : m_listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address);
    EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << WSAGetLastError();
    EXPECT_EQ(listen(m_listener, 4), 0) << WSAGetLastError();
    int length = sizeof at;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length);
    g_terminalCommandPort = ntohs(at.sin_port);
  }
  ~commandPort() {
    closesocket(m_listener);
    g_terminalCommandPort = kTerminalCommandPort;
  }
  bool called() const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_listener, &set);
    timeval none{0, 0};
    return select(0, &set, nullptr, nullptr, &none) > 0;
  }

 private:
  SOCKET m_listener;
};

}  // namespace

TEST_F(MainWindow, ChangeIPIntoAFolderThatCannotBeWrittenShowsTheFailure) {
  if (GetFileAttributesW(L"Z:\\usr\\bin\\chattr") == INVALID_FILE_ATTRIBUTES) VK_SKIP_MISSING("no /usr/bin/chattr");
  terminal(kA, "127.0.0.9", "alpha");
  openWindow();
  selectRow(kA);
  const terminalSubnetCheckFn savedCheck = g_terminalSubnetCheck;
  g_terminalSubnetCheck = anySubnet;
  const wideString folder = terminals.folder(macFolder(kA).c_str());
  const std::string failed = "[Ошибка] Невозможно сохранить файл " +
                             wstringToUtf8(terminalFolderPathOf(record(kA)->info) + wide("ip")) +
                             ". Убедитесь, что у вас достаточно прав для доступа к файлу.\n";
  {
    commandPort port("127.0.0.9");
    immutableFolder locked(folder);
    if (!locked.set()) {
      g_terminalSubnetCheck = savedCheck;
      VK_SKIP_UNAVAILABLE("chattr +i does not hold on this file system");
    }
    struct outcome {
      std::string boxes;
      bool open = false;
    };
    // A new address, answered "Yes" to any question; then the field emptied.
    outcome written, removed;
    auto attempt = [&](outcome& o, const char* typed, bool enter) -> dialogStep {
      return {std::string("type \"") + typed + "\", save",
              {"input#terminal_ip", "button#terminalIP_save"},
              [&o, typed, enter] {
                HWND d = dialogWindow(L"VKIP");
                typeInto(d, "input#terminal_ip", typed);
                if (!typed[0]) {
                  // Emptied as the user empties it, so that the field's check runs.
                  typeInto(d, "input#terminal_ip", "1");
                  HTMLayoutTestKey(d, VK_BACK, 0);
                }
                g_boxes.clear();
                g_answers = {IDYES, IDYES};
                if (enter)
                  HTMLayoutTestKey(d, VK_RETURN, 0);
                else
                  HTMLayoutTestClick(inDialog(d, "button#terminalIP_save"));
                o.boxes = boxTexts();
                o.open = dialogWindow(L"VKIP") != nullptr;
              }};
    };
    const dialogStep cancel{
        "cancel", {"button#terminalIP_cancel"}, [] { clickIn(dialogWindow(L"VKIP"), "button#terminalIP_cancel"); }};
    runSteps(L"VKIP", {attempt(written, "127.0.0.10", false), cancel});
    EXPECT_FALSE(DHCP_IPDialog()) << "cancelled after the failure";
    runSteps(L"VKIP", {attempt(removed, "", true), cancel});
    EXPECT_FALSE(DHCP_IPDialog()) << "cancelled after the failure";

    EXPECT_EQ(written.boxes, failed) << "shown once, and no reboot is offered";
    EXPECT_TRUE(written.open) << "the dialog stays for another try";
    EXPECT_EQ(removed.boxes, failed);
    EXPECT_TRUE(removed.open);
    EXPECT_FALSE(port.called()) << "no reboot was sent";
    // The record keeps the address its file holds.
    EXPECT_EQ(record(kA)->info.ip, inet_addr("127.0.0.9"));
    EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "ip"), "127.0.0.9");
  }
  g_terminalSubnetCheck = savedCheck;
}
