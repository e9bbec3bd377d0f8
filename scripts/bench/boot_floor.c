/* The bare bound of a boot's network work: the DHCP exchange and the TFTP
 * reads the boot did, replayed by one process in lockstep, each step sent
 * the moment the last one was answered, nothing kept.  For the benchmark
 * only (scripts/bench/boot.sh).
 *   boot_floor IFACE MAC SERVER STEP...
 *     dora[:HOST]   DISCOVER, the first OFFER, REQUEST, ACK (broadcast); the
 *                   leased address then goes on IFACE, as the boot puts it
 *     renew[:HOST]  a unicast REQUEST from the leased address, to its ACK
 *     hello         the boot shell's question for a Velkor TFTP server (a
 *                   read request without a mode), to its answer
 *     get:PATH      a read with 1200-byte blocks, to the last block or an error
 * Exits 0 when every step was answered, 1 when one timed out (1 s). */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static unsigned char mac[6];
static struct in_addr leased, mask, server;
static int dhcpSocket = -1;

static int option(unsigned char* o, int at, int code, int length, const void* value) {
  o[at] = code;
  o[at + 1] = length;
  memcpy(o + at + 2, value, length);
  return at + 2 + length;
}

/* A BOOTP request as the boot's client builds it: type, host name when it
 * has one, vendor class, the parameter list. */
static int request(unsigned char* p, int type, unsigned xid, const char* host) {
  memset(p, 0, 548);
  p[0] = 1, p[1] = 1, p[2] = 6;
  memcpy(p + 4, &xid, 4);
  memcpy(p + 28, mac, 6);
  memcpy(p + 236, "\x63\x82\x53\x63", 4);
  unsigned char t = type;
  int n = option(p, 240, 53, 1, &t);
  if (host && *host) n = option(p, n, 12, strlen(host), host);
  n = option(p, n, 60, 6, "velkor");
  n = option(p, n, 55, 9, "\x01\x03\x06\x0c\x0f\x12\x1a\x42\x43");
  return n;
}

static int finish(unsigned char* p, int n) {
  p[n++] = 255;
  return n < 300 ? 300 : n;
}

/* The reply to xid of the type wanted (2 offer, 5 ack); 0 on a time-out. */
static int reply(unsigned char* p, unsigned xid, int wanted) {
  for (;;) {
    ssize_t n = recv(dhcpSocket, p, 1500, 0);
    if (n < 0) return 0;
    if (n < 244 || p[0] != 2 || memcmp(p + 4, &xid, 4) != 0) continue;
    for (int at = 240; at + 2 < n && p[at] != 255; at += p[at] ? 2 + p[at + 1] : 1)
      if (p[at] == 53 && p[at + 2] == wanted) return 1;
  }
}

static void findOption(const unsigned char* p, int code, void* value) {
  for (int at = 240; at < 548 && p[at] != 255; at += p[at] ? 2 + p[at + 1] : 1)
    if (p[at] == code) memcpy(value, p + at + 2, 4);
}

static int dora(const char* iface, const char* host) {
  unsigned char p[1500];
  unsigned xid = random();
  struct sockaddr_in all = {.sin_family = AF_INET, .sin_port = htons(67), .sin_addr.s_addr = INADDR_BROADCAST};
  int n = request(p, 1, xid, host);
  p[10] = 0x80; /* broadcast replies: no address is on the link yet */
  sendto(dhcpSocket, p, finish(p, n), 0, (struct sockaddr*)&all, sizeof all);
  if (!reply(p, xid, 2)) return 0;
  struct in_addr offered, id;
  memcpy(&offered, p + 16, 4);
  findOption(p, 54, &id);
  mask.s_addr = htonl(0xffffff00);
  n = request(p, 3, xid, host);
  p[10] = 0x80;
  n = option(p, n, 50, 4, &offered);
  n = option(p, n, 54, 4, &id);
  sendto(dhcpSocket, p, finish(p, n), 0, (struct sockaddr*)&all, sizeof all);
  if (!reply(p, xid, 5)) return 0;
  memcpy(&leased, p + 16, 4);
  findOption(p, 1, &mask);
  struct ifreq r = {0};
  snprintf(r.ifr_name, sizeof r.ifr_name, "%s", iface);
  struct sockaddr_in* a = (struct sockaddr_in*)&r.ifr_addr;
  a->sin_family = AF_INET;
  a->sin_addr = leased;
  if (ioctl(dhcpSocket, SIOCSIFADDR, &r) != 0) return perror("SIOCSIFADDR"), 0;
  a->sin_addr = mask;
  if (ioctl(dhcpSocket, SIOCSIFNETMASK, &r) != 0) return perror("SIOCSIFNETMASK"), 0;
  return 1;
}

