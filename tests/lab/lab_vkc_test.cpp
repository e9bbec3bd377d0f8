// The lab with the configurator, as CI runs it: scripts/lab.sh once,
// headless, with vkc.exe of the Windows tree under Wine in the lab's server
// namespace keeping the data root that dnsmasq serves.  Each check names the
// contract between the two halves that it proves end to end; the lab leaves
// nothing behind, neither of its own nor in this machine's /tmp (Wine's and
// the X server's sockets included).  Skipped when the Windows tree is not
// built.
#include "lab_support.h"

#include <deque>
#include <optional>
#include <sstream>

namespace {

// The Windows tree lab.sh takes: VK_WINDOWS_TREE, else beside this tree.
std::string windowsTree() {
  const char* given = std::getenv("VK_WINDOWS_TREE");
  return given && *given ? given : std::string(VK_BUILD_DIR) + "/../windows";
}

bool holds(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& l : list)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Hang guards (finish() and waitFor() scale them), five times the slowest
// seen on two busy cores, which run the lab about five times slower than the
// busy eight cores the figures in brackets are from.
constexpr long long kVkcLabMs = 1250000;   // once, or up, with vkc (50 s, its Wine prefix made)
constexpr long long kCommandMs = 60000;    // lab.sh in or keys (2 s)
constexpr long long kDriveMs = 150000;     // lab.sh vkc: a row of clicks (5 s)
constexpr long long kRebootMs = 200000;    // the terminal boots again, up to its setup window (4 s)
constexpr long long kDhcpReadMs = 60000;   // the DHCP service reads the data root again and settles (3 s)

// "row <mac> host=<h> ip=<i> version=<v>": the cell after key.
std::string cell(const std::string& row, const std::string& key) {
  const size_t at = row.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return row.substr(from, row.find(' ', from) - from);
}

}  // namespace

TEST(LabVkc, TheTerminalBootsFromVkcsDataRootAndShowsInVkc) {
  if (access((windowsTree() + "/Bin/vkc.exe").c_str(), F_OK) != 0)
    VK_SKIP_MISSING("no vkc.exe in " << windowsTree() << "/Bin (scripts/build.sh windows)");
  // A data root seeded afresh; the Wine prefix stays (it is made once).
  shell("rm -rf " VK_LAB_STATE "/data " VK_LAB_STATE "/shots");
  const std::string before = machineState();
  labScript script({"once", "--json"});
  const scriptRun run = script.finish(kVkcLabMs);
  const std::string log = "the lab's progress:\n" + run.err;
  ASSERT_EQ(run.status, 0) << log;
  const json r = jsonReader(run.out).read();
  ASSERT_EQ(r.type, json::OBJECT) << run.out;
  EXPECT_TRUE(r["ok"].flag) << r["stopped_at"].text << "\n" << log;
  const json& v = r["vkc"];
  ASSERT_EQ(v.type, json::OBJECT) << "the lab ran without vkc:\n" << log;

  // The DHCP service from the data root's DHCP folder (option files and
  // ip_range as vkc keeps them) ↔ the terminal's DHCP client: the range on
  // dnsmasq's command line, the options in the file it reads again on
  // SIGHUP (the banner shows a short command line).
  char verifier[33];
  setupPasswordVerifier("velkor", verifier);
  const std::vector<std::string> args = r["dnsmasq_args"].texts();
  EXPECT_TRUE(holds(args, "--dhcp-range=10.88.0.100,10.88.0.150,255.255.255.0,1h")) << log;
  EXPECT_TRUE(holds(args, "--dhcp-optsfile=" VK_LAB_STATE "/dhcp-options")) << log;
  EXPECT_FALSE(holds(args, "--dhcp-option=")) << "options on the command line\n" << log;
  EXPECT_EQ(r["dhcp_options"].texts(),
            (std::vector<std::string>{std::string("18,") + verifier, "66,10.88.0.1", "67,5.0.7/velkor.pxe"}))
      << "DHCP folder → dnsmasq\n" << log;
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/dhcp-options"), std::string("18,") + verifier + "\n66,10.88.0.1\n67,5.0.7/velkor.pxe\n");
  const std::string lease = r["terminal"].text;
  const int last = std::atoi(lease.substr(lease.rfind('.') + 1).c_str());
  EXPECT_TRUE(lease.rfind("10.88.0.", 0) == 0 && last >= 100 && last <= 150) << "ip_range → the lease: " << lease;
  const std::string global = bytesOf(r["handover"]["global_hex"].text);
  EXPECT_EQ(fieldAt(global, 189, 33), std::string(verifier, 33)) << "018.str → option 18 in /tmp/global";

  // The TFTP root is the data root's view: the lists and settings vkc
  // keeps, the version's packages; no terminal folder yet.
  EXPECT_EQ(r["tftp_files"].texts(), (std::vector<std::string>{"Everyone/list.vkc", "Everyone/all.vkc",
                                                               "5.0.7/packages/f", "5.0.7/packages/graphic"}))
      << log;

  // 1. Discovery (the supervisor's announcement and answers ↔ vkc's
  // listener): the row, the terminal's folder files.
  EXPECT_TRUE(v["listed"].flag) << log;
  const std::string row = v["row"].text;
  EXPECT_EQ(row.substr(0, 17), "00:1A:2B:3C:4D:5E") << row;
  EXPECT_EQ(cell(row, "version"), "5.0.7") << row;
  // The announcement at network-up carries no host name yet (list.vkc
  // names the terminal later); the lease goes to the folder's "ip", as no
  // DHCP service of vkc's claims it.
  EXPECT_EQ(v["folder_ip"].text, lease) << "Terminals/00.1A.2B.3C.4D.5E/ip";
  EXPECT_EQ(v["folder_version"].text, "5.0.7") << "Terminals/00.1A.2B.3C.4D.5E/version";
  EXPECT_GT(v["listed_ms"].integer(), 0);

  // 2. The live log (the supervisor's log link ↔ vkc's logs tab): the
  // spool from the boot shell's first line, and a catctl line logged now.
  if (v["drive"].flag) {
    const std::vector<std::string> lines = v["log_lines"].texts();
    EXPECT_TRUE(holds(lines, "Velkor shell v.5.0.7")) << "the logs tab's start\n" << log;
    EXPECT_EQ(cell(v["row_with_log"].text, "host"), "lab1") << "the log link's hello names the row's host\n" << log;
    EXPECT_TRUE(v["saved_view_holds_shell"].flag)
        << "the view saved by \"Сохранить лог\": " << v["saved_view"].text << "\n" << log;
    EXPECT_TRUE(v["catctl_line_arrived"].flag) << "a catctl line from the terminal in the live log\n" << log;
    for (const std::string& shot : v["shots"].texts()) EXPECT_EQ(access(shot.c_str(), F_OK), 0) << shot;
    EXPECT_EQ(v["shots"].texts().size(), 3u) << "the empty list, the row and its live log, its DHCP tab\n" << log;
  } else {
    std::printf("the Windows tree has no vkcdrive.exe: the live log is not checked\n");
  }
  std::printf("booted to hand-over in %lld ms, listed in vkc after %lld ms; the lab took %lld ms\n",
              r["boot_ms"].integer(), v["listed_ms"].integer(), run.ms);

  // Nothing of the lab is left (its wine server and X server included), and
  // nothing of this machine changed.
  const std::set<std::string> namespaces = labNamespaces(r);
  EXPECT_EQ(leftovers(namespaces), "");
  EXPECT_NE(access(VK_LAB_STATE "/vklab.pid", F_OK), 0);
  EXPECT_EQ(machineState(), before);
}

