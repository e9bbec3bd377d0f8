// Test helper: interrupts this process with SIGALRM every millisecond (the
// handler is installed without SA_RESTART) while it lives, so that blocking
// system calls return early with EINTR or with a partial count.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

struct Interrupter {
  struct sigaction old;
  Interrupter() {
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, &old);
    itimerval t = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &t, nullptr);
  }
  ~Interrupter() {
    itimerval t = {};
    setitimer(ITIMER_REAL, &t, nullptr);
    sigaction(SIGALRM, &old, nullptr);
  }
  // Helper threads call this so that the signals all hit the thread under test.
  static void spareThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
};
