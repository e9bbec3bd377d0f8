// The USB/IP operation messages, byte for byte, over an in-memory stream.
// Runs natively and under Wine: both sides compile this code.
#include "usbip_common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "golden_bytes.h"
#include "log_capture.h"

namespace {




// Gives the scripted bytes to receive and keeps what is sent.  sendsLeft
// limits the sends that succeed.
class memoryStream : public usbipStream {
 public:
  explicit memoryStream(bytes incoming = {}) : incoming(std::move(incoming)) {}
  // A count of -1 never comes down to 0, so it sets no limit; 0 fails the first send and 1 lets
  // one through. A refused send leaves sent and sends as they were.
  bool sendExactly(const void* data, int n) override {
    if (sendsLeft == 0) return false;
    --sendsLeft;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    sent.insert(sent.end(), p, p + n);
    sends.push_back(n);
    return true;
  }
  bool recvExactly(void* buffer, int n) override {
    if (incoming.size() - at < static_cast<size_t>(n)) {
      // Too few bytes use up the rest and leave the buffer alone, so the next read fails too, as
      // on a connection that has closed.
      at = incoming.size();
      return false;
    }
    std::memcpy(buffer, incoming.data() + at, n);
    at += n;
    return true;
  }

  bytes incoming;
  size_t at = 0;
  bytes sent;
  std::vector<int> sends;  // size of each send
  int sendsLeft = -1;      // -1: no limit
};

// The start of a report line of this source at the given line.
std::string reportAt(int line) {
  char t[64];
  std::snprintf(t, sizeof t, "%20s (%5d)", "usbip_common", line);
  return t;
}

// A device record with a distinct value in every field, and its wire bytes.
usb_device sampleDevice() {
  // Zeroing the record clears the text fields behind their strings, which matters because the
  // output is compared over their full 256 and 32 bytes.
  usb_device d{};
  std::strcpy(d.path, "/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1");
  std::strcpy(d.busid, "2-1");
  // Each of these numbers is made of different bytes, so a wrong byte order shows: 0x11223344 must
  // go out as 11 22 33 44.
  d.busnum = 0x11223344;
  d.devnum = 0x55667788;
  d.speed = 0x99aabbcc;
  d.idVendor = 0x0781;
  d.idProduct = 0x5567;
  d.bcdDevice = 0x0126;
  d.bDeviceClass = 0xe0;
  d.bDeviceSubClass = 0x01;
  d.bDeviceProtocol = 0x02;
  d.bConfigurationValue = 0x03;
  d.bNumConfigurations = 0x04;
  d.bNumInterfaces = 0x0a;
  return d;
}

// 256 + 32 bytes of text and 24 of numbers (three of 4 bytes, three of 2, six of 1) make the 312
// bytes of a record.
bytes sampleDeviceBytes() {
  return field("/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1", 256) + field("2-1", 32) +
         hex("11 22 33 44  55 66 77 88  99 aa bb cc  07 81  55 67  01 26  e0 01 02 03 04 0a");
}

}  // namespace

// ---- records ---------------------------------------------------------------------

TEST(UsbipRecords, HeaderBytes) {
  struct Case {
    const char* what;
    std::uint16_t code;
    std::uint32_t status;
    const char* wire;
  };
  const Case cases[] = {
      {"device-list request", OP_REQ_DEVLIST, 0, "01 06 80 05 00 00 00 00"},
      {"import request", OP_REQ_IMPORT, 0, "01 06 80 03 00 00 00 00"},
      {"a status in all four bytes", OP_REP_IMPORT, 0x01020304, "01 06 00 03 01 02 03 04"},
  };
  for (const Case& c : cases) {
    memoryStream s;
    EXPECT_TRUE(usbip_send_common(s, c.code, c.status)) << c.what;
    EXPECT_EQ(s.sent, hex(c.wire)) << c.what;
    // Version, code and status must leave together: a header split over several sends would list
    // more sizes here.
    EXPECT_EQ(s.sends, std::vector<int>{8}) << c.what << ": one send";

    unsigned char in[USBIP_HEADER_SIZE];
    std::memcpy(in, hex(c.wire).data(), sizeof in);
    const usbipCommonHeader h = usbipGetHeader(in);
    EXPECT_EQ(h.version, USBIP_VERSION) << c.what;
    EXPECT_EQ(h.code, c.code) << c.what;
    EXPECT_EQ(h.status, c.status) << c.what;
  }
}

