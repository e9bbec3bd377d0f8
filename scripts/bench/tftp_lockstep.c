/* The bound of a lockstep TFTP read: asks for a file with 1200-byte blocks,
 * acknowledges every datagram the moment it arrives and keeps nothing.
 * Usage: tftp_lockstep SERVER FILE.  For the benchmark only. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in server = {0};
  server.sin_family = AF_INET;
  server.sin_port = htons(69);
  server.sin_addr.s_addr = inet_addr(argv[1]);
  char request[600];
  int n = 0;
  request[n++] = 0;
  request[n++] = 1;
  n += sprintf(request + n, "%s", argv[2]) + 1;
  memcpy(request + n, "octet\0blksize\0" "1200\0", 19);
  n += 19;
  sendto(s, request, n, 0, (struct sockaddr*)&server, sizeof server);
  unsigned char packet[1500];
  for (;;) {
    socklen_t length = sizeof server;
    ssize_t got = recvfrom(s, packet, sizeof packet, 0, (struct sockaddr*)&server, &length);
    if (got < 4) return 1;
    unsigned char ack[4] = {0, 4, packet[2], packet[3]};
    if (packet[1] == 6) ack[2] = ack[3] = 0;
    else if (packet[1] != 3) return 1;
    sendto(s, ack, 4, 0, (struct sockaddr*)&server, sizeof server);
    if (packet[1] == 3 && got < 4 + 1200) return 0;
  }
}
