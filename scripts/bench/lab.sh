# The benchmarks' lab, sourced inside a private mount and network namespace
# (unshare -m -n): lab_up TMPSIZE CLIENT_CIDR makes /tmp and /run/netns
# tmpfs, and two hosts on a veth pair: srv (10.9.0.1/24 on "srv", checksum
# offload off) and cl ("eth0", with CLIENT_CIDR unless it is "none").
lab_up() {
  local size=$1 client=$2
  mount -t tmpfs -o size="$size" tmpfs /tmp
  mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns
  ip link set lo up
  ip netns add srv && ip netns add cl
  ip link add srv netns srv type veth peer name eth0 netns cl
  ip -n srv addr add 10.9.0.1/24 dev srv && ip -n srv link set srv up
  [ "$client" = none ] || ip -n cl addr add "$client" dev eth0
  ip -n cl link set eth0 up
  ip netns exec srv ethtool -K srv tx off >/dev/null
}

# ms: the clock in milliseconds.  median: of the numbers on standard input.
ms() { date +%s%N | cut -c1-13; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