TEST(UsbipRecords, DeviceAndInterfaceBytes) {
  const bytes wire = sampleDeviceBytes();
  ASSERT_EQ(wire.size(), 312u);

  unsigned char out[USBIP_DEVICE_SIZE];
  // The filler makes a byte that usbipPutDevice() skips show up as ee instead of passing by
  // chance.
  std::memset(out, 0xee, sizeof out);
  usbipPutDevice(sampleDevice(), out);
  EXPECT_EQ(bytes(out, out + sizeof out), wire);

  // Both records lie in one stream: if reading the device took more or fewer than 312 bytes, the
  // interface fields below would come out shifted.
  memoryStream s(wire + hex("08 06 50 00"));
  usb_device d;
  std::memset(&d, 0xee, sizeof d);
  ASSERT_TRUE(usbip_recv_usb_device(s, d));
  const usb_device e = sampleDevice();
  EXPECT_STREQ(d.path, e.path);
  EXPECT_STREQ(d.busid, e.busid);
  EXPECT_EQ(d.busnum, e.busnum);
  EXPECT_EQ(d.devnum, e.devnum);
  EXPECT_EQ(d.speed, e.speed);
  EXPECT_EQ(d.idVendor, e.idVendor);
  EXPECT_EQ(d.idProduct, e.idProduct);
  EXPECT_EQ(d.bcdDevice, e.bcdDevice);
  EXPECT_EQ(d.bDeviceClass, e.bDeviceClass);
  EXPECT_EQ(d.bDeviceSubClass, e.bDeviceSubClass);
  EXPECT_EQ(d.bDeviceProtocol, e.bDeviceProtocol);
  EXPECT_EQ(d.bConfigurationValue, e.bConfigurationValue);
  EXPECT_EQ(d.bNumConfigurations, e.bNumConfigurations);
  EXPECT_EQ(d.bNumInterfaces, e.bNumInterfaces);

  usb_interface i{};
  ASSERT_TRUE(usbip_recv_usb_interface(s, i));
  EXPECT_EQ(i.bInterfaceClass, 0x08);
  EXPECT_EQ(i.bInterfaceSubClass, 0x06);
  EXPECT_EQ(i.bInterfaceProtocol, 0x50);
  unsigned char back[USBIP_INTERFACE_SIZE];
  usbipPutInterface(i, back);
  EXPECT_EQ(bytes(back, back + 4), hex("08 06 50 00"));
}

TEST(UsbipRecords, FullTextFieldsAreTerminated) {
  // A peer may fill path and busid to the last byte.
  const bytes wire = bytes(256, 'p') + bytes(32, 'b') + bytes(24, 0x01);
  memoryStream s(wire);
  usb_device d;
  // d is not cleared, so the terminators have to come from the reader: of 256 p's 255 remain and
  // the last byte becomes NUL. busnum then shows that the numbers behind the text are still read
  // from their right place.
  ASSERT_TRUE(usbip_recv_usb_device(s, d));
  EXPECT_EQ(std::string(d.path), std::string(255, 'p'));
  EXPECT_EQ(std::string(d.busid), std::string(31, 'b'));
  EXPECT_EQ(d.busnum, 0x01010101u);
}

// ---- receiving a header ---------------------------------------------------------

TEST(UsbipMessages, HeaderChecks) {
  struct Case {
    const char* what;
    const char* wire;
    bool withCode;
    // 5 asks for exactly that code; 0 takes whatever comes and receives it, so a wire code of 3
    // ends up in after.
    std::uint16_t code;  // what the caller passes
    bool ok;
    // A refused header leaves the caller's code as it was: with 5 expected and 3 on the wire, it
    // stays 5.
    std::uint16_t after;  // the code afterwards
    // A bad status writes a plain line, not a report, so those cases have 0 here and give the text
    // in logLine.
    int reportLine;       // 0: no report
    const char* logLine;  // a plain line expected, or null
  };
  const Case cases[] = {
      {"expected code", "01 06 00 05 00 00 00 00", true, 5, true, 5, 0, nullptr},
      {"code 0 receives the code", "01 06 00 03 00 00 00 00", true, 0, true, 3, 0, nullptr},
      {"no code variable: not checked", "01 06 12 34 00 00 00 00", false, 0, true, 0, 0, nullptr},
      {"version 0x0111 (current Linux tools)", "01 11 00 05 00 00 00 00", true, 5, false, 5, 22, nullptr},
      {"version in the wrong byte order", "06 01 00 05 00 00 00 00", true, 5, false, 5, 22, nullptr},
      {"another code", "01 06 00 03 00 00 00 00", true, 5, false, 5, 28, nullptr},
      {"status 1", "01 06 00 05 00 00 00 01", true, 5, false, 5, 0, "ERROR: Status 1."},
      {"status in the high byte", "01 06 00 05 01 00 00 00", true, 5, false, 5, 0, "ERROR: Status 16777216."},
      {"seven bytes", "01 06 00 05 00 00 00", true, 5, false, 5, 20, nullptr},
      {"nothing", "", true, 5, false, 5, 20, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    memoryStream s(hex(c.wire));
    std::uint16_t code = c.code;
    EXPECT_EQ(usbip_recv_common(s, c.withCode ? &code : nullptr), c.ok) << c.what;
    if (c.withCode) {
      EXPECT_EQ(code, c.after) << c.what;
    }
    EXPECT_EQ(log.errors(), c.reportLine ? 1 : 0) << c.what;
    if (c.reportLine) {
      EXPECT_EQ(log.count(reportAt(c.reportLine)), 1) << c.what;
    }
    if (c.logLine) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine}) << c.what;
    }
    if (c.ok) {
      EXPECT_TRUE(log.lines().empty()) << c.what;
    }
  }
}

