/*
 * Carries the test's calls over a socket pair to a forked helper and turns the helper's answers
 * back into results. Each public call goes through ask, which sends one list of words and blocks
 * until one list comes back, so requests and answers pair up by order alone. In the helper, serve
 * picks the action by the first word and keeps started programs in a vector whose indexes are the
 * numbers the test holds. Until attach has set up the socket, the calls return their failure
 * values.
 */
#include "supervisor_wine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "netio.h"
#include "sandbox.h"
#include "supervisor_lab.h"

namespace {

// Messages between the test and the helper: a count of words, then each
// word as a length and its bytes (lengths u32, host order).
bool writeAllBytes(int fd, const std::string& bytes) {
  // send may take only part of the bytes, so the loop goes on from at. MSG_NOSIGNAL makes a
  // vanished peer a false return instead of a SIGPIPE that would end the test.
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// End of file before size bytes counts as failure; this is how serve notices that the test is
// gone.
bool readAllBytes(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void putLength(std::string& out, size_t n) {
  const auto v = static_cast<uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// For example {"stop", "0", "5000"} becomes 4 + (4+4) + (4+1) + (4+4) = 25 bytes.
bool writeWords(int fd, const std::vector<std::string>& words) {
  std::string bytes;
  putLength(bytes, words.size());
  for (const std::string& w : words) {
    putLength(bytes, w.size());
    bytes += w;
  }
  return writeAllBytes(fd, bytes);
}

// A count over 4096 or a word over 64 MiB is refused before any memory is taken for it.
bool readWords(int fd, std::vector<std::string>& words) {
  words.clear();
  uint32_t count = 0;
  if (!readAllBytes(fd, &count, sizeof count) || count > 4096) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    if (!readAllBytes(fd, &n, sizeof n) || n > (64u << 20)) return false;
    std::string w(n, '\0');
    if (n > 0 && !readAllBytes(fd, w.data(), n)) return false;
    words.push_back(std::move(w));
  }
  return true;
}

int number(const std::string& text) { return std::atoi(text.c_str()); }

// The helper's side: serves requests until "quit" or the test's end of the
// socket.  Runs on this machine's root, in the terminal's network namespace
// (the programs join the server's).
void serve(NetLab& net, int fd, const std::string& display) {
  wineHost wine(net, "srv");
  wine.display = display;
  std::vector<wineHost::running> programs;
  // The pointer holds only until the next push_back, so it is looked up anew for each request. A
  // number out of range, such as the -1 of a failed start, gives null and ends as a bad request.
  auto program = [&](const std::string& id) -> wineHost::running* {
    const int i = number(id);
    return i >= 0 && i < static_cast<int>(programs.size()) ? &programs[static_cast<size_t>(i)] : nullptr;
  };
  std::vector<std::string> request;
  while (readWords(fd, request) && !request.empty() && request[0] != "quit") {
    const std::string what = request[0];
    std::vector<std::string> answer;
    // Answered per request rather than by exiting, so that attach's first request brings the
    // reason back into why.
    if (!wine.ok) {
      answer = {"-1", "no Wine prefix for the server"};
    } else if (what == "run" && request.size() > 2) {
      const wineHost::result r =
          wine.run(std::vector<std::string>(request.begin() + 2, request.end()), number(request[1]));
      answer = {std::to_string(r.status), r.output};
    } else if (what == "start" && request.size() > 1) {
      // A failed start keeps its slot and nothing is erased, so numbers stay valid: if the second
      // of three starts fails, the answers are 0, -1, 2.
      programs.push_back(wine.start(std::vector<std::string>(request.begin() + 1, request.end())));
      answer = {programs.back().pid > 0 ? std::to_string(programs.size() - 1) : "-1"};
    } else if (what == "wait" && request.size() == 4 && program(request[1])) {
      // Timed here, so the trip over the socket is not counted.
      const long long started = nowMs();
      const bool found = wine.waitFor(*program(request[1]), request[2], number(request[3]));
      answer = {found ? "1" : "0", std::to_string(nowMs() - started)};
    } else if (what == "output" && request.size() == 2 && program(request[1])) {
      answer = {wineHost::output(*program(request[1]))};
    } else if (what == "stop" && request.size() == 3 && program(request[1])) {
      answer = {std::to_string(wine.stop(*program(request[1]), number(request[2])))};
    } else if (what == "shell" && request.size() == 2) {
      answer = {std::to_string(::shell(request[1]))};
    } else {
      answer = {"-1", "bad request"};
    }
    if (!writeWords(fd, answer)) break;
  }
  for (wineHost::running& p : programs)
    if (p.pid > 0) wine.stop(p);
}

}  // namespace

// The prefix counts only at the start of a line: "seen A\nfiles B\n" with "seen " gives {"A"}.
std::vector<std::string> linesWith(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

serverWine::serverWine() { m_root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

serverWine::~serverWine() {
  if (m_helper > 0) {
    writeWords(m_socket, {"quit"});
    // Its Wine server and prefix take a moment to go.
    if (!waitUntil([&] { return waitpid(m_helper, nullptr, WNOHANG) == m_helper; }, 20000)) {
      kill(m_helper, SIGKILL);
      waitpid(m_helper, nullptr, 0);
    }
  }
  if (m_socket >= 0) close(m_socket);
  if (m_root >= 0) close(m_root);
}

bool serverWine::attach(supervisorLab& lab) {
  if (m_root < 0) {
    why = "this machine's root was not held";
    return false;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    why = "socketpair";
    return false;
  }
  // Text still buffered at the fork would be copied into the helper and printed a second time by
  // its own flush.
  std::fflush(nullptr);
  const pid_t pid = forkEndingWithParent();
  if (pid == 0) {
    // With its own copy of the test's end open, the helper would never see end of file when the
    // test goes away.
    close(pair[0]);
    signal(SIGPIPE, SIG_IGN);
    // Back on this machine's root, where Wine and the Windows tree are.
    if (fchdir(m_root) != 0 || chroot(".") != 0 || chdir("/") != 0) _exit(120);
    serve(lab.net, pair[1], display);
    std::fflush(nullptr);
    // Nothing of the test's (the lab's copy above all) is torn down here.
    _exit(0);
  }
  // Likewise here: once the helper is gone, ask must read end of file instead of blocking.
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    why = "fork";
    return false;
  }
  // Stored before the first request, so the destructor also ends a helper whose attach failed.
  m_helper = pid;
  m_socket = pair[0];
  const std::vector<std::string> hello = ask({"shell", "true"});
  if (hello.empty() || hello[0] != "0") {
    why = hello.size() > 1 ? hello[1] : "the helper did not answer";
    return false;
  }
  return true;
}

// An empty list means the exchange failed; serve's answers have at least one word.
std::vector<std::string> serverWine::ask(const std::vector<std::string>& request) {
  std::vector<std::string> answer;
  if (m_socket < 0 || !writeWords(m_socket, request) || !readWords(m_socket, answer)) return {};
  return answer;
}

wineHost::result serverWine::run(const std::vector<std::string>& args, int ms) {
  std::vector<std::string> request{"run", std::to_string(ms)};
  request.insert(request.end(), args.begin(), args.end());
  const std::vector<std::string> answer = ask(request);
  wineHost::result r;
  if (answer.size() == 2) {
    r.status = number(answer[0]);
    r.output = answer[1];
  }
  return r;
}

int serverWine::start(const std::vector<std::string>& args) {
  std::vector<std::string> request{"start"};
  request.insert(request.end(), args.begin(), args.end());
  const std::vector<std::string> answer = ask(request);
  return answer.size() == 1 ? number(answer[0]) : -1;
}

// *tookMs is set on a time-out too, but left alone when no answer came.
bool serverWine::waitFor(int program, const std::string& text, int ms, long long* tookMs) {
  const std::vector<std::string> answer = ask({"wait", std::to_string(program), text, std::to_string(ms)});
  if (answer.size() != 2) return false;
  if (tookMs) *tookMs = std::atoll(answer[1].c_str());
  return answer[0] == "1";
}

std::string serverWine::output(int program) {
  const std::vector<std::string> answer = ask({"output", std::to_string(program)});
  return answer.size() == 1 ? answer[0] : "";
}

int serverWine::stop(int program, int graceMs) {
  const std::vector<std::string> answer = ask({"stop", std::to_string(program), std::to_string(graceMs)});
  return answer.size() == 1 ? number(answer[0]) : -1;
}

int serverWine::shell(const std::string& line) {
  const std::vector<std::string> answer = ask({"shell", line});
  return answer.size() == 1 ? number(answer[0]) : -1;
}
