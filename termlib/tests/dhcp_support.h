// Support of the DHCP client's tests: DHCP replies built byte by byte with a
// checksum of the tests' own, and a scripted server on a packet socket that
// sends what real servers never do and checks every packet of the client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// RFC 1071 over data, independent of the library's.
uint16_t testChecksum(const uint8_t* data, size_t n);

unsigned addr(const char* dotted);

// Options of a reply, in the order given; each is code, value.  Code 0 adds
// a lone pad byte; the end mark is added unless noEnd.
struct option {
  int code;
  bytes value;
};
bytes textValue(const std::string& text);
bytes addressValue(const char* dotted);
bytes u32Value(unsigned v);

struct reply {
  unsigned xid = 0;
  int type = 2;
  const char* yiaddr = "10.9.0.50";
  const char* siaddr = "0.0.0.0";
  const char* source = "10.9.0.1";
  std::string file = {};
  std::vector<option> options = {};
  bool noEnd = false;
  bool badIpChecksum = false;
  bool badUdpChecksum = false;
  bool zeroUdpChecksum = false;
  int ipOptionWords = 0;  // 32-bit words of IP options (IHL above 5)
};

// The whole IPv4 datagram of a reply to port 68.
bytes buildReply(const reply& r);

// What the scripted server saw of one client packet.
struct clientPacket {
  int type = 0;  // option 53
  unsigned xid = 0;
  unsigned requested = 0;  // option 50
  unsigned serverId = 0;   // option 54
  std::string problems;    // layout faults found in it ("" when none)
};

// A scripted DHCP server: joins the namespace host, reads the client's
// packets on interface ifname and answers each with what script returns
// (any number of datagrams).  Runs in a thread of the test until stop.
class scriptedServer {
 public:
  using script = std::function<std::vector<bytes>(const clientPacket&, int index)>;
  scriptedServer(const std::string& host, const std::string& ifname, script s);
  ~scriptedServer();
  void stop();
  std::vector<clientPacket> seen() const;
  bool ready() const { return opened; }

 private:
  struct state;
  state* s;
  bool opened = false;
};

// Checks a client datagram as the client must build it (576 bytes, headers,
// checksums, BOOTP fields, option order); "" when it is right.
std::string checkClientPacket(const uint8_t* packet, size_t n, const uint8_t* mac, clientPacket& out);