namespace {

// One step of lab.sh against the running lab (vkc, in, keys...): its words,
// its exit status (-1: ended by its guard) and its output, standard
// error's after standard output's, a Windows console's line ends made plain.
struct labStep : scriptRun {
  std::vector<std::string> words;
};

// The step of lab.sh with these words that ran as run.
labStep stepOf(const std::vector<std::string>& words, const scriptRun& run) {
  labStep step;
  static_cast<scriptRun&>(step) = run;
  step.words = words;
  step.out += step.err;
  step.out.erase(std::remove(step.out.begin(), step.out.end(), '\r'), step.out.end());
  return step;
}

labStep labRun(const std::vector<std::string>& words, long long ms = kCommandMs) {
  return stepOf(words, labScript(words).finish(ms));
}

// The last n lines of vkc's log in the lab's data root.
std::string vkcLogTail(size_t n) {
  std::istringstream log(readTextFile(VK_LAB_STATE "/data/Logs/vkc.log"));
  std::deque<std::string> last;
  for (std::string line; std::getline(log, line); last.push_back(line + "\n"))
    if (last.size() == n) last.pop_front();
  std::string out;
  for (const std::string& line : last) out += line;
  return out;
}

// What a failed check shows of the running lab: its progress and vkc.log's
// tail.
std::string labState(const labScript& lab) {
  return "\nthe lab's progress:\n" + lab.progress() + "\nvkc.log's tail:\n" + vkcLogTail(20);
}

// A step as a failure shows it: its words, status and output, and the lab's
// state.
std::string shown(const labStep& step, const labScript& lab) {
  std::string words;
  for (const std::string& w : step.words) words += " '" + w + "'";
  return "lab.sh" + words + "\nits exit status: " + std::to_string(step.status) + "\nits output:\n" + step.out +
         labState(lab);
}

// A step that must succeed and say something: its output; else the test
// fails, showing it.  Empty output is no success: a step that printed
// nothing did not say that it did what it was asked.
std::string labCommand(const labScript& lab, const std::vector<std::string>& words, long long ms = kCommandMs) {
  const labStep step = labRun(words, ms);
  EXPECT_TRUE(step.status == 0 && !step.out.empty()) << shown(step, lab);
  return step.out;
}

// vkcdrive's commands through lab.sh vkc, which must all succeed (vkcdrive
// ends with 1 when a command said "error", 3 when it could not reach vkc).
std::string vkc(const labScript& lab, const std::vector<std::string>& commands) {
  std::vector<std::string> words = {"vkc"};
  words.insert(words.end(), commands.begin(), commands.end());
  return labCommand(lab, words, kDriveMs);
}

// ASCII text as UTF-16LE units (no mark), as vkc's and the terminal's
// configuration files hold it.
std::string utf16Text(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += c, out += '\0';
  return out;
}

size_t boots(const labScript& lab) {
  const std::string progress = lab.progress();
  size_t n = 0;
  for (size_t at = 0; (at = progress.find("booted to hand-over in ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// 6, a USB device plugged into the terminal (lab.sh usb 1-1, a flash drive
// in the terminal's own view of sysfs): the terminal's export (the policy and
// the sysfs writes of usbip_redirect, "USBIP: add 1-1" to TCP 780 of the
// server /tmp/usbip_running_server names) ↔ vkusbip.exe's import (the
// request of a terminal on the server's network taken, the device listed
// and imported from the terminal's usbipd, which the scripted peer plays,
// and attached to the bus where the Windows tree has its driver stand-in),
// as vkc's USB/IP service page shows it; the terminal's /usbids lists it.
void aUsbDevicePluggedIntoTheTerminalIsImported(const labScript& lab) {
  constexpr long long kPlugMs = 300000;  // lab.sh usb, the bus driver installed under Wine first (10 s)
  const std::string ip = readTextFile(VK_LAB_STATE "/data/Terminals/00.1A.2B.3C.4D.5E/ip");
  const bool attaches = access((windowsTree() + "/vkusbip/tests/vbusdrv.sys").c_str(), F_OK) == 0;
  const std::vector<std::string> page = {"click button#tools", "click table#utility_list tr#usbipservice"};
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  };
  // The service takes a request that comes within 10 ms of its accept: a
  // terminal put aside between its connect and its send on a busy machine
  // is rightly logged as having sent nothing (the listener's step 20), and
  // the device is plugged in again.
  const std::string nothingCame = "..\\ip (   20)";
  labStep plug;
  size_t nothing = 0;
  for (int attempt = 1;; ++attempt) {
    plug = labRun({"usb", "1-1"}, kPlugMs);
    if (plug.status == 0 || attempt == 5) break;
    std::vector<std::string> look = page;
    look.push_back("log");
    const size_t now = count(vkc(lab, look), nothingCame);
    if (now == nothing) break;
    nothing = now;
  }
  const std::string& said = plug.out;
  ASSERT_EQ(plug.status, 0) << shown(plug, lab);
  EXPECT_NE(said.find("terminal: Redirect \"1-1\"."), std::string::npos) << "the policy lets a flash drive go:\n" << said;
  EXPECT_NE(said.find("usb-storage/unbind \"1-1:1.0\", usbip-host/match_busid \"add 1-1\", usbip-host/bind \"1-1:1.0\""),
            std::string::npos)
      << "the terminal's sysfs writes:\n" << said;
  EXPECT_NE(said.find("terminal: Send \"USBIP: add 1-1\" to 10.88.0.1."), std::string::npos)
      << "the request to the server:\n" << said;
  EXPECT_NE(said.find("usbipd: a device list asked for: exported 1-1"), std::string::npos) << said;
  EXPECT_NE(said.find("usbipd: import of 1-1 asked for"), std::string::npos) << said;
  // The usbipd's log, where the output says: a file of this shell's.
  const size_t named = said.find("its log: ");
  ASSERT_NE(named, std::string::npos) << said;
  const std::string usbipdLog = said.substr(named + 9, said.find('\n', named) - named - 9);
  EXPECT_EQ(usbipdLog, VK_LAB_STATE "/usbipd.log");
  EXPECT_NE(readTextFile(usbipdLog).find("import of 1-1 asked for\n"), std::string::npos) << usbipdLog;

  // vkcdrive's waits for a log line are guards too.
  const std::string until = "until-log " + std::to_string(vktest::guardMs(30000)) + " ";
  std::vector<std::string> look = page;
  look.push_back(until + "Action: add, ip " + ip + ", bus 1-1.");
  look.push_back(until + (attaches ? "Bus 1-1 at " + ip + " attached to usbvbus port "
                                   : "Add: incorrect termination (" + ip + ", 1-1)."));
  look.push_back("log");
  const std::string out = vkc(lab, look);
  EXPECT_EQ(count(out, "Exported bus id"), 0u) << "the device was in the terminal's list:\n" << out << labState(lab);

  // The terminal's own view of the device: its status pages list it.
  EXPECT_NE(labCommand(lab, {"in", "srv", "curl", "-s", "http://" + ip + "/usbids"}).find("0781:5567"), std::string::npos);
}

// A lab that is up, with vkc driven through its pipe, from a data root
// seeded afresh; at the end it goes down and leaves nothing behind.
class LabVkcUp : public testing::Test {
 protected:
  void SetUp() override {
    if (access((windowsTree() + "/Bin/vkcdrive.exe").c_str(), F_OK) != 0)
      VK_SKIP_MISSING("no vkcdrive.exe in " << windowsTree() << "/Bin: vkc cannot be driven (scripts/build.sh windows)");
    shell("rm -rf " VK_LAB_STATE "/data " VK_LAB_STATE "/shots");
    before = machineState();
    lab.emplace(std::vector<std::string>{"up", "--json"});
    // up, or given up (a lab that could not be set up ends, saying why)
    const auto up = [&] { return lab->progress().find("The lab is up") != std::string::npos; };
    waitFor([&] { return up() || lab->ended(); }, kVkcLabMs);
    ASSERT_TRUE(up()) << labState(*lab);
  }

  void TearDown() override {
    if (!lab) return;
    const labStep down = labRun({"down"}, kLabDownMs);
    EXPECT_EQ(down.status, 0) << shown(down, *lab);
    const scriptRun run = lab->finish(kLabDownMs);
    EXPECT_EQ(run.status, 0) << run.err;
    const json r = jsonReader(run.out).read();
    ASSERT_EQ(r.type, json::OBJECT) << run.out;
    EXPECT_EQ(leftovers(labNamespaces(r)), "");
    EXPECT_EQ(machineState(), before);
  }

  std::optional<labScript> lab;
  std::string before;
};

}  // namespace

namespace {

// The words of a command as a shell splits it: blanks between words, '...'
// and "..." quote (the lab's hints hold no escapes).
std::vector<std::string> shellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string w;
  bool inWord = false;
  char quote = 0;
  for (const char c : command) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        w += c;
    } else if (c == '\'' || c == '"') {
      quote = c, inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(w), w.clear(), inWord = false;
    } else {
      w += c, inWord = true;
    }
  }
  if (inWord) words.push_back(w);
  return words;
}

// The lab's "What to try" as it printed them while coming up: each command
// (the words after scripts/lab.sh, or "less" and its file) and the note
// beside it, after a gap of blanks.  A test takes each by its note and runs
// it as printed, so that a hint and its check cannot drift apart; a hint
// it never took is left.
class printedHints {
 public:
  explicit printedHints(const std::string& progress) {
    const size_t from = progress.find("What to try");
    const size_t to = progress.find("The lab is up", from);
    if (from == std::string::npos || to == std::string::npos) return;
    for (size_t at = from; at < to;) {
      const size_t end = std::min(progress.find('\n', at), to);
      const std::string line = progress.substr(at, end - at);
      at = end + 1;
      if (line.rfind("  scripts/lab.sh ", 0) != 0 && line.rfind("  less ", 0) != 0) continue;
      const size_t gap = line.find("   ", 2);
      hint h;
      h.command = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
      if (gap != std::string::npos) h.note = line.substr(line.find_first_not_of(' ', gap));
      h.words = shellWords(h.command);
      if (h.words.front() == "scripts/lab.sh") h.words.erase(h.words.begin());
      hints.push_back(h);
    }
  }

