// The terminal lab as CI runs it: scripts/lab.sh, headless, boots a terminal
// from dnsmasq through the real boot shell and supervisor to the session
// program's stand-in, plays the configurator and a stranger against it, and
// leaves nothing behind: no namespace, process or mount of its own, no file
// of this machine's.  The lab makes its namespaces itself (that is what is
// under test), so the cases run in this machine's namespaces and look at
// them from outside.  These cases run the lab without the configurator
// (--no-vkc: the lab plays its side); lab_vkc_test runs it with vkc.exe.
#include "lab_support.h"

TEST(Lab, OnceBootsToTheSessionAnswersAndLeavesNothing) {
  const std::string before = machineState();
  labScript script({"once", "--json", "--no-vkc"});
  const scriptRun run = script.finish(kLabOnceMs);
  const std::string log = "the lab's progress:\n" + run.err;
  ASSERT_EQ(run.status, 0) << log;
  const json r = jsonReader(run.out).read();
  ASSERT_EQ(r.type, json::OBJECT) << run.out;
  EXPECT_TRUE(r["ok"].flag) << r["stopped_at"].text;

  // DHCP and TFTP: the files in the boot's order.
  EXPECT_EQ(r["tftp_files"].texts(),
            (std::vector<std::string>{"Everyone/list.vkc", "Terminals/00.1A.2B.3C.4D.5E/config.vkc",
                                      "Everyone/all.vkc", "5.0.7/packages/f", "5.0.7/packages/graphic"}))
      << log;

  // The hand-over: the session program alone in its argument vector, in the
  // boot shell's own process, with the lease in /tmp/global.
  const json& h = r["handover"];
  EXPECT_EQ(h["argv"].text, "/sbin/gm");
  EXPECT_GT(h["pid"].integer(), 0);
  EXPECT_EQ(h["pid"].integer(), h["bootshell_pid"].integer()) << "execv, not a new process";
  EXPECT_TRUE(h["session_up"].flag) << "\"[gm] session up\" through catctl and the log link";
  const std::string global = bytesOf(h["global_hex"].text);
  ASSERT_EQ(global.size(), 259u);
  char verifier[33];
  setupPasswordVerifier("velkor", verifier);
  EXPECT_EQ(fieldAt(global, 0, 12), std::string("\x0a\x58\x00\x0a\xff\xff\xff\x00\x0a\x58\x00\x01", 12))
      << "address, mask and router of the lease";
  EXPECT_EQ(fieldAt(global, 52, 5), std::string("lab1\0", 5)) << "the host name from list.vkc";
  EXPECT_EQ(fieldAt(global, 185, 4), std::string("\x0a\x58\x00\x01", 4)) << "the DHCP server";
  EXPECT_EQ(fieldAt(global, 189, 33), std::string(verifier, 33)) << "option 18";
  EXPECT_EQ(fieldAt(global, 226, 1), std::string("\x01", 1)) << "a valid lease";
  EXPECT_EQ(fieldAt(global, 227, 4), std::string(4, '\0')) << "a network boot";
  EXPECT_EQ(fieldAt(global, 253, 6), std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6));

  // Discovery: the announcement at network-up and the answer to a probe.
  EXPECT_TRUE(r["discovery"]["announced"].flag);
  EXPECT_EQ(r["discovery"]["dhcp_server"].text, "10.88.0.1");
  EXPECT_EQ(r["discovery"]["boot"].text, "network");
  const json& s = r["services"];
  EXPECT_TRUE(s["probe_answered"].flag);
  EXPECT_EQ(s["probe_host"].text, "lab1");

  // HTTP from the server, and the control page refused to a stranger.
  EXPECT_EQ(s["index_status"].integer(), 200);
  const std::vector<std::string> index = s["index_text"].texts();
  EXPECT_NE(std::find(index.begin(), index.end(), "Compiled Config file  (/config)"), index.end());
  EXPECT_EQ(s["config_status"].integer(), 200);
  const std::vector<std::string> config = s["config_lines"].texts();
  for (const char* line : {"server=10.88.0.1", "managed=10.88.0.1", "httpd=10.88.0.1"})
    EXPECT_NE(std::find(config.begin(), config.end(), line), config.end()) << line;
  EXPECT_EQ(s["reboot_from_out_status"].integer(), 403);

  // Remote commands: update from the server, refused to the stranger, then
  // restart, which ends the terminal's PID namespace as a reboot.
  EXPECT_EQ(s["update_reply"].text, std::string("\0OK. Going to reboot when possible.\r\n\0", 38));
  EXPECT_EQ(s["update_marker"].text, "update");
  EXPECT_TRUE(s["update_from_out_connected"].flag);
  EXPECT_EQ(s["update_from_out_reply"].text, "") << "closed without a reply";
  EXPECT_EQ(s["restart_reply"].text, std::string("\0OK. Going to reboot.\r\n\0", 24));
  EXPECT_EQ(s["ended_by"].text, "SIGHUP");
  // The session's client said how it ended (or that it is not installed).
  EXPECT_NE(s["session_client"].text, "");
  EXPECT_GT(r["boot_ms"].integer(), 0);
  std::printf("booted to hand-over in %lld ms (boot shell to hand-over %lld ms); the lab took %lld ms\n",
              r["boot_ms"].integer(), r["bootshell_to_handover_ms"].integer(), run.ms);

  // Nothing of the lab is left, and nothing of this machine changed.
  const std::set<std::string> namespaces = labNamespaces(r);
  EXPECT_EQ(namespaces.size(), 7u) << "the lab's own, the switch, three hosts, the mounts, the terminal's PIDs";
  EXPECT_EQ(leftovers(namespaces), "");
  EXPECT_NE(kill(static_cast<pid_t>(r["lab_pid"].integer()), 0), 0);
  EXPECT_NE(access(VK_LAB_STATE "/vklab.pid", F_OK), 0);
  EXPECT_EQ(machineState(), before);
}

