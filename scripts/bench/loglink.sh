#!/usr/bin/env bash
# The supervisor carrying log lines, in namespaces of the run's own: four
# catctl clients send 1,000,000 LOG frames of 80 characters in all, and a
# configurator stand-in in another network namespace reads them off the log
# link (TCP 779 over a veth pair).  Three runs, each with a fresh supervisor
# as PID 1 of its own PID namespace (private /tmp and /dev, a FIFO in place
# of /proc/kmsg, so it never reads this machine's kernel log):
#   live   lines/s, lines lost, the supervisor's VmHWM before and after;
#   spool  no configurator: every line goes to /tmp/all.log, which must stay
#          under its 4 MiB cap; lines/s;
#   relay  a bare loop (unix socket to TCP, poll, no logging) carrying the
#          same frames to the same reader, as the bound; the ratio.
# Run by hand as root:  scripts/bench/loglink.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}
bash "$root/scripts/deps.sh"
[ -x "$out/linux/tolvane/tolvane" ] || bash "$root/scripts/build.sh" linux "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sender SOCKET NAME COUNT: one catctl client.  Frames of 80 characters and
# their 0 go out in large writes; at the end it shuts its side and waits for
# the server to close, which happens only once every frame has been read.
cat > "$work/sender.c" <<'C'
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static void put(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) { perror("sender: write"); exit(1); }
    p += r;
    n -= (size_t)r;
  }
}

int main(int argc, char **argv) {
  if (argc != 4 || strlen(argv[2]) > 30) { fprintf(stderr, "usage: sender SOCKET NAME COUNT\n"); return 2; }
  long count = atol(argv[3]);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {.sun_family = AF_UNIX};
  snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[1]);
  if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) { perror("sender: connect"); return 1; }
  uint32_t length = (uint32_t)strlen(argv[2]) + 1;
  char hello[40];
  memcpy(hello, &length, 4);
  memcpy(hello + 4, argv[2], length);
  put(fd, hello, 4 + length);
  enum { TEXT = 80, FRAME = 3 + TEXT + 1 };
  static char buf[FRAME * 780];
  static const char filler[] = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopq";
  size_t used = 0;
  for (long i = 0; i < count; ++i) {
    char *f = buf + used;
    f[0] = 1;
    f[1] = (char)(TEXT + 1);
    f[2] = 0;
    snprintf(f + 3, TEXT + 1, "%010u %s", (unsigned)i, filler);
    used += FRAME;
    if (used + FRAME > sizeof buf) { put(fd, buf, used); used = 0; }
  }
  put(fd, buf, used);
  shutdown(fd, SHUT_WR);
  char c;
  while (read(fd, &c, 1) > 0) {}
  return 0;
}
C

# peer ADDRESS PORT EXPECTED READYFILE: the configurator's side of the log
# link.  Reads the hello, then records (u8 type, u32 length, text); touches
# READYFILE at the supervisor's "Connection from vkc.exe" line.  Ends at
# EXPECTED records of the senders or after 3 s without data, printing: their
# records, all records, all bytes, the wall clock (ms) of their last record.
cat > "$work/peer.c" <<'C'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int fd;
static char buf[1 << 18];
static size_t have, pos;

static long long nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static int fill(void) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 3000) <= 0) return 0;
  ssize_t r = read(fd, buf, sizeof buf);
  if (r <= 0) return 0;
  have = (size_t)r;
  pos = 0;
  return 1;
}