  bool empty() const { return hints.empty(); }

  // The words of the one hint whose note holds note; none (and a failure)
  // when no hint or more than one does.
  std::vector<std::string> take(const std::string& note) {
    hint* found = nullptr;
    size_t matches = 0;
    for (hint& h : hints)
      if (h.note.find(note) != std::string::npos) found = &h, ++matches;
    EXPECT_EQ(matches, 1u) << "the hints noted \"" << note << "\":\n" << all();
    if (matches != 1) return {};
    found->taken = true;
    return found->words;
  }

  // The commands of the hints not taken, a line each.
  std::string left() const {
    std::string out;
    for (const hint& h : hints)
      if (!h.taken) out += h.command + "\n";
    return out;
  }

  std::string all() const {
    std::string out;
    for (const hint& h : hints) out += h.command + "   " + h.note + "\n";
    return out;
  }

 private:
  struct hint {
    std::string command, note;
    std::vector<std::string> words;
    bool taken = false;
  };
  std::vector<hint> hints;
};

size_t dhcpReadings(const labScript& lab) {
  const std::string progress = lab.progress();
  size_t n = 0;
  for (size_t at = 0; (at = progress.find("the data root read again (", at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace

// 3-5, by clicks in vkc while the lab stays up: an option on the DHCP tab,
// the setup password's verifier as a default option, and the reboot button
// (vkc's DHCP option files ↔ the terminal's DHCP client and its setup
// password; vkc's reboot ↔ the supervisor's commands), then a new address
// in the change-IP dialog (the terminal folder's "ip" ↔ the reservation the
// terminal boots with).  First, the hints the lab printed as it came up,
// each run as printed.
TEST_F(LabVkcUp, WhatVkcSavesTheTerminalTakesAtItsNextBoot) {
  const std::string mac = "00:1A:2B:3C:4D:5E";

  printedHints hints(lab->progress());
  ASSERT_FALSE(hints.empty()) << labState(*lab);
  labStep ran = labRun(hints.take("vkc's terminal list"), kDriveMs);
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("row " + mac + " "), std::string::npos) << shown(ran, *lab);
  const std::vector<std::string> shot = hints.take("a screenshot of vkc");
  ASSERT_EQ(shot.size(), 2u) << hints.all();
  ASSERT_EQ(shot[1].rfind("shot /", 0), 0u) << hints.all();
  unlink(shot[1].substr(5).c_str());
  ran = labRun(shot, kDriveMs);
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_EQ(access(shot[1].substr(5).c_str(), F_OK), 0) << shown(ran, *lab);
  // A file named in this shell's /tmp lands there, not in the lab's own
  // /tmp, and the output names it as given.
  const std::string mine = "/tmp/vklab-shot-" + std::to_string(getpid()) + ".png";
  unlink(mine.c_str());
  ran = labRun({"vkc", "shot " + mine}, kDriveMs);
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("shot " + mine + "\n"), std::string::npos) << shown(ran, *lab);
  EXPECT_EQ(readTextFile(mine).substr(0, 4), "\x89PNG") << shown(ran, *lab);
  unlink(mine.c_str());
  const std::vector<std::string> less = hints.take("vkc's log");
  ASSERT_EQ(less.size(), 2u) << hints.all();
  EXPECT_EQ(less[0], "less");
  EXPECT_NE(readTextFile(less[1]), "") << "the file to read: " << less[1];
  ran = labRun(hints.take("the status page"));
  EXPECT_TRUE(ran.status == 0 && !ran.out.empty()) << shown(ran, *lab);
  ran = labRun(hints.take("the compiled configuration"));
  EXPECT_TRUE(ran.status == 0 && !ran.out.empty()) << shown(ran, *lab);
  ran = labRun(hints.take("refused from velkor-out: 403"));
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find(" 403 "), std::string::npos) << shown(ran, *lab);
  ran = labRun(hints.take("a remote command"));
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("OK. Going to reboot when possible."), std::string::npos) << shown(ran, *lab);
  // A reading with the same ranges keeps the server (and its leases).
  const std::string dnsmasqPid = labCommand(*lab, {"in", "srv", "cat", "/tmp/dnsmasq/dnsmasq.pid"});
  const size_t readings = dhcpReadings(*lab);
  ran = labRun(hints.take("the DHCP service reads the data root again"));
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_TRUE(waitFor([&] { return dhcpReadings(*lab) > readings; }, kDhcpReadMs)) << labState(*lab);
  EXPECT_NE(lab->progress().find("; dnsmasq read " VK_LAB_STATE "/dhcp-hosts and " VK_LAB_STATE "/dhcp-options again\n"),
            std::string::npos)
      << labState(*lab);
  EXPECT_EQ(labCommand(*lab, {"in", "srv", "cat", "/tmp/dnsmasq/dnsmasq.pid"}), dnsmasqPid);
  ran = labRun(hints.take("a lease for velkor-spare"));
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("\nip=10.88.0."), std::string::npos) << shown(ran, *lab);
  // The restart from velkor-srv, Del at the setup window of the boot that
  // follows, the default password into its prompt: the setup menu; Esc
  // leaves it and the boot goes on.
  size_t booted = boots(*lab);
  const std::vector<std::string> delWords = hints.take("Del at the next boot's setup window");
  labScript delHint(delWords);
  ran = labRun(hints.take("restarts the terminal"));
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("OK. Going to reboot."), std::string::npos) << shown(ran, *lab);
  const labStep delTyped = stepOf(delWords, delHint.finish(kRebootMs));
  EXPECT_EQ(delTyped.status, 0) << shown(delTyped, *lab);
  ASSERT_NE(delTyped.out.find("Введите пароль для входа в Setup"), std::string::npos)
      << "the setup's password prompt:\n" << shown(delTyped, *lab);
  ran = labRun(hints.take("keys for the console"));
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("Управление терминалом"), std::string::npos) << "the setup menu:\n" << shown(ran, *lab);
  ran = labRun({"keys", "<esc>"});
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  ASSERT_TRUE(waitFor([&] { return boots(*lab) > booted; }, kRebootMs)) << labState(*lab);
  // Not while this lab is up: the end the fixture's TearDown runs.  A lab
  // with vkc's window on the display ends this one first: the banner tells
  // of it, no hint.
  EXPECT_EQ(hints.take("stops the lab"), std::vector<std::string>{"down"});
  EXPECT_EQ(("\n" + hints.all()).find("\nscripts/lab.sh up "), std::string::npos) << hints.all();
  EXPECT_NE(lab->progress().find("scripts/lab.sh up --show starts a lab with it on your display, ending this one"),
            std::string::npos)
      << lab->progress();
  // The one the DHCP tool pages' test runs (its lab has the USB/IP service
  // page to show it).
  EXPECT_EQ(hints.take("a USB flash drive plugged into the terminal"), (std::vector<std::string>{"usb", "1-1"}));
  const std::vector<std::string> reboot = hints.take("vkc's reboot");

  // MTU 1400 and the name server on the DHCP tab: the terminal folder's
  // 026.u16 and 006.iplist.
  std::string out = vkc(*lab, {"select " + mac, "click div[panel=panel-dhcp]", "click button#terminals_dhcp_new",
                               "dialog VKCDHCPOptions", "click tr[num=26]", "click button[num=26]",
                               "type input#u16_editValue 1400", "click button#options_apply", "click tr[num=6]",
                               "click button[num=6]", "type input#ip_editValue 10.88.0.1", "click button#add_ip",
                               "click button#options_apply", "click button#options_cancel", "dialog main"});
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/Terminals/00.1A.2B.3C.4D.5E/026.u16"), "1400") << out << labState(*lab);
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/Terminals/00.1A.2B.3C.4D.5E/006.iplist"), "10.88.0.1") << out << labState(*lab);
  const std::string address = labCommand(*lab, {"in", "term", "ip", "-o", "-4", "addr", "show", "eth0"});

  // The password tool's verifier of "s3cret", and the same typed as the
  // default option 18 in the DHCP defaults dialog: DHCP/018.str.
  out = vkc(*lab, {"click button#tools", "click table#utility_list tr#setuppass", "type input#utility_pass s3cret",
                   "value input#utility_hash", "click button#terminals", "select " + mac, "click div[panel=panel-dhcp]",
                   "click button#dhcp_default", "dialog VKCDHCPOptions", "click tr[num=18]",
                   "type input#pass_editValue s3cret", "value input#str_editValue", "click button#options_apply",
                   "click button#options_cancel", "dialog main"});
  char verifier[33];
  setupPasswordVerifier("s3cret", verifier);
  EXPECT_NE(out.find(std::string("value ") + verifier + "\n"), std::string::npos) << "the tool's verifier: " << out << labState(*lab);
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/DHCP/018.str"), verifier) << out << labState(*lab);

  // resolution 1024x768 in the options dialog ("Добавить новый параметр"
  // of the options list's menu): the terminal's config.vkc.
  out = vkc(*lab, {"select " + mac, "click div[panel=panel-templates]",
                   "menu widget#terminals_templates_options menu#options_context li#terminals_options_new",
                   "dialog VKCenterOptions", "click-text td resolution", "clear input#editValue",
                   "type input#editValue 1024x768", "click button#options_ok", "dialog main"});
  EXPECT_NE(out.find("dialog-closed VKCenterOptions"), std::string::npos) << out << labState(*lab);
  const std::string saved = readTextFile(VK_LAB_STATE "/data/Terminals/00.1A.2B.3C.4D.5E/config.vkc");
  EXPECT_NE(saved.find(utf16Text("resolution=1024x768")), std::string::npos) << out << labState(*lab);

  // The reboot button stands on the Logs tab: from another one the click
  // is refused and said, never a "clicked" that did nothing.
  ran = labRun({"vkc", "select " + mac, "click button#reboot_terminal"}, kDriveMs);
  EXPECT_EQ(ran.status, 1) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("error cannot click button#reboot_terminal: div[name=panel-logs] is not shown (its tab: "
                         "div[panel=panel-logs])\n"),
            std::string::npos)
      << shown(ran, *lab);

  // vkc's reboot button, as the lab's hint presses it: the terminal boots
  // again and takes the option.
  EXPECT_EQ(hints.left(), "") << "hints printed but never run";
  booted = boots(*lab);
  ran = labRun(reboot, kDriveMs);
  EXPECT_EQ(ran.status, 0) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("clicked button#reboot_terminal\n"), std::string::npos) << shown(ran, *lab);
  ASSERT_TRUE(waitFor([&] { return boots(*lab) > booted; }, kRebootMs)) << shown(ran, *lab);
  const std::string link = labCommand(*lab, {"in", "term", "ip", "-o", "link", "show", "eth0"});
  EXPECT_NE(link.find(" mtu 1400 "), std::string::npos) << "026.u16 → MTU 1400: " << link << labState(*lab);
  EXPECT_EQ(labCommand(*lab, {"in", "term", "ip", "-o", "-4", "addr", "show", "eth0"}), address) << "the same address";
  EXPECT_EQ(labCommand(*lab, {"in", "term", "cat", "/tmp/root/etc/resolv.conf"}), "nameserver 10.88.0.1\n")
      << "006.iplist → the terminal's name server";
  const std::string global = labCommand(*lab, {"in", "term", "cat", "/tmp/root/tmp/global"});
  EXPECT_EQ(fieldAt(global, 189, 33), std::string(verifier, 33)) << "018.str → the verifier the setup checks";
  const std::string compiled = labCommand(*lab, {"in", "term", "cat", "/tmp/root/etc/config.compiled"});
  EXPECT_NE(compiled.find(utf16Text("resolution=1024x768")), std::string::npos) << "config.vkc → /etc/config.compiled";
  const std::string ip = readTextFile(VK_LAB_STATE "/data/Terminals/00.1A.2B.3C.4D.5E/ip");
  EXPECT_NE(labCommand(*lab, {"in", "srv", "curl", "-s", "http://" + ip + "/config"}).find("resolution=1024x768"),
            std::string::npos)
      << "/config from velkor-srv";

  // A new address: "ip" written, the restart vkc offers sent, the terminal
  // back at .77.
  std::vector<std::string> change = {"select " + mac, "click div[panel=panel-dhcp]", "click button#dhcp_ip",
                                     "dialog VKIP", "click input#terminal_ip", "key 35"};
  for (int i = 0; i < 16; ++i) change.push_back("key 8");
  for (const char* c : {"type input#terminal_ip 10.88.0.77", "answer IDYES", "click button#terminalIP_save", "boxes"})
    change.push_back(c);
  // An answer that no box took ends with its run, and is said: the restart
  // question below gets its own Yes, not this OK.
  ran = labRun({"vkc", "answer IDOK"}, kDriveMs);
  EXPECT_EQ(ran.status, 1) << shown(ran, *lab);
  EXPECT_NE(ran.out.find("error unused answer IDOK: no box took it\n"), std::string::npos) << shown(ran, *lab);
  booted = boots(*lab);
  out = vkc(*lab, change);
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/Terminals/00.1A.2B.3C.4D.5E/ip"), "10.88.0.77") << out << labState(*lab);
  ASSERT_TRUE(waitFor([&] { return boots(*lab) > booted; }, kRebootMs)) << out << labState(*lab);
  EXPECT_NE(labCommand(*lab, {"in", "term", "ip", "-o", "-4", "addr", "show", "eth0"}).find(" 10.88.0.77/24 "),
            std::string::npos)
      << labState(*lab);
  EXPECT_NE(labCommand(*lab, {"in", "term", "ip", "-o", "link", "show", "eth0"}).find(" mtu 1400 "), std::string::npos);

  // Del in the next boot's setup window: the setup password is the one
  // option 18 carries now, so "velkor" is asked again and "s3cret" opens
  // the setup menu (018.str ↔ the boot shell's setup gate).
  // Del is tapped from the reboot on, as a person does, until the prompt
  // shows: the window is a second long.  The lab's own waits for the
  // screen are guards too.
  const std::string within = std::to_string(vktest::guardMs(kCommandMs));
  const std::vector<std::string> tapped = {"keys", "--until", "Введите пароль для входа в Setup", "--within",
                                           std::to_string(vktest::guardMs(kRebootMs)), "<del>"};
  labScript del(tapped);
  out = vkc(*lab, {"select " + mac, "click div[panel=panel-logs]", "click button#reboot_terminal"});
  const labStep pressed = stepOf(tapped, del.finish(kRebootMs + kCommandMs));
  EXPECT_EQ(pressed.status, 0) << shown(pressed, *lab);
  const labStep wrong =
      labRun({"keys", "--when", "Введите пароль для входа в Setup", "--within", within, "velkor", "<enter>"},
             2 * kCommandMs);
  EXPECT_EQ(wrong.status, 0) << shown(wrong, *lab);
  EXPECT_NE(wrong.out.find("Введите пароль для входа в Setup"), std::string::npos) << "asked again:\n" << wrong.out;
  EXPECT_EQ(wrong.out.find("Управление терминалом"), std::string::npos) << wrong.out;
  const labStep right = labRun({"keys", "s3cret", "<enter>"});
  EXPECT_EQ(right.status, 0) << shown(right, *lab);
  EXPECT_NE(right.out.find("Управление терминалом"), std::string::npos) << "the setup menu:\n" << right.out;

  // The setup's command line (the menu's last item), behind the same
  // password: the shell gets the console as the start-up left it, cooked, so
  // a typed line runs, and exit brings the menu back.  On a raw console the
  // line never ends and nothing runs.
  const labStep item = labRun({"keys", "<end>", "<enter>"});
  EXPECT_EQ(item.status, 0) << shown(item, *lab);
  const labStep unlocked =
      labRun({"keys", "--when", "Пароль Setup для командной строки", "--within", within, "s3cret", "<enter>"},
             2 * kCommandMs);
  EXPECT_EQ(unlocked.status, 0) << shown(unlocked, *lab);
  // A row of the prompt alone: the shell waits for a line.
  const labStep command = labRun({"keys", "--when", "\u2502#\n", "--within", within, "echo lab-ok", "<enter>"}, 2 * kCommandMs);
  EXPECT_EQ(command.status, 0) << "no prompt:\n" << shown(command, *lab) << unlocked.out;
  EXPECT_NE(command.out.find("\u2502lab-ok\n"), std::string::npos) << "the command's output:\n" << command.out;
  const labStep left = labRun({"keys", "exit", "<enter>"});
  EXPECT_EQ(left.status, 0) << shown(left, *lab);
  EXPECT_NE(left.out.find("Управление терминалом"), std::string::npos) << "the setup menu again:\n" << left.out;
  EXPECT_EQ(left.out.find("lab-ok"), std::string::npos) << "the menu drawn again:\n" << left.out;
}

