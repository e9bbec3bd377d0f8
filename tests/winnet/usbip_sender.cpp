#include "usbip_sender.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netio.h"
#include "test_time.h"

namespace {

// The service waits only kRequestWaitMs (10 ms) from its accept for a
// request's bytes, as a terminal sends them at once.  On a busy machine a
// sender at normal priority can lose the processor between its connect and
// its send for longer than that, and the service then logs "nothing sent"
// for a request that did come: a request meant to go at once is sent at a
// real-time priority (the tests run as root), so that nothing runs between
// the two.
class promptSender {
 public:
  explicit promptSender(bool wanted) {
    if (!wanted || sched_getparam(0, &saved_) != 0) return;
    policy_ = sched_getscheduler(0);
    const sched_param fifo{1};
    raised_ = policy_ >= 0 && sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  }
  ~promptSender() { restore(); }
  void restore() {
    if (raised_) sched_setscheduler(0, policy_, &saved_);
    raised_ = false;
  }

 private:
  sched_param saved_{};
  int policy_ = -1;
  bool raised_ = false;
};

}  // namespace

usbipSendResult sendUsbipRequest(const char* server, const usbipRequestSend& request, int waitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return usbipSendResult::notConnected;
  promptSender prompt(request.delayMs == 0 && !request.bytes.empty());
  if (!connectWithin(fd, server, kUsbipRequestPort, static_cast<int>(vktest::guardMs(20000)))) {
    close(fd);
    return usbipSendResult::notConnected;
  }
  if (request.delayMs) usleep(request.delayMs * 1000);
  const size_t split = request.splitAt && request.splitAt < request.bytes.size() ? request.splitAt : 0;
  bool sent = true;
  if (split) {
    sent = sendAll(fd, request.bytes.substr(0, split));
    usleep(request.splitPauseMs * 1000);
    sent = sent && sendAll(fd, request.bytes.substr(split));
  } else if (!request.bytes.empty()) {
    sent = sendAll(fd, request.bytes);
  }
  prompt.restore();
  std::string reply;
  const bool ended = readToEnd(fd, reply, static_cast<int>(vktest::guardMs(waitMs)));
  close(fd);
  // A server that closes before the whole request went has closed it too.
  if (!sent) return usbipSendResult::closedByServer;
  if (!reply.empty()) return usbipSendResult::answered;
  return ended ? usbipSendResult::closedByServer : usbipSendResult::stillOpen;
}