static int renew(const char* host) {
  unsigned char p[1500];
  unsigned xid = random();
  int n = request(p, 3, xid, host);
  memcpy(p + 12, &leased, 4);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(67), .sin_addr = server};
  sendto(dhcpSocket, p, finish(p, n), 0, (struct sockaddr*)&to, sizeof to);
  return reply(p, xid, 5);
}

/* One TFTP request and its lockstep answer, from a port of its own. */
static int tftp(const char* path, int hello) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct timeval wait = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct sockaddr_in peer = {.sin_family = AF_INET, .sin_port = htons(69), .sin_addr = server};
  char out[600];
  int n = 0;
  out[n++] = 0;
  out[n++] = 1;
  n += snprintf(out + n, sizeof out - n - 32, "%s", path) + 1;
  if (!hello) memcpy(out + n, "octet\0blksize\0" "1200\0", 19), n += 19;
  sendto(s, out, n, 0, (struct sockaddr*)&peer, sizeof peer);
  unsigned char in[1500];
  int ok = 0;
  for (;;) {
    socklen_t length = sizeof peer;
    ssize_t got = recvfrom(s, in, sizeof in, 0, (struct sockaddr*)&peer, &length);
    if (got < 4) break;
    if (in[1] == 5) { ok = 1; break; } /* an error answers too: a file not there */
    unsigned char ack[4] = {0, 4, in[2], in[3]};
    if (in[1] == 6) ack[2] = ack[3] = 0;
    else if (in[1] != 3) break;
    sendto(s, ack, 4, 0, (struct sockaddr*)&peer, sizeof peer);
    if (in[1] == 3 && got < 4 + 1200) { ok = 1; break; }
  }
  close(s);
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 5 || sscanf(argv[2], "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", mac, mac + 1, mac + 2, mac + 3, mac + 4, mac + 5) != 6 ||
      inet_aton(argv[3], &server) == 0) {
    fprintf(stderr, "usage: boot_floor IFACE MAC SERVER STEP...\n");
    return 2;
  }
  struct timeval now;
  gettimeofday(&now, NULL);
  srandom(now.tv_usec ^ getpid());
  dhcpSocket = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  struct timeval wait = {1, 0};
  setsockopt(dhcpSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(dhcpSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(dhcpSocket, SOL_SOCKET, SO_BINDTODEVICE, argv[1], strlen(argv[1]));
  setsockopt(dhcpSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct sockaddr_in self = {.sin_family = AF_INET, .sin_port = htons(68)};
  if (bind(dhcpSocket, (struct sockaddr*)&self, sizeof self) != 0) return perror("bind 68"), 1;
  for (int i = 4; i < argc; ++i) {
    const char* step = argv[i];
    const char* host = strchr(step, ':') ? strchr(step, ':') + 1 : "";
    int ok;
    if (strncmp(step, "dora", 4) == 0) ok = dora(argv[1], host);
    else if (strncmp(step, "renew", 5) == 0) ok = renew(host);
    else if (strcmp(step, "hello") == 0) ok = tftp("Velkor v.5.0.7 at the floor.", 1);
    else if (strncmp(step, "get:", 4) == 0) ok = tftp(step + 4, 0);
    else return fprintf(stderr, "boot_floor: unknown step %s\n", step), 2;
    if (!ok) return fprintf(stderr, "boot_floor: no answer to %s\n", step), 1;
  }
  return 0;
}