TEST(Lab, UpClearsALabLeftRunningAndDownEndsIt) {
  const std::string pidFile = VK_LAB_STATE "/vklab.pid";
  // A pid file of another program (a crash's leftover whose pid was reused):
  // down leaves that program alone and drops the file.
  shell("mkdir -p " VK_LAB_STATE);
  ASSERT_TRUE(writeTextFile(pidFile, std::to_string(getpid()) + "\n"));
  ASSERT_EQ(labScript({"down"}).finish(kLabDownMs).status, 0);
  EXPECT_NE(access(pidFile.c_str(), F_OK), 0);

  // Up, or given up: a lab that could not be set up has ended, and says why.
  auto isUp = [](const labScript& s) {
    return [&s] { return s.progress().find("The lab is up") != std::string::npos; };
  };
  auto upOrEnded = [&isUp](const labScript& s) {
    return [&s, up = isUp(s)] { return s.ended() || up(); };
  };
  labScript first({"up", "--json", "--no-vkc"});
  waitFor(upOrEnded(first), kLabUpMs);
  ASSERT_TRUE(isUp(first)()) << first.progress();
  const std::string firstPid = readTextFile(pidFile);

  // Another up for the same folder ends the first lab, then boots its own.
  labScript second({"up", "--json", "--no-vkc"});
  const scriptRun firstRun = first.finish(kLabDownMs);
  EXPECT_EQ(firstRun.status, 0) << firstRun.err;
  EXPECT_NE(firstRun.err.find("The lab has ended"), std::string::npos) << firstRun.err;
  waitFor(upOrEnded(second), kLabUpMs);
  ASSERT_TRUE(isUp(second)()) << second.progress();
  EXPECT_NE(readTextFile(pidFile), firstPid);

  // An up --show whose display has no X server is refused before it ends
  // anything: the running lab stays.
  ASSERT_NE(access("/tmp/.X11-unix/X4711", F_OK), 0) << "this machine has an X server :4711";
  const std::string secondPid = readTextFile(pidFile);
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  setenv("DISPLAY", ":4711", 1);
  labScript show({"up", "--show"});
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  const scriptRun refused = show.finish(kLabDownMs);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_EQ(refused.err, "vklab: --show: no X server on DISPLAY=:4711 (no /tmp/.X11-unix/X4711)\n");
  EXPECT_FALSE(second.ended()) << second.progress();
  EXPECT_EQ(readTextFile(pidFile), secondPid);

  const scriptRun down = labScript({"down"}).finish(kLabDownMs);
  EXPECT_EQ(down.status, 0) << down.err;
  const scriptRun secondRun = second.finish(kLabDownMs);
  EXPECT_EQ(secondRun.status, 0) << secondRun.err;

  std::set<std::string> namespaces;
  for (const scriptRun* run : {&firstRun, &secondRun}) {
    const json r = jsonReader(run->out).read();
    ASSERT_EQ(r.type, json::OBJECT) << run->out;
    EXPECT_GT(r["boot_ms"].integer(), 0);
    const std::set<std::string> own = labNamespaces(r);
    EXPECT_EQ(own.size(), 7u);
    namespaces.insert(own.begin(), own.end());
  }
  EXPECT_EQ(leftovers(namespaces), "");
  EXPECT_NE(access(pidFile.c_str(), F_OK), 0);
}

