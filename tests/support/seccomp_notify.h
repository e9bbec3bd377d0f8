// A test's hold on a few system calls of one thread: a seccomp filter that
// hands each of them to a listener (SECCOMP_RET_USER_NOTIF), where the test
// sees the call, may act first and then lets it go on.  Every other call, and
// every call of another architecture, passes untouched.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace vktest {

// Installs the filter on the calling thread (and what it starts from now on);
// the listener's descriptor, or -1 when the kernel refused it.  A caller
// without CAP_SYS_ADMIN sets PR_SET_NO_NEW_PRIVS first.
inline int notifyOnCalls(std::initializer_list<long> calls) {
  const unsigned char n = static_cast<unsigned char>(calls.size());
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // The i-th comparison jumps over the ones after it and the allow.
  unsigned char i = 0;
  for (long call : calls) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), static_cast<unsigned char>(n - i), 0));
    ++i;
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Answers the listener's notices until it hangs up (no process under the
// filter is left) or fails: decide(notice, answer) sees each call, with the
// answer preset to let it go on, and may act first or change the answer.
template <class Decide>
void answerCalls(int listener, Decide decide) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!(p.revents & POLLIN)) return;
    seccomp_notif notice{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0) {
      // (the caller gone meanwhile: ENOENT)
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    seccomp_notif_resp answer{};
    answer.id = notice.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    decide(notice, answer);
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

// A listener handed to another process: one byte over a Unix socket with
// the descriptor beside it.
class DescriptorMessage {
 public:
  DescriptorMessage() {
    m_message.msg_iov = &m_data;
    m_message.msg_iovlen = 1;
    m_message.msg_control = m_room;
    m_message.msg_controllen = sizeof m_room;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;  // the message points into it
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
  // True when fd went over socket.
  bool send(int socket, int fd) {
    cmsghdr* c = CMSG_FIRSTHDR(&m_message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(socket, &m_message, MSG_NOSIGNAL) == 1;
  }
  // The descriptor that came over socket (close-on-exec), or -1.
  int receive(int socket) {
    if (recvmsg(socket, &m_message, MSG_CMSG_CLOEXEC) != 1) return -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&m_message);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
  }

 private:
  char m_byte = 0;
  iovec m_data{&m_byte, 1};
  alignas(cmsghdr) char m_room[CMSG_SPACE(sizeof(int))] = {};
  msghdr m_message{};
};

}  // namespace vktest