// Takes n bytes into out, or skips them when out is null.
static int get(void *out, size_t n) {
  char *o = out;
  while (n) {
    if (pos == have && !fill()) return 0;
    size_t k = have - pos < n ? have - pos : n;
    if (o) { memcpy(o, buf + pos, k); o += k; }
    pos += k;
    n -= k;
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 5) { fprintf(stderr, "usage: peer ADDRESS PORT EXPECTED READYFILE\n"); return 2; }
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[2]))};
  if (inet_pton(AF_INET, argv[1], &a.sin_addr) != 1) { fprintf(stderr, "peer: bad address\n"); return 2; }
  long expected = atol(argv[3]);
  for (int i = 0;; ++i) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) == 0) break;
    close(fd);
    if (i == 100) { perror("peer: connect"); return 1; }
    usleep(50000);
  }
  uint32_t length;
  if (!get(&length, 4) || !get(NULL, length)) { fprintf(stderr, "peer: no hello\n"); return 1; }
  static char text[4096];
  long ours = 0, records = 0;
  unsigned long long bytes = 0;
  long long last = 0;
  int ready = 0;
  while (ours < expected) {
    unsigned char h[5];
    if (!get(h, 5)) break;
    uint32_t n = h[1] | h[2] << 8 | h[3] << 16 | (uint32_t)h[4] << 24;
    size_t head = n < sizeof text - 1 ? n : sizeof text - 1;
    if (!get(text, head) || !get(NULL, n - head)) break;
    text[head] = 0;
    ++records;
    bytes += 5 + n;
    if (h[0] == 1 && strncmp(text, "[lb", 3) == 0) {
      ++ours;
      last = nowMs();
    } else if (!ready && strstr(text, "Connection from vkc.exe")) {
      ready = 1;
      FILE *f = fopen(argv[4], "w");
      if (f) fclose(f);
    }
  }
  printf("%ld %ld %llu %lld\n", ours, records, bytes, last);
  return 0;
}
C

# relay SOCKET PORT CLIENTS: the bound.  Takes the reader on TCP PORT (hello
# of length 0 and one "Connection from vkc.exe" record), then CLIENTS catctl
# clients on SOCKET; their LOG frames go out as records "[name] text" in
# large blocking writes.  Ends when every client has closed.
cat > "$work/relay.c" <<'C'
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { MAXCLIENTS = 16 };
struct client { int fd; char prefix[40]; size_t prefixLength; char buf[1 << 16]; size_t have; };
static struct client clients[MAXCLIENTS];
static char out[1 << 18];
static size_t outUsed;
static int tcp;

static void put(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) { perror("relay: write"); exit(1); }
    p += r;
    n -= (size_t)r;
  }
}
static int take(int fd, void *p, size_t n) {
  char *o = p;
  while (n) {
    ssize_t r = read(fd, o, n);
    if (r <= 0) return 0;
    o += r;
    n -= (size_t)r;
  }
  return 1;
}
static void flush(void) { put(tcp, out, outUsed); outUsed = 0; }
static void record(const char *prefix, size_t p, const char *text, size_t t) {
  if (outUsed + 5 + p + t > sizeof out) flush();
  uint32_t n = (uint32_t)(p + t);
  out[outUsed] = 1;
  memcpy(out + outUsed + 1, &n, 4);
  memcpy(out + outUsed + 5, prefix, p);
  memcpy(out + outUsed + 5 + p, text, t);
  outUsed += 5 + n;
}