namespace {

// velkor-spare's DHCP exchange (vkdrive dhcp).
labStep spareExchange() {
  return labRun({"in", "spare", std::string(VK_BUILD_DIR) + "/termlib/tests/vkdrive", "dhcp", "--fast"});
}

// The address an exchange took, "" when it took none.
std::string leaseOf(const labStep& exchange) {
  const size_t at = exchange.out.find("\nip=");
  return at == std::string::npos ? "" : exchange.out.substr(at + 4, exchange.out.find('\n', at + 4) - at - 4);
}

// Waits for the DHCP service's reading of the data root that a save in
// vkc's DHCP tools ends with, and tells whether it says what wanted holds:
// vkc saves its DHCP folder and then restarts its DHCP service; the lab
// reads the data root when it sees either, and the restart's reading is the
// last (where the service's stand-in runs; else the save's is the one).
// before: the readings made before the save.
bool dhcpSettles(const labScript& lab, size_t before, const std::function<bool(const std::string&)>& wanted) {
  const bool standIn = access((windowsTree() + "/vkc/vksvcservice.exe").c_str(), F_OK) == 0;
  const std::string last = standIn ? "the data root read again (vkc restarted \"Velkor DHCP\")"
                                   : "the data root read again (vkc saved its DHCP folder)";
  std::string reading;
  waitFor(
      [&] {
        const std::string progress = lab.progress();
        size_t n = 0;
        for (size_t at = 0; (at = progress.find("the data root read again (", at)) != std::string::npos; ++at)
          if (++n > before && progress.compare(at, last.size(), last) == 0)
            reading = progress.substr(at, progress.find('\n', at) - at);
        return !reading.empty();
      },
      kDhcpReadMs);
  return !reading.empty() && wanted(reading);
}

}  // namespace

