// A running terminal as the configurator meets it on the network, played by
// a script: it answers discovery probes (UDP 779) and announces itself,
// serves the supervisor's log link (TCP 779) and its remote commands
// (TCP 514), listens for Wake-on-LAN packets, and writes exactly the bytes
// it is given, so that it can also send what a real supervisor never would.
// Everything that reaches it is recorded with the sender and the time.
//
// Linux only.  Made in one network namespace and used from another: the
// settings name the namespace its sockets and threads belong to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vkterm {

// ---- Wire records (integers 32-bit little-endian) --------------------------------

std::string u32le(uint32_t value);
// A text field: the length of the text with its NUL, the text, the NUL.
std::string textField(const std::string& text);

struct identity {
  unsigned char mac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
  std::string version = "5.0.7";
  std::string host;       // none when empty (length field 0)
  int bootTag = 1;        // 1 network (then the server), 2 CD, 3 USB, 4 disk; 0 none
  uint32_t serverId = 0;  // the DHCP server identifier, network order
};

// Version, host name, MAC and boot tag as the supervisor writes them: the
// discover record carries every tag, the hello only the network boot's.
std::string identityFields(const identity& who, bool discover);
// Type 2 and the fields.
std::string discoverRecord(const identity& who);
// The length of the rest, then the fields.
std::string helloRecord(const identity& who);
// A log-link frame: type, length, the bytes.
std::string logFrame(unsigned char type, const std::string& bytes);
// A frame's first five bytes only, for lengths too long to send.
std::string frameHeader(unsigned char type, uint32_t length);
// A command's answer: status (0 done, 1 error), the text, CR, LF, NUL.
std::string rshReply(bool success, const std::string& text);
// A command request as the configurator sends it: the error-channel port
// "0", the two users "vkc", the command, each ended by a NUL.
std::string rshRequest(const std::string& command);

// MAC text with ':' or '-' between the pairs; false when it is not one.
bool parseMAC(const std::string& text, unsigned char (&mac)[6]);
std::string macText(const unsigned char* mac);  // lower case, ':'
// Bytes as lower-case hex pairs, and back (false on anything else).
std::string hexText(const std::string& bytes);
bool parseHex(const std::string& text, std::string& bytes);
// Dotted text of an IPv4 address in network order.
std::string ipText(uint32_t address);
// false when the text is not a dotted IPv4 address.
bool parseIP(const std::string& text, uint32_t& address);

// ---- The terminal -------------------------------------------------------------------

class scriptedTerminal {
 public:
  struct event {
    // probe      a one-byte 1 datagram on the discovery port
    // datagram   anything else there
    // answer     the probe's answer sent (bytes)
    // announce   a record sent unasked (bytes; "to" its destination)
    // connect    a TCP connection taken (port: 779 or 514)
    // received   bytes read on a log-link connection after its script
    // request    a command request: all that came until the fourth NUL
    //            (bytes after it in the same read too), the peer's end or
    //            the end of the wait
    // peer-closed the configurator closed the connection
    // closed     the terminal closed it (after its script and hold)
    // wol        a datagram on a Wake-on-LAN port
    std::string kind;
    std::string from;  // the peer's address:port
    std::string to;    // a datagram's destination address
    int port = 0;      // this terminal's port
    std::string bytes;
    long long ms = 0;  // since start
  };

  // What one TCP connection gets, in the order connections come.
  struct conversation {
    std::string send;  // written when the connection is taken (514: after the request)
    int holdMs = 0;    // then kept open up to this long, reading, before the terminal closes it
  };

  struct settings {
    std::string netns;  // the namespace (/run/netns/<name>); empty: the caller's
    std::string address = "0.0.0.0";
    int discoveryPort = 779;  // 0: no discovery socket
    bool answerProbes = true;
    std::string probeAnswer;             // the bytes a probe gets (to its sender, discoveryPort)
    int logPort = 779;                   // 0: no log link
    std::vector<conversation> logLink;   // the last one repeats; none: held silent
    int commandPort = 514;               // 0: no command service
    std::vector<conversation> commands;  // the last one repeats; none: closed unanswered
    int requestWaitMs = 2000;            // for the four fields of a request
    std::vector<int> wolPorts;
  };

  explicit scriptedTerminal(settings given);
  ~scriptedTerminal();
  scriptedTerminal(const scriptedTerminal&) = delete;
  scriptedTerminal& operator=(const scriptedTerminal&) = delete;

  // Binds everything and starts serving; false (see error()) when a socket
  // could not be had or the namespace not joined.
  bool start();
  // Ends every thread and closes every socket; the record stays.
  void stop();
  const std::string& error() const { return m_error; }

  // Sends one datagram from a socket of its own (broadcast allowed) to
  // address:port; recorded as "announce".
  bool announce(const std::string& address, const std::string& bytes, int port = 779);

  std::vector<event> events() const;
  std::vector<event> eventsOf(const std::string& kind) const;
  // Waits until count events of the kind are recorded; false after ms.
  bool waitFor(const std::string& kind, size_t count, int ms) const;

  // Called on the recording thread for each event as it is recorded.
  std::function<void(const event&)> onEvent;

 private:
  struct state;
  void record(event e);
  void loop();
  void serveLog(int fd, std::string from, conversation script);
  void serveCommand(int fd, std::string from, conversation script);
  conversation scriptFor(const std::vector<conversation>& scripts, size_t index) const;

  settings m_settings;
  std::string m_error;
  std::unique_ptr<state> m_state;
};

}  // namespace vkterm