int main(int argc, char **argv) {
  if (argc != 4) { fprintf(stderr, "usage: relay SOCKET PORT CLIENTS\n"); return 2; }
  int wanted = atoi(argv[3]);
  if (wanted < 1 || wanted > MAXCLIENTS) return 2;
  int one = 1;
  int tl = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(tl, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in in = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[2]))};
  int ul = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un un = {.sun_family = AF_UNIX};
  snprintf(un.sun_path, sizeof un.sun_path, "%s", argv[1]);
  unlink(un.sun_path);
  if (bind(tl, (struct sockaddr *)&in, sizeof in) || listen(tl, 1) || bind(ul, (struct sockaddr *)&un, sizeof un) ||
      listen(ul, MAXCLIENTS)) { perror("relay: listen"); return 1; }
  tcp = accept(tl, NULL, NULL);
  if (tcp < 0) { perror("relay: accept"); return 1; }
  static const char greeting[] = "Connection from vkc.exe (relay).";
  uint32_t zero = 0;
  put(tcp, (const char *)&zero, 4);
  record("", 0, greeting, sizeof greeting - 1);
  flush();
  int accepted = 0, open = 0;
  while (accepted < wanted || open > 0) {
    struct pollfd p[MAXCLIENTS + 1];
    int map[MAXCLIENTS + 1], n = 0;
    if (accepted < wanted) { p[n] = (struct pollfd){ul, POLLIN, 0}; map[n++] = -1; }
    for (int i = 0; i < accepted; ++i)
      if (clients[i].fd >= 0) { p[n] = (struct pollfd){clients[i].fd, POLLIN, 0}; map[n++] = i; }
    if (poll(p, (nfds_t)n, -1) < 0) continue;
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      if (map[k] < 0) {
        struct client *c = &clients[accepted];
        c->fd = accept(ul, NULL, NULL);
        uint32_t length = 0;
        char name[32] = {0};
        if (c->fd < 0 || !take(c->fd, &length, 4) || length >= sizeof name || !take(c->fd, name, length)) {
          fprintf(stderr, "relay: bad client\n");
          return 1;
        }
        c->prefixLength = (size_t)snprintf(c->prefix, sizeof c->prefix, "[%s] ", name);
        ++accepted;
        ++open;
        continue;
      }
      struct client *c = &clients[map[k]];
      ssize_t r = read(c->fd, c->buf + c->have, sizeof c->buf - c->have);
      if (r <= 0) {
        close(c->fd);
        c->fd = -1;
        --open;
        continue;
      }
      c->have += (size_t)r;
      size_t at = 0;
      while (c->have - at >= 3) {
        const unsigned char *f = (const unsigned char *)c->buf + at;
        size_t length = f[1] | f[2] << 8;
        if (c->have - at < 3 + length) break;
        if (f[0] == 1) record(c->prefix, c->prefixLength, (const char *)f + 3, strnlen((const char *)f + 3, length));
        at += 3 + length;
      }
      memmove(c->buf, c->buf + at, c->have - at);
      c->have -= at;
    }
    flush();
  }
  flush();
  close(tcp);
  return 0;
}
C
for helper in sender peer relay; do gcc -O2 -Wall -o "$work/$helper" "$work/$helper.c"; done

unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" "$out/linux/tolvane/tolvane" "$work" <<'LAB'
set -euo pipefail
source "$1"
tolvane=$2 work=$3
lines=1000000 clients=4 cap=$((4 << 20))
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"

# Private /run (the peer's namespace and the binaries: the build tree may
# itself lie under /tmp), /tmp and /dev (/dev/null and the supervisor's /dev/log).
mount -t tmpfs tmpfs /run
mkdir /run/lb /run/netns
cp "$tolvane" "$work"/sender "$work"/peer "$work"/relay /run/lb/
# With the project's own libraries (libvk.so), found through LD_LIBRARY_PATH.
ldd "$tolvane" | awk '$3 ~ /^\// && $3 !~ /^\/(usr\/)?lib/ {print $3}' | xargs -r cp -t /run/lb/
mkfifo /run/lb/kmsg
mount -t tmpfs -o size=256m tmpfs /tmp
mount -t tmpfs tmpfs /dev
mknod -m 666 /dev/null c 1 3

# This namespace (the terminal, 10.77.0.1) and the configurator's (10.77.0.2).
ip link set lo up
ip netns add lbpeer
ip link add tv0 type veth peer name tv1 netns lbpeer
ip addr add 10.77.0.1/24 dev tv0 && ip link set tv0 up
ip -n lbpeer link set lo up
ip -n lbpeer addr add 10.77.0.2/24 dev tv1 && ip -n lbpeer link set tv1 up

upid= tpid= rpid=
cleanup() {
  [ -n "$tpid" ] && kill -KILL "$tpid" 2>/dev/null
  [ -n "$rpid" ] && kill -KILL "$rpid" 2>/dev/null
  wait 2>/dev/null
  ip netns del lbpeer 2>/dev/null
  return 0
}
trap cleanup EXIT