TEST(UsbipMessages, ShortRecordsFailAtTheirLines) {
  struct Case {
    const char* what;
    size_t length;
    bool device;
    int reportLine;
  };
  const Case cases[] = {
      {"device record one byte short", 311, true, 43},
      {"no device record", 0, true, 43},
      {"interface record one byte short", 3, false, 55},
  };
  for (const Case& c : cases) {
    LogCapture log;
    memoryStream s(bytes(c.length, 0x41));
    usb_device d{};
    usb_interface i{};
    EXPECT_FALSE(c.device ? usbip_recv_usb_device(s, d) : usbip_recv_usb_interface(s, i)) << c.what;
    EXPECT_EQ(log.errors(), 1) << c.what;
    EXPECT_EQ(log.count(reportAt(c.reportLine)), 1) << c.what;
  }
  // Six bytes hold one number and half of another: 00 00 01 02 is 0x102, and the two left over are
  // too few for the second read.
  memoryStream count(hex("00 00 01 02 00 00"));
  std::uint32_t n = 0;
  EXPECT_TRUE(usbip_recv_u32(count, n));
  EXPECT_EQ(n, 0x102u);
  EXPECT_FALSE(usbip_recv_u32(count, n));
}

// ---- the import request ---------------------------------------------------------

TEST(UsbipMessages, ImportRequest) {
  // A 32-byte field needs its last byte for the NUL, so 31 characters is the most. The cases keep
  // only a pointer into this string, so it has to outlive them.
  const std::string longest(31, '1');
  struct Case {
    const char* what;
    const char* busid;
    // The request takes two sends, the header and then the bus id: 0 stops the first, and 1 lets
    // the header out and stops the second.
    int sendsLeft;
    bool ok;
    bytes wire;      // what went out
    int reportLine;  // 0: no report
  };
  const Case cases[] = {
      {"bus id 2-1", "2-1", -1, true, hex("01 06 80 03 00 00 00 00") + field("2-1", 32), 0},
      {"31 characters fill the field but its last byte", longest.c_str(), -1, true,
       hex("01 06 80 03 00 00 00 00") + field(longest, 32), 0},
      {"32 characters: refused, nothing sent", "11111111111111111111111111111111", -1, false, {}, 59},
      {"empty bus id", "", -1, false, {}, 59},
      {"null bus id", nullptr, -1, false, {}, 59},
      {"header not sent", "2-1", 0, false, {}, 61},
      {"field not sent", "2-1", 1, false, hex("01 06 80 03 00 00 00 00"), 0},
  };
  for (const Case& c : cases) {
    LogCapture log;
    memoryStream s;
    s.sendsLeft = c.sendsLeft;
    EXPECT_EQ(usbip_send_import(s, c.busid), c.ok) << c.what;
    // A refused bus id must leave the stream untouched, so it has to be checked before the header
    // goes out; only a failed second send leaves the 8 header bytes behind.
    EXPECT_EQ(s.sent, c.wire) << c.what;
    EXPECT_EQ(log.errors(), c.reportLine ? 1 : 0) << c.what;
    if (c.reportLine) {
      EXPECT_EQ(log.count(reportAt(c.reportLine)), 1) << c.what;
    }
  }
}