// --show puts vkc's window on the caller's X server, which the lab's server
// (a network of its own) reaches through the server's socket in
// /tmp/.X11-unix alone.  Without such a server the lab refuses at once, says
// why, and makes nothing.
TEST(Lab, ShowWithoutALocalXServerIsRefused) {
  const std::string state = VK_LAB_STATE ".show", said = state + ".err";
  ASSERT_NE(access("/tmp/.X11-unix/X4711", F_OK), 0) << "this machine has an X server :4711";
  const struct {
    const char* display;  // null: not set
    std::string said;
  } cases[] = {
      {nullptr, "--show needs DISPLAY"},
      {"", "--show needs DISPLAY"},
      {":4711", "--show: no X server on DISPLAY=:4711 (no /tmp/.X11-unix/X4711)"},
      {"unix:4711.0", "--show: no X server on DISPLAY=unix:4711.0 (no /tmp/.X11-unix/X4711)"},
      {"localhost:10.0", "--show needs an X server of this machine (DISPLAY=:N), not DISPLAY=localhost:10.0"},
      {":x", "--show needs an X server of this machine (DISPLAY=:N), not DISPLAY=:x"},
  };
  for (const auto& c : cases) {
    const std::string display = c.display ? std::string("DISPLAY='") + c.display + "'" : "-u DISPLAY";
    const int status = shell("env " + display + " " VK_BUILD_DIR "/tests/lab/vklab up --state " + state +
                             " --build " VK_BUILD_DIR " --windows " VK_BUILD_DIR "/../windows --show 2>" + said);
    EXPECT_EQ(status, 2) << display;
    EXPECT_EQ(readTextFile(said), "vklab: " + c.said + "\n") << display;
    EXPECT_NE(access(state.c_str(), F_OK), 0) << display << ": nothing made";
  }
  // The socket a crashed X server left, with nobody listening on it (in a
  // /tmp of the test's own).
  EXPECT_SANDBOXED([&] {
    ASSERT_EQ(shell("mkdir -p /tmp/.X11-unix && python3 -c 'import socket; socket.socket(socket.AF_UNIX)"
                    ".bind(\"/tmp/.X11-unix/X4711\")'"),
              0);
    const int status = shell("env DISPLAY=:4711 " VK_BUILD_DIR "/tests/lab/vklab check-show 2>" + said);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(readTextFile(said),
              "vklab: --show: no X server answers on DISPLAY=:4711 (/tmp/.X11-unix/X4711: Connection refused)\n");
  });
  unlink(said.c_str());
}

// A lab stopped while its terminal boots says that a stop was asked for,
// and where the boot stood, never that the boot stopped there by itself.
// An empty data folder holds the boot: with no configuration file the boot
// shell waits for a key in its message about the video wizard.
TEST(Lab, AStopDuringTheBootIsSaidAsSuch) {
  const std::string empty = VK_LAB_STATE ".empty";
  shell("rm -rf " + empty + " && mkdir -p " + empty);
  labScript lab({"up", "--json", "--tree", empty});
  const auto held = [&] { return lab.progress().find("мастер настройки видеокарты") != std::string::npos; };
  EXPECT_TRUE(waitFor([&] { return lab.ended() || held(); }, kLabUpMs)) << lab.progress();
  EXPECT_FALSE(lab.ended()) << lab.progress();
  EXPECT_EQ(labScript({"down"}).finish(kLabDownMs).status, 0);
  const scriptRun run = lab.finish(kLabDownMs);
  EXPECT_NE(run.err.find("The lab was stopped (SIGTERM) during the boot, which stood at: the configuration download\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("The boot stopped at"), std::string::npos) << run.err;
  const json r = jsonReader(run.out).read();
  ASSERT_EQ(r.type, json::OBJECT) << run.out;
  EXPECT_FALSE(r["ok"].flag);
  EXPECT_EQ(r["stopped_at"].text, "the configuration download");
  EXPECT_EQ(leftovers(labNamespaces(r)), "");
  shell("rm -rf " + empty);
}
