// The terminal's DHCP client.
//
// dhcp_request runs the boot-time exchange once, below the IP stack, through
// a link-level packet socket on eth0: DISCOVER in windows of 300 ms (at most
// 51), REQUEST in windows of 1 s (at most 51).  It returns with g_dhcp_rw
// filled and valid and eth0 configured, or ends on the fatal screen.  A NAK
// starts the exchange over with a new transaction id, a bounded number of
// times.
//
// The supervisor keeps the lease with unicast renewals (dhcp_init,
// dhcp_markTimeout): every hour, or at half the lease when the server leases
// for less than two hours.  A process learns the lease time from an ACK's
// option 51: the boot shell from its exchange, the supervisor from the
// renewal that dhcp_init sends at once.
#pragma once

#include <sys/time.h>

#include <ctime>

// Every wait and every reading of the clock of the DHCP client goes through
// here, so that tests can run the windows fast and move the clock.
struct dhcpTiming {
  int discoverWindowMs = 300;
  int requestWindowMs = 1000;
  int windows = 51;          // time-outs of each phase before giving up
  int nakRestarts = 5;       // exchanges a NAK may start over
  int renewalReplyMs = 1000; // how long a renewal waits for its answer
  int renewalPeriod = 3600;  // seconds between renewals of a long lease
  time_t (*now)() = nullptr;           // wall clock in seconds; null: time()
  long long (*monotonicMs)() = nullptr;  // for windows; null: CLOCK_MONOTONIC
};
extern dhcpTiming g_dhcpTiming;

void dhcp_request();
void dhcp_init();
timeval* dhcp_markTimeout(timeval& tv);
void dhcp_updateHostname();

// The lease time (seconds) this process has learnt from an ACK; 0 when none.
unsigned dhcp_leaseSeconds();
// The renewal period the lease timer runs with.
int dhcp_renewalPeriod();
