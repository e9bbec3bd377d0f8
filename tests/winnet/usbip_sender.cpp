#include "usbip_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include "netio.h"
#include "test_time.h"

usbipSendResult sendUsbipRequest(const char* server, const usbipRequestSend& request, int waitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return usbipSendResult::notConnected;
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
  std::string reply;
  const bool ended = readToEnd(fd, reply, static_cast<int>(vktest::guardMs(waitMs)));
  close(fd);
  // A server that closes before the whole request went has closed it too.
  if (!sent) return usbipSendResult::closedByServer;
  if (!reply.empty()) return usbipSendResult::answered;
  return ended ? usbipSendResult::closedByServer : usbipSendResult::stillOpen;
}