namespace {

// Every file and folder under a folder, its type, size and times ("" when
// there is no such folder), less the names in skip: a folder nothing wrote
// into lists the same before and after.
std::string folderListing(const std::string& folder, const std::set<std::string>& skip = {}) {
  const std::string file = VK_LAB_STATE ".listing";
  unlink(file.c_str());
  shell("find '" + folder + "/' -mindepth 1 -printf '%P %y %s %T@ %C@\\n' 2>/dev/null | sort > '" + file + "'");
  const std::string all = readTextFile(file);
  unlink(file.c_str());
  std::string kept;
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find('\n', at), all.size());
    const std::string line = all.substr(at, end - at);
    if (!skip.count(line.substr(0, line.find(' ')))) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

// A Linux path as the lab's Wine names it (its Z: drive).
std::string onZ(const std::string& path) {
  std::string w = "Z:" + path;
  std::replace(w.begin(), w.end(), '/', '\\');
  return w;
}

}  // namespace

// 5, the DHCP service's tool pages: a range typed on the ranges page, a MAC
// put on the ignored list and taken off again (vkc's ip_range and
// ignore_macs ↔ what the DHCP service offers a client on the switch).
TEST_F(LabVkcUp, TheDhcpToolPagesDecideWhatASpareClientGets) {
  // What the lab does from here on leaves the build tree's Bin as it is
  // (checked at the end with the boot CD tool).  winnet's boot USB test
  // has its syslinux.exe write its command line there, and may run
  // alongside.
  const std::string buildBin = windowsTree() + "/Bin";
  const std::set<std::string> othersWrite = {"syslinux.cmdline"};
  const std::string buildBinBefore = folderListing(buildBin, othersWrite);
  ASSERT_NE(buildBinBefore, "") << buildBin;

  // The range .100-.150 becomes .200-.210 (host octets typed anew).
  std::vector<std::string> ranges = {"click button#tools", "click table#utility_list tr#dhcpranges"};
  for (const auto& [side, octets] : {std::pair<const char*, const char*>{"td#range[num=\"0\"]>input", "0.200"},
                                      {"td#range[num=\"0\"]>input:last-child", "0.210"}}) {
    ranges.push_back(std::string("click ") + side);
    ranges.push_back("key 35");  // End, then the old octets out
    for (int i = 0; i < 8; ++i) ranges.push_back("key 8");
    ranges.push_back(std::string("type ") + side + " " + octets);
  }
  ranges.push_back("click button#saveRanges");
  ranges.push_back("boxes");
  size_t readings = dhcpReadings(*lab);
  std::string out = vkc(*lab, ranges);
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/DHCP/ip_range"), "10.88.0.200-10.88.0.210\n") << out << labState(*lab);
  ASSERT_TRUE(dhcpSettles(*lab, readings, [](const std::string& l) { return l.find("ranges 10.88.0.200-10.88.0.210") != std::string::npos; }))
      << labState(*lab);
  const labStep leased = spareExchange();
  EXPECT_EQ(leased.status, 0) << shown(leased, *lab);
  const std::string lease = leaseOf(leased);
  const int last = lease.empty() ? 0 : std::atoi(lease.substr(lease.rfind('.') + 1).c_str());
  EXPECT_TRUE(lease.rfind("10.88.0.", 0) == 0 && last >= 200 && last <= 210) << "a lease in .200-.210: " << lease;

  // Its MAC ignored: no offer; taken off the list: a lease again.
  readings = dhcpReadings(*lab);
  out = vkc(*lab, {"click button#tools", "click table#utility_list tr#ignorelist", "type input#MACValue 02:00:00:00:00:99",
                   "click button#addNew", "click button#saveIgnoreList", "boxes"});
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/DHCP/ignore_macs"), "02:00:00:00:00:99\n") << out << labState(*lab);
  ASSERT_TRUE(dhcpSettles(*lab, readings, [](const std::string& l) { return l.find("ignored 02:00:00:00:00:99") != std::string::npos; }))
      << labState(*lab);
  // An ignored MAC gets no offer: the client gives up, saying so.
  const labStep ignored = spareExchange();
  EXPECT_EQ(ignored.status, 3) << shown(ignored, *lab);
  EXPECT_NE(ignored.out.find("Нет ответа от сервера dhcp."), std::string::npos) << shown(ignored, *lab);
  EXPECT_EQ(leaseOf(ignored), "") << ignored.out;
  readings = dhcpReadings(*lab);
  out = vkc(*lab, {"click button#tools", "click table#utility_list tr#ignorelist", "click widget#ignoredList>option",
                   "click button#removeFromList", "click button#saveIgnoreList", "boxes"});
  EXPECT_EQ(readTextFile(VK_LAB_STATE "/data/DHCP/ignore_macs"), "") << out << labState(*lab);
  ASSERT_TRUE(dhcpSettles(*lab, readings, [](const std::string& l) { return l.find("ignored") == std::string::npos; }))
      << labState(*lab);
  const labStep again = spareExchange();
  EXPECT_EQ(again.status, 0) << shown(again, *lab);
  EXPECT_EQ(leaseOf(again), lease) << "taken off the list: its lease again";

  // The service pages: "Velkor DHCP" (the stand-in registered under the
  // lab's Wine) relays dnsmasq's log and has answered vkc's address query
  // for the terminal's report (none of its addresses); "Velkor USBIP
  // Initiator" is the real vkusbip.exe.
  // vkcdrive's waits for a log line are guards too.
  const std::string until = "until-log " + std::to_string(vktest::guardMs(30000)) + " ";
  out = vkc(*lab, {"click button#tools", "click table#utility_list tr#dhcpservice", until + "DHCPACK(srv)",
                   until + "Address query answered: none of ours.", "click table#utility_list tr#usbipservice",
                   until + "Velkor USBIP Initiator service started."});

  // The service page's restart of "Velkor DHCP" has the DHCP service read
  // the data root again.
  if (access((windowsTree() + "/vkc/vksvcservice.exe").c_str(), F_OK) == 0) {
    const auto restarts = [&] {
      const std::string progress = lab->progress();
      size_t n = 0;
      for (size_t at = 0; (at = progress.find("(vkc restarted \"Velkor DHCP\")", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    const size_t earlier = restarts();
    out = vkc(*lab, {"click button#tools", "click table#utility_list tr#dhcpservice", "click button#service_restart"});
    EXPECT_TRUE(waitFor([&] { return restarts() > earlier; }, kDhcpReadMs)) << out << labState(*lab);
  }

  // The boot CD tool in the lab's own install: 5.0.7 listed (its folder of
  // TFTPDROOT holds velkor.pxe), the image made from its packages, and
  // mkisofs.exe's command line written beside the program in the lab's Bin
  // (a copy, no link into the build tree), never in the build tree's Bin.
  const std::string labBin = VK_LAB_STATE "/programs/Bin";
  char target[4096];
  EXPECT_LT(readlink(labBin.c_str(), target, sizeof target), 0) << labBin << " is a link";
  EXPECT_EQ(access((labBin + "/vkc.exe").c_str(), F_OK), 0) << labBin;
  EXPECT_NE(access((labBin + "/mkisofs.cmdline").c_str(), F_OK), 0) << "the build tree's leftovers were copied";
  const std::string image = VK_LAB_STATE "/bootcd.iso";
  unlink(image.c_str());
  out = vkc(*lab, {"click button#tools", "click table#utility_list tr#cdboot", "text widget#version", "choose " + image,
                   "click button#generatecd", "boxes"});
  EXPECT_NE(out.find("text 5.0.7"), std::string::npos) << "the installed version listed:\n" << out << labState(*lab);
  EXPECT_NE(out.find("box [Образ сформирован] Образ компакт-диска сформирован и записан в файл:\\n\\n" + onZ(image)),
            std::string::npos)
      << out << labState(*lab);
  const std::string listing = labCommand(*lab, {"in", "srv", "isoinfo", "-f", "-i", image});
  for (const char* name : {"/BOOT/ISOLINUX.BIN;1", "/CONFIGS/INITRD.VKC;1", "/PACKAGES/KERNEL", "/PACKAGES/INITRD",
                           "/PACKAGES/MEMTEST", "/PACKAGES/GRAPHIC"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << " on the CD:\n" << listing;
  const std::string line = readTextFile(labBin + "/mkisofs.cmdline");
  const std::string program = "\"" + onZ(labBin) + "\\mkisofs.exe\" -o \"" + onZ(image) + "\" ";
  EXPECT_EQ(line.substr(0, program.size()), program) << line;
  EXPECT_EQ(folderListing(buildBin, othersWrite), buildBinBefore) << "the lab wrote into " << buildBin;
  unlink(image.c_str());
  aUsbDevicePluggedIntoTheTerminalIsImported(*lab);

  // vkc closed by its user: the lab says that vkc.exe has ended, and how,
  // and stays up.
  labRun({"vkc", "close"}, kDriveMs);
  EXPECT_TRUE(waitFor([&] { return lab->progress().find("vkc.exe is gone (") != std::string::npos; }, kCommandMs))
      << labState(*lab);
  EXPECT_NE(lab->progress().find("vkc      vkc.exe is gone (it ended with status 0); the lab stays up without it."),
            std::string::npos)
      << labState(*lab);
  EXPECT_FALSE(lab->ended()) << labState(*lab);
}

namespace {

// A Windows tree for one lab: the built one, with Bin (and Docs) copied so
// that a case can change a file of it; the rest linked.
std::string treeVariant(const std::function<void(const std::string& bin)>& change) {
  const std::string tree = VK_LAB_STATE ".tree", built = windowsTree();
  shell("rm -rf '" + tree + "' && mkdir -p '" + tree + "'");
  // (without the command lines winnet's boot USB test may have its
  // syslinux.exe write there and remove while this copies)
  for (const char* entry : {"Bin", "Docs"})
    EXPECT_EQ(shell("mkdir -p '" + tree + "/" + entry + "' && cd '" + built + "/" + entry +
                    "' && tar --exclude='*.cmdline' -cf - . | tar -C '" + tree + "/" + entry + "' -xf -"),
              0)
        << entry;
  EXPECT_EQ(shell("cd '" + built + "' && for e in *; do [ -e '" + tree + "'/\"$e\" ] || ln -s \"$PWD/$e\" '" + tree +
                  "'/; done"),
            0);
  change(tree + "/Bin");
  return tree;
}

}  // namespace

// A step of vkc's side whose drive fails fails the lab and says which run
// failed and how: vkcdrive.exe that is no program ends at once, and the
// wait for vkc's pipe ends with it, naming its status; a DHCP tab the skin
// hides cannot be clicked ("error"), and the lab does not pass.
TEST(LabVkc, AFailedStepOfVkcsSideFailsTheLab) {
  if (access((windowsTree() + "/Bin/vkcdrive.exe").c_str(), F_OK) != 0)
    VK_SKIP_MISSING("no vkcdrive.exe in " << windowsTree() << "/Bin: vkc cannot be driven (scripts/build.sh windows)");
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string said;  // in the lab's progress
  } cases[] = {
      {"vkcdrive.exe is no program",
       [](const std::string& bin) {
         unlink((bin + "/vkcdrive.exe").c_str());
         writeTextFile(bin + "/vkcdrive.exe", "no program\n");
       },
       "The lab could not be set up: vkc's lab pipe did not answer: vkcdrive 'echo ready' ended with "},
      {"the skin hides the DHCP tab",
       [](const std::string& bin) {
         const std::string css = bin + "/skin/config-main.css";
         const std::string text = readTextFile(css);
         unlink(css.c_str());
         writeTextFile(css, text + "\ndiv[panel=panel-dhcp] { display: none; }\n");
       },
       "check    FAILED  vkc: its DHCP tab shown (vkcdrive 'click div[panel=panel-dhcp]' ended with 1 after "},
  };
  const char* given = std::getenv("VK_WINDOWS_TREE");
  const std::string saved = given ? given : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tree = treeVariant(c.change);
    setenv("VK_WINDOWS_TREE", tree.c_str(), 1);
    labScript script({"once", "--json"});
    if (given) setenv("VK_WINDOWS_TREE", saved.c_str(), 1);
    else unsetenv("VK_WINDOWS_TREE");
    const scriptRun run = script.finish(kVkcLabMs);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    const json r = jsonReader(run.out).read();
    ASSERT_EQ(r.type, json::OBJECT) << run.out;
    EXPECT_FALSE(r["ok"].flag);
    EXPECT_EQ(leftovers(labNamespaces(r)), "");
    shell("rm -rf '" + tree + "'");
  }
}
