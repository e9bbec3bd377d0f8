/*
 * Runs a UDP server on a thread of its own in a lab host's network namespace and spoils its
 * answers as the faults ask. The constructor returns once run() has opened its sockets or failed;
 * run() then polls them and serves one transfer at a time, a new request replacing the old one. An
 * acknowledgement that matches sentBlock sends the next block, and a wait of over 100 ms since
 * sentAt sends the same one again. The thread writes helloSeen and requestSeen without a lock, so
 * call stop() before reading them.
 */
#include "tftp_support.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "netlab.h"

namespace {

int boundSocket(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendTo(int fd, const sockaddr_in& to, const std::string& d) {
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::string u16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The content goes in under the path "", which run() falls back to when it has no entry for the
// path asked for.
scriptedTftp::scriptedTftp(const std::string& host, std::optional<std::string> h, std::string c, tftpFaults f)
    : scriptedTftp(host, std::move(h), std::map<std::string, servedFile>{{"", {std::move(c), std::move(f)}}}) {}

scriptedTftp::scriptedTftp(const std::string& host, std::optional<std::string> h, std::map<std::string, servedFile> f)
    : hello(std::move(h)), files(std::move(f)) {
  worker = std::thread([this, host] { run(host); });
  while (state == 0) std::this_thread::yield();
}

scriptedTftp::~scriptedTftp() { stop(); }

void scriptedTftp::stop() {
  stopping = true;
  if (worker.joinable()) worker.join();
}

void scriptedTftp::run(const std::string& host) {
  // A socket belongs to the namespace its thread is in when it is made, so this has to come before
  // boundSocket().
  if (!joinNetns(host)) {
    state = -1;
    return;
  }
  const int listener = boundSocket("10.9.0.1", 69);
  const int foreignPort = boundSocket("10.9.0.1", 0);
  const int foreignAddress = boundSocket("10.9.0.3", 0);
  state = listener >= 0 && foreignPort >= 0 ? 1 : -1;
  if (state != 1) return;

  int transfer = -1;
  sockaddr_in client{};
  int sentBlock = -1;        // the last block sent (0: the OACK)
  long long sentAt = 0;
  int dataSends = 0, acks = 0;
  bool done = false;
  std::string content;
  tftpFaults faults;
  int blocks = 0;

  // Block 7 of 7500 bytes at 1200 starts at 7200 and carries 300 bytes; min() keeps substr() from
  // throwing when k lies past the end, which gives an empty block.
  auto block = [&](int k) {
    const size_t at = static_cast<size_t>(k - 1) * faults.blockSize;
    return u16(3) + u16(k) + content.substr(std::min(at, content.size()), faults.blockSize);
  };
  auto sendBlock = [&](int k) {
    // Noted before the faults, so a block that is dropped or swapped below still counts as sent
    // and the timer in the main loop repeats it.
    sentBlock = k;
    sentAt = nowMs();
    if (faults.silentFrom && k >= faults.silentFrom) return;
    if (faults.errorAt == k) {
      sendTo(transfer, client, u16(5) + u16(1) + "nope" + std::string(1, '\0'));
      done = true;
      return;
    }
    if (faults.tinyAt == k) sendTo(transfer, client, std::string("\0\3", 2));
    if (faults.foreignPortAt == k) sendTo(foreignPort, client, block(k));
    if (faults.foreignAddressAt == k && foreignAddress >= 0) sendTo(foreignAddress, client, block(k));
    if (faults.skipAt == k) {
      // Cleared so that the repeat after 100 ms sends block k itself.
      faults.skipAt = 0;
      sendTo(transfer, client, block(k + 1));
      return;
    }
    if (faults.dropEvery && ++dataSends % faults.dropEvery == 0) return;
    sendTo(transfer, client, block(k));
    if (faults.duplicateAt == k) sendTo(transfer, client, block(k));
  };
  auto sendFirst = [&] {
    if (faults.oack) {
      sentBlock = 0;
      sentAt = nowMs();
      sendTo(transfer, client, u16(6) + *faults.oack);
    } else {
      sendBlock(1);
    }
  };

  while (!stopping) {
    // poll() passes over negative descriptors, so transfer can stay -1 until the first request;
    // the 10 ms limit keeps the stop flag and the resend timer checked.
    pollfd p[4] = {{listener, POLLIN, 0}, {transfer, POLLIN, 0}, {foreignPort, POLLIN, 0}, {foreignAddress, POLLIN, 0}};
    poll(p, 4, 10);
    char b[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    if (p[0].revents & POLLIN) {
      const ssize_t n = recvfrom(listener, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      const std::string d(b, n > 0 ? n : 0);
      // Requests and hellos come to the same port; a datagram without the transfer mode "octet" is
      // taken for a hello.
      if (d.size() > 2 && d.find(std::string("octet\0", 6)) == std::string::npos) {
        helloSeen = d.substr(2);
        if (hello) sendTo(listener, from, *hello);
      } else if (d.size() > 2) {
        // A new transfer from a new port of ours; the previous one is over.
        requestSeen = d.substr(2, d.find('\0', 2) - 2);
        client = from;
        if (transfer >= 0) close(transfer);
        transfer = boundSocket("10.9.0.1", 0);
        auto served = files.find(requestSeen);
        if (served == files.end()) served = files.find("");
        if (served == files.end()) {
          sendTo(transfer, client, u16(5) + u16(1) + "File not found" + std::string(1, '\0'));
          done = true;
          continue;
        }
        content = served->second.content;
        faults = served->second.faults;
        // 7500 bytes at 1200 make 7 blocks; 2400 make 3, the last one empty, because only a block
        // shorter than the block size ends a transfer.
        blocks = static_cast<int>(content.size()) / faults.blockSize + 1;
        sentBlock = -1;
        dataSends = acks = 0;
        done = false;
        sendFirst();
      }
    }
    for (int i : {2, 3})
      if (p[i].revents & POLLIN) {
        const ssize_t n = recv(p[i].fd, b, sizeof b, 0);
        if (n >= 4 && b[0] == 0 && b[1] == 5 && b[3] == 5) ++strangerErrors;
      }
    if (transfer >= 0 && (p[1].revents & POLLIN)) {
      const ssize_t n = recv(transfer, b, sizeof b, 0);
      if (n == 4 && b[1] == 4 && !done) {
        const int acked = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
        if (faults.ignoreAckEvery && ++acks % faults.ignoreAckEvery == 0) continue;
        // Only the answer to the last block sent moves on, so a repeated older acknowledgement
        // sends nothing; after an OACK, acknowledgement 0 starts block 1.
        if (acked == sentBlock && acked < blocks) sendBlock(acked + 1);
        if (acked == blocks) done = true;
      }
    }
    // A real server sends its last datagram again when no answer comes.
    if (transfer >= 0 && !done && sentBlock >= 0 && nowMs() - sentAt > 100) {
      if (sentBlock == 0)
        sendFirst();
      else
        sendBlock(sentBlock);
    }
  }
  for (int fd : {listener, transfer, foreignPort, foreignAddress})
    if (fd >= 0) close(fd);
}
