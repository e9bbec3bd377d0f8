// A scripted TFTP server of the tests: answers the hello with whatever it is
// told, serves one file with faults put in on purpose (its own OACK, repeated,
// skipped, tiny or foreign datagrams, an error or silence at a block, lost
// datagrams both ways), and retransmits on its own like a real server.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>

struct tftpFaults {
  std::optional<std::string> oack = std::string("blksize\0" "1200\0", 13);  // none: data at once
  int blockSize = 1200;
  int duplicateAt = 0;       // block sent twice
  int skipAt = 0;            // block k+1 sent once in place of block k
  int tinyAt = 0;            // a 2-byte datagram before block k
  int foreignPortAt = 0;     // a data packet from another port before block k
  int foreignAddressAt = 0;  // the same from another address (10.9.0.3)
  int errorAt = 0;           // an error packet in place of block k
  int silentFrom = 0;        // nothing more from block k on
  int dropEvery = 0;         // every Nth data datagram is lost
  int ignoreAckEvery = 0;    // every Nth acknowledgement is lost
};

struct servedFile {
  std::string content;
  tftpFaults faults;
};

class scriptedTftp {
 public:
  // In the lab host's namespace, on 10.9.0.1:69.  hello: the reply to a
  // hello (none: silence).  Serves content for every path asked for.
  scriptedTftp(const std::string& host, std::optional<std::string> hello, std::string content, tftpFaults faults);
  // Serves the files by path; other paths get error 1.
  scriptedTftp(const std::string& host, std::optional<std::string> hello, std::map<std::string, servedFile> files);
  ~scriptedTftp();
  void stop();
  bool ready() const { return state == 1; }

  std::string helloSeen;    // the hello's text
  std::string requestSeen;  // the last read request's path
  std::atomic<int> strangerErrors{0};  // error 5 packets the foreign sockets got

 private:
  void run(const std::string& host);
  std::optional<std::string> hello;
  std::map<std::string, servedFile> files;  // "" serves every path
  std::atomic<bool> stopping{false};
  std::atomic<int> state{0};
  std::thread worker;
};
