// A test's hold on a few system calls of one thread: a seccomp filter that
// hands each of them to a listener (SECCOMP_RET_USER_NOTIF), where the test
// sees the call, may act first and then lets it go on.  Every other call, and
// every call of another architecture, passes untouched.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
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

}  // namespace vktest