# The supervisor as PID 1 of a PID namespace of its own, with its own /proc
# and the FIFO bound over /proc/kmsg there.
start_tolvane() {
  rm -rf /tmp/* /run/lb/peer.ready
  unshare -p -f --mount-proc --propagation private \
    sh -c 'mount --bind /run/lb/kmsg /proc/kmsg && LD_LIBRARY_PATH=/run/lb exec /run/lb/tolvane' </dev/null >/dev/null 2>&1 &
  upid=$!
  for _ in $(seq 100); do [ -S /tmp/catctl ] && break; sleep 0.05; done
  [ -S /tmp/catctl ] || { echo "the supervisor did not start"; exit 1; }
  tpid=$(tr -d " " </proc/"$upid"/task/"$upid"/children)
  [ "$(awk '/^NSpid/ {print $NF}' /proc/"$tpid"/status)" = 1 ] || { echo "the supervisor is not PID 1"; exit 1; }
}
stop_tolvane() { kill -KILL "$tpid"; wait "$upid" 2>/dev/null || true; tpid=; }
hwm() { awk '/^VmHWM/ {print $2}' /proc/"$tpid"/status; }

# start_peer: the configurator's reader, ready once the link is greeted.
start_peer() {
  ip netns exec lbpeer /run/lb/peer 10.77.0.1 779 "$lines" /run/lb/peer.ready </dev/null >/tmp/peer.out &
  ppid_=$!
  for _ in $(seq 100); do [ -e /run/lb/peer.ready ] && break; sleep 0.05; done
  [ -e /run/lb/peer.ready ] || { echo "the configurator's link did not come up"; exit 1; }
}

# send SOCKET: the four clients; returns once the server has read all frames.
send() {
  local pids=()
  for i in $(seq 0 $((clients - 1))); do
    /run/lb/sender "$1" lb$i $((lines / clients)) </dev/null &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
}
rate() { awk -v n="$1" -v ms="$2" 'BEGIN {printf "%.0f", n * 1000 / ms}'; }

echo "live: $lines lines of 80 characters from $clients catctl clients to the configurator"
start_tolvane
start_peer
before=$(hwm)
t0=$(ms)
send /tmp/catctl
t1=$(ms)
wait "$ppid_"
read -r got records bytes last </tmp/peer.out
after=$(hwm)
spooled=$(grep -c '^\[lb' /tmp/all.log 2>/dev/null || true)
spooled=${spooled:-0}
end=$(( last > t1 ? last : t1 ))
live=$(rate "$lines" $((end - t0)))
lost=$((lines - got - spooled))
echo "  $live lines/s ($((end - t0)) ms); received $got records ($records in all, $bytes bytes), spooled $spooled, lost $lost"
echo "  VmHWM $before kB before, $after kB after (+$((after - before)) kB)"
growth=$((after - before))
stop_tolvane

echo "spool: the same lines with no configurator"
start_tolvane
before=$(hwm)
t0=$(ms)
send /tmp/catctl
t1=$(ms)
after=$(hwm)
size=$(stat -c %s /tmp/all.log)
kept=$(grep -c '^\[lb' /tmp/all.log || true)
spool=$(rate "$lines" $((t1 - t0)))
[ "$size" -le "$cap" ] && under="under the cap of $cap" || under="OVER the cap of $cap"
echo "  $spool lines/s ($((t1 - t0)) ms); spool $size bytes, $under; $kept of the lines still in it"
echo "  VmHWM $before kB before, $after kB after (+$((after - before)) kB)"
growth=$(( after - before > growth ? after - before : growth ))
stop_tolvane

echo "relay: a bare loop, unix socket to TCP"
rm -rf /tmp/* /run/lb/peer.ready
/run/lb/relay /tmp/relay.sock 779 "$clients" </dev/null &
rpid=$!
for _ in $(seq 100); do [ -S /tmp/relay.sock ] && break; sleep 0.05; done
start_peer
t0=$(ms)
send /tmp/relay.sock
t1=$(ms)
wait "$ppid_"
wait "$rpid"; rpid=
read -r rgot _ _ rlast </tmp/peer.out
end=$(( rlast > t1 ? rlast : t1 ))
relay=$(rate "$lines" $((end - t0)))
echo "  $relay lines/s ($((end - t0)) ms); received $rgot records"
awk -v a="$live" -v b="$relay" 'BEGIN {printf "ratio tolvane/relay: %.2f\n", a / b}'

verdict() { [ "$1" = yes ] && echo met || echo "NOT met"; }
echo "goal: >= 100,000 lines/s live: $(verdict "$([ "$live" -ge 100000 ] && echo yes)"); none lost:" \
  "$(verdict "$([ "$lost" -eq 0 ] && echo yes)"); VmHWM growth <= 4 MiB:" \
  "$(verdict "$([ "$growth" -le 4096 ] && echo yes)") (larger of the two runs: +$growth kB)"
LAB
