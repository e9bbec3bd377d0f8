// A test's hold on a few system calls of one thread: a seccomp filter that
// hands each of them to a listener (SECCOMP_RET_USER_NOTIF), where the test
// sees the call, may act first and then lets it go on.  Every other call, and
// every call of another architecture, passes untouched.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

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
