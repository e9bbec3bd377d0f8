// The list readers: one table of accepted and refused values each, with the
// entries each accepted value gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listReaders.h"
#include "log_capture.h"
#include "values_text.h"

namespace {

// The items read_block gives, walking a value the way the list readers do;
// "!" stands for a failed item.
template <int N>
std::vector<std::string> blocks(const u16string& value) {
  // The vector collects narrow copies, because item is one buffer that the next read_block call
  // writes over.
  std::vector<std::string> out;
  const u16* text = value.c_str();
  // Kept outside the loop so that the separator settled for the first item holds for the rest. In
  // "a;b,c" the tail "b,c" has no ';' left, yet it must come out as one item and not be split at
  // the comma.
  u16 separator = 0;
  // N counts the terminator too: with N = 32 an item of 31 characters fits and one of 32 fails.
  u16 item[N];
  // read_block sets text to null after the last item, which ends the loop.
  while (text) {
    while (*text == ' ' || *text == '\t') ++text;
    // A separator at the very end leaves text at the terminator rather than null. Stopping here is
    // why "a," gives one item and not a second, failed one.
    if (!*text) break;
    if (!read_block(text, item, separator)) {
      out.push_back("!");
      // After a failure the position in the value is not used again, so "!" can only be the last
      // entry.
      break;
    }
    out.push_back(narrow(item));
  }
  return out;
}

typedef std::vector<std::string> Items;

}  // namespace

// Pins how a value is cut up, on which the list readers' tables below build: a ';' anywhere makes
// ';' the separator and turns commas into plain text, and only a value without ';' is split at
// ','. Blanks around an item are dropped, those inside it stay, and an empty item fails.
TEST(ListReaders, ReadBlock) {
  struct Case {
    std::string text;
    Items items;
  };
  const Case cases[] = {
      {"a,b;c", {"a,b", "c"}},
      {"a;b,c", {"a", "b,c"}},
      {" a , b ", {"a", "b"}},
      {"a,,b", {"a", "!"}},
      {"a,", {"a"}},
      {"a;", {"a"}},
      {";a", {"!"}},
      {"a, ;b", {"a,", "b"}},  // split at ';' only; the blank at the item's end is dropped
      {"\ta b\t", {"a b"}},
      {std::string(31, 'x'), {std::string(31, 'x')}},
      {std::string(31, 'x') + "   ", {std::string(31, 'x')}},
      {std::string(32, 'x'), {"!"}},
      {std::string(5000, 'x'), {"!"}},
  };
  for (const Case& c : cases) {
    // The message shows at most 40 characters, so a failure on the 5000-character value stays
    // readable.
    EXPECT_EQ(blocks<32>(w(c.text.c_str())), c.items) << c.text.substr(0, 40);
  }
  // Position after an item: behind its separator, or null after the last.
  u16string value = w("one;two");
  // The pointer goes into value's own buffer, so value has to stay alive and unchanged while text
  // is in use.
  const u16* text = value.c_str();
  u16 item[8];
  ASSERT_TRUE(read_block(text, item));
  // "one;" is four characters, so text now stands on the 't' of "two".
  EXPECT_EQ(text, value.c_str() + 4);
  ASSERT_TRUE(read_block(text, item));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(narrow(item), "two");
  // text is null by now: asking for an item past the end is a plain failure, not a read through
  // the pointer.
  EXPECT_FALSE(read_block(text, item));
}

// ---- servers -------------------------------------------------------------------

TEST(ListReaders, Servers) {
  // The type is compared only in accepted rows; the entries are compared in refused rows as well.
  struct Case {
    std::string text;
    bool ok;
    server_type type;  // when ok
    Items entries;     // "host port", also the ones kept after a failure
  };
  // 511 characters is the longest host accepted; the last row adds one more and is refused.
  const std::string long511(511, 'h');
  // One type prefix at the front serves the whole list, and without it the type is SERVER_RDP. A
  // missing port becomes 3389, or 5900 for vnc, and a given one must be plain digits from 1 to
  // 65535. An empty item between separators is kept as an entry with an empty host, which prints
  // as " 3389". An empty value is accepted with SERVER_NONE and no entries.
  const Case cases[] = {
      {"RDP:host", true, SERVER_RDP, {"host 3389"}},
      {"srv1;srv2:3390", true, SERVER_RDP, {"srv1 3389", "srv2 3390"}},
      {"vnc:10.0.0.7", true, SERVER_VNC, {"10.0.0.7 5900"}},
      {"VI:h:65535", true, SERVER_VI, {"h 65535"}},
      {"xpu:", true, SERVER_XPU, {}},
      {"xpu: ", true, SERVER_XPU, {}},
      {"", true, SERVER_NONE, {}},
      {"h1 , h2", true, SERVER_RDP, {"h1 3389", "h2 3389"}},
      {"h1;", true, SERVER_RDP, {"h1 3389"}},
      {"a;;b", true, SERVER_RDP, {"a 3389", " 3389", "b 3389"}},
      {":1", true, SERVER_RDP, {" 1"}},
      {long511, true, SERVER_RDP, {long511 + " 3389"}},
      {"host:0", false, SERVER_NONE, {}},
      {"host:65536", false, SERVER_NONE, {}},
      {"host:99999999999", false, SERVER_NONE, {}},
      {"host:", false, SERVER_NONE, {}},
      {"host:12a", false, SERVER_NONE, {}},
      {"ok;host:+1", false, SERVER_NONE, {"ok 3389"}},
      {"h1 h2", false, SERVER_NONE, {}},
      {"h\xe9", false, SERVER_NONE, {}},
      {long511 + "h", false, SERVER_NONE, {}},
  };
  for (const Case& c : cases) {
    server_list_type list;
    // This entry appears in none of the expected lists, so a reader that added to the list instead
    // of emptying it first would fail each row.
    list.add(new server_entry_type_{1, "stale"});
    // 77 is the type of no row, so an accepted row passes only if the reader really wrote the
    // type.
    server_type type = server_type(77);
    EXPECT_EQ(COR_server(w(c.text.c_str()).c_str(), type, list), c.ok) << c.text.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.text;
    }
    Items got;
    for (int i = 0; i < list.size(); ++i)
      got.push_back(std::string(list.items[i]->host.text) + " " + std::to_string(list.items[i]->port));
    // Checked after failures too, since items read before the bad one remain: "ok;host:+1" returns
    // false but leaves "ok 3389". A caller has to go by the return value, not by whether the list
    // is empty.
    EXPECT_EQ(got, c.entries) << c.text.substr(0, 40);
  }
}

// Eight servers is the limit. The ninth makes the whole value fail, while the first eight stay in
// the list.
TEST(ListReaders, NinthServerIsRefusedAndReported) {
  // Created before the first read so that both calls are counted: no error after the first, one
  // after the second.
  LogCapture log;
  server_list_type list;
  server_type type;
  EXPECT_TRUE(COR_server(w("1,2,3,4,5,6,7,8").c_str(), type, list));
  EXPECT_EQ(list.size(), 8);
  EXPECT_EQ(log.errors(), 0);
  EXPECT_FALSE(COR_server(w("1,2,3,4,5,6,7,8,9").c_str(), type, list));
  EXPECT_EQ(list.size(), 8);
  EXPECT_EQ(log.errors(), 1);
  EXPECT_EQ(log.count(" add:"), 1) << "reported by the vector's add";
}

// Checks the prefix step by itself. A known name directly followed by ':' is consumed, whatever
// its case; otherwise the row for type 1 is chosen and text does not move. "Vi:x" consumes three
// characters and leaves "x", while "vnc" without a colon consumes nothing and is left to be read
// as a host.
TEST(ListReaders, ServerTypeFromPrefix) {
  struct Case {
    const char* text;
    int type;
    int rest;  // characters consumed
  };
  const Case cases[] = {{"rdp:x", 1, 4}, {"Vi:x", 2, 3}, {"VNC:", 3, 4}, {"xpu:x", 4, 4},
                        {"vnc", 1, 0},   {"x:rdp:", 1, 0}, {"", 1, 0}};
  for (const Case& c : cases) {
    u16string value = w(c.text);
    const u16* text = value.c_str();
    const server_type_enumeration* row = nullptr;
    get_server_type(text, row, server_type_data);
    // Fatal on purpose, as the next line reads through row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, c.type) << c.text;
    EXPECT_EQ(text - value.c_str(), c.rest) << c.text;
  }
}

// ---- users ---------------------------------------------------------------------

TEST(ListReaders, Users) {
  // The four parts are joined with '|', so empty parts stay visible: "bob||DOM|pw" has no
  // bracketed part.
  struct Case {
    std::string text;
    bool ok;
    Items entries;  // "name|bracketed|domain|tail"
  };
  // An entry has the form domain\name[bracketed]:tail, where only the name is looked for in each
  // item. The first '\' ends the domain, so "x\y\z" gives domain x and name y\z. The first ':'
  // starts the tail, which is taken as it stands with its blanks, brackets and further colons.
  // "--NEW--" in either case gives an empty name. Brackets must be paired, in order, and followed
  // by nothing but the tail.
  const Case cases[] = {
      {"DOM\\bob:pw", true, {"bob||DOM|pw"}},
      {"bob[srv]:x", true, {"bob|srv||x"}},
      {"bob[srv]", true, {"bob|srv||"}},
      {"--NEW--", true, {"|||"}},
      {"--new--:secret", true, {"|||secret"}},
      {"bob", true, {"bob|||"}},
      {" bob : pw", true, {"bob||| pw"}},
      {"a:b[c]", true, {"a|||b[c]"}},
      {"D\\a [b]:t:u", true, {"a|b|D|t:u"}},
      {"x\\y\\z", true, {"y\\z||x|"}},
      {"alice;bob:p,w", true, {"alice|||", "bob|||p,w"}},
      {"alice,bob", true, {"alice|||", "bob|||"}},
      {"", true, {}},
      {"bob[srv", false, {}},
      {"bob[srv]x", false, {}},
      {"ok;bob]x[y", false, {"ok|||"}},
      {"a,,b", false, {"a|||"}},
  };
  for (const Case& c : cases) {
    user_list_type list;
    // An empty entry would show up as an extra "|||" in front, so this also proves that the list
    // is emptied first, even for the empty value.
    list.add(new user_entry_type);
    EXPECT_EQ(COR_user(w(c.text.c_str()).c_str(), list), c.ok) << c.text;
    Items got;
    for (int i = 0; i < list.size(); ++i) {
      const user_entry_type& u = *list.items[i];
      got.push_back(narrow(u.name) + "|" + narrow(u.bracketed) + "|" + narrow(u.domain) + "|" + narrow(u.tail));
    }
    EXPECT_EQ(got, c.entries) << c.text;
  }
}

// The limit is 64 users. The last one kept is u63 because the names count from 0, and the refusal
// is logged once.
TEST(ListReaders, SixtyFifthUserIsRefusedAndReported) {
  std::string value;
  // Builds "u0;u1;...;u64;". The final ';' adds no item, so the value holds exactly 65 users.
  for (int i = 0; i < 65; ++i) value += "u" + std::to_string(i) + ";";
  LogCapture log;
  user_list_type list;
  EXPECT_FALSE(COR_user(w(value.c_str()).c_str(), list));
  EXPECT_EQ(list.size(), 64);
  EXPECT_EQ(narrow(list.items[63]->name), "u63");
  EXPECT_EQ(log.errors(), 1);
}

// ---- printers --------------------------------------------------------------------

TEST(ListReaders, Printers) {
  // In an entry, number is the speed for com and usb-com ports, a running count from 0 for usb,
  // and 0 for lpt.
  struct Case {
    const char* text;
    bool ok;
    bool serverOnly;
    Items entries;  // "port number"
  };
  // Ports are numbered lpt1 and lpt2 as 1 and 2, com1 to com8 as 3 to 10, usb as 11 and usb-com as
  // 12, so com2(19200) gives "4 19200". Only usb may be repeated, its second use being "11 1";
  // "lpt" means lpt1, which makes "lpt1,lpt" a duplicate. Without a speed 9600 is used, and the
  // brackets allow no blanks and no speed such as 9601.
  const Case cases[] = {
      {"lpt1;com2(19200),server_only", true, true, {"1 0", "4 19200"}},
      {"usb,usb", true, false, {"11 0", "11 1"}},
      {"usb;lpt2;usb", true, false, {"11 0", "2 0", "11 1"}},
      {"LPT", true, false, {"1 0"}},
      {"com1", true, false, {"3 9600"}},
      {"COM8(115200)", true, false, {"10 115200"}},
      {"usb-com", true, false, {"12 9600"}},
      {"usb-com(1200)", true, false, {"12 1200"}},
      {"off", true, false, {}},
      {"", true, false, {}},
      {"server_only", true, true, {}},
      {"lpt1,Server-Only", true, true, {"1 0"}},
      {"lpt2;bogus,serveronly", true, true, {"2 0"}},
      {"lpt1,lpt", false, false, {"1 0"}},
      {"com3,com3(9600)", false, false, {"5 9600"}},
      {"com9", false, false, {}},
      {"com1(9601)", false, false, {}},
      {"com1( 9600)", false, false, {}},
      {"com1 (9600)", false, false, {}},
      {"usb-com2", false, false, {}},
      {"lpt3", false, false, {}},
  };
  for (const Case& c : cases) {
    printer_list_type list;
    list.add(new printer_entry_type{1, 1});
    // Starts as the opposite of what is expected, so the check below fails if the reader leaves
    // the flag unwritten, in refused rows too.
    bool serverOnly = !c.serverOnly;
    EXPECT_EQ(COR_printer(w(c.text).c_str(), list, serverOnly), c.ok) << c.text;
    EXPECT_EQ(serverOnly, c.serverOnly) << c.text;
    Items got;
    for (int i = 0; i < list.size(); ++i)
      got.push_back(std::to_string(list.items[i]->port) + " " + std::to_string(list.items[i]->number));
    EXPECT_EQ(got, c.entries) << c.text;
  }
}

// Four entries is the limit. Repeated usb fills the list without running into the duplicate rule,
// so the third usb is refused for lack of room alone.
TEST(ListReaders, FifthPrinterIsRefusedAndReported) {
  LogCapture log;
  printer_list_type list;
  bool serverOnly;
  EXPECT_FALSE(COR_printer(w("lpt1,lpt2,usb,usb,usb").c_str(), list, serverOnly));
  EXPECT_EQ(list.size(), 4);
  EXPECT_EQ(log.errors(), 1);
}

// ---- serial ports, shared USB, disks, languages -------------------------------------

TEST(ListReaders, SerialPorts) {
  // ports[i] belongs to COM i+1: 0 is a port not named, 1 a plain one and 2 one marked (usb).
  struct Case {
    const char* text;
    bool ok;
    int ports[8];
  };
  // The place in the array comes from the port's number, not from its order in the text. Rows
  // written with {} expect zero for all eight ports.
  const Case cases[] = {
      {"com1,com3(usb)", true, {1, 0, 2, 0, 0, 0, 0, 0}},
      {"COM8(USB);com2", true, {0, 1, 0, 0, 0, 0, 0, 2}},
      {"", true, {}},
      {"off", true, {}},
      {"com0", false, {}},
      {"com9", false, {}},
      {"com", false, {}},
      {"com1x", false, {}},
      {"com2,com1(usb) ", true, {2, 1, 0, 0, 0, 0, 0, 0}},
      {"com2,tty1", false, {0, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    serial_entry_type ports[8];
    // Presetting the ports makes the zeros in the table meaningful: the reader has to reset those
    // the value does not name, also when it fails.
    for (auto& p : ports) p = SERIAL_USB_PORT;
    EXPECT_EQ(COR_serial(w(c.text).c_str(), ports), c.ok) << c.text;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ports[i], c.ports[i]) << c.text << " COM" << i + 1;
  }
}

TEST(ListReaders, SharedUsb) {
  // A call replaces enabled and server but adds to devices, so the table lists only the devices
  // added by the call.
  struct Case {
    const char* text;
    bool ok;
    bool enabled;
    const char* server;
    Items devices;  // "vvvv:pppp", after the one already there
  };
  // Both numbers are hexadecimal and at most 16 bits wide: "1ffff" is refused, while "-1" is taken
  // and stored as ffff. Blanks around the numbers and the server name are dropped. enabled is
  // already true when an item fails, so a refused value can leave it on; only an empty value or
  // "off" gives false.
  const Case cases[] = {
      {"server:myhost;04f9:0027", true, true, "myhost", {"04f9:0027"}},
      {"on", true, true, "", {}},
      {"", true, false, "", {}},
      {"OFF", true, false, "", {}},
      {"Server: srv ,  4F9 : 27 ,-1:+a", true, true, "srv", {"04f9:0027", "ffff:000a"}},
      {"04f9", false, true, "", {}},
      {"server:", false, true, "", {}},
      {"server:   ", false, true, "", {}},
      {"04f9:0027:1", false, true, "", {}},
      {"1ffff:1", false, true, "", {}},
      {"g:1", false, true, "", {}},
      {"1:", false, true, "", {}},
  };
  for (const Case& c : cases) {
    shared_usb_type usb = {};
    // An old name that has to be gone afterwards, even where the value names no server.
    SCOPY(usb.server, "old");
    usb.devices.add({0x1111, 0x2222});
    EXPECT_EQ(COR_shared_usb(w(c.text).c_str(), usb), c.ok) << c.text;
    EXPECT_EQ(usb.enabled, c.enabled) << c.text;
    EXPECT_STREQ(usb.server, c.server) << c.text;
    Items got;
    // Starts at 1 to pass over the device put in above, which is checked separately.
    for (int i = 1; i < usb.devices.count; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%04x:%04x", usb.devices.items[i].vendor, usb.devices.items[i].product);
      got.push_back(text);
    }
    EXPECT_EQ(usb.devices.count >= 1 ? usb.devices.items[0].vendor : 0, 0x1111) << "devices are added to";
    EXPECT_EQ(got, c.devices) << c.text;
  }
}

// Six devices fit; the seventh fails the call, is logged once and leaves the first six in place.
TEST(ListReaders, SeventhUsbDeviceIsRefusedAndReported) {
  LogCapture log;
  shared_usb_type usb = {};
  EXPECT_FALSE(COR_shared_usb(w("1:1,2:2,3:3,4:4,5:5,6:6,7:7").c_str(), usb));
  EXPECT_EQ(usb.devices.count, 6);
  EXPECT_EQ(log.errors(), 1);
}

TEST(ListReaders, Disks) {
  struct Case {
    const char* text;
    bool ok;
    bool flags[6];  // enabled, floppy, floppy read-only, CD-ROM, USB, USB read-only
  };
  // Read-only belongs to the latest mention of a disk, so "floppy(ro),floppy" ends up writable.
  // "off" clears only enabled, which is why "cdrom,off" still has the CD-ROM flag. An unknown item
  // fails with enabled already set, as "dvd" shows.
  const Case cases[] = {
      {"floppy(r/o),cdrom", true, {1, 1, 1, 1, 0, 0}},
      {"usb(ro)", true, {1, 0, 0, 0, 1, 1}},
      {"USB(R/O);floppy", true, {1, 1, 0, 0, 1, 1}},
      {"floppy(ro),floppy", true, {1, 1, 0, 0, 0, 0}},
      {"usb(ro),usb", true, {1, 0, 0, 0, 1, 0}},
      {"cdrom,off", true, {0, 0, 0, 1, 0, 0}},
      {"off", true, {0, 0, 0, 0, 0, 0}},
      {"", true, {0, 0, 0, 0, 0, 0}},
      {"dvd", false, {1, 0, 0, 0, 0, 0}},
      {"cdrom,floppy(rw)", false, {1, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    redirect_disk_type disk;
    shared_disk_type shared;
    // Filling with 1 makes the bool members start as true, so each 0 in the table proves that the
    // reader cleared that flag.
    std::memset(&disk, 1, sizeof disk);
    std::memset(&shared, 1, sizeof shared);
    EXPECT_EQ(COR_disk(w(c.text).c_str(), disk), c.ok) << c.text;
    EXPECT_EQ(COR_shared_disk(w(c.text).c_str(), shared), c.ok) << c.text;
    // shared_disk_type converts to redirect_disk_type, so one loop checks both results. The casts
    // give the two pointers the same type, which the braced list needs.
    for (const redirect_disk_type* d : {static_cast<const redirect_disk_type*>(&disk),
                                        static_cast<const redirect_disk_type*>(&shared)}) {
      const bool got[6] = {d->enabled, d->floppy, d->floppyReadOnly, d->cdrom, d->usb, d->usbReadOnly};
      for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.flags[i]) << c.text << " flag " << i;
    }
  }
}

TEST(ListReaders, Languages) {
  struct Case {
    const char* text;
    bool ok;
    int language;
    bool isDefault;
  };
  // The last language named wins, and "default" sets its flag without choosing a language. An
  // unknown word fails but keeps what came before: "hu,de" leaves LANGUAGE_HU.
  const Case cases[] = {
      {"", true, LANGUAGE_EN, false},       {"ru", true, LANGUAGE_RU, false},
      {"en,default", true, LANGUAGE_EN, true}, {"ru;HU", true, LANGUAGE_HU, false},
      {"default", true, LANGUAGE_EN, true},  {"hu,de", false, LANGUAGE_HU, false},
      {"russian", false, LANGUAGE_EN, false},
  };
  for (const Case& c : cases) {
    // Both members differ from what an empty value must give, LANGUAGE_EN and false, so that row
    // shows them being reset.
    language_type language = {LANGUAGE_RU, true};
    EXPECT_EQ(COR_language(w(c.text).c_str(), language), c.ok) << c.text;
    EXPECT_EQ(language.language, c.language) << c.text;
    EXPECT_EQ(language.isDefault, c.isDefault) << c.text;
  }
}

// ---- keep-alive and keyboard rate ---------------------------------------------------

TEST(ListReaders, KeepAlive) {
  struct Case {
    const char* text;
    bool ok;
    int first, second, third;  // 7 where nothing is written
  };
  // Numbers are stored one by one as they are read, and a refused value can leave some behind:
  // "1;1;10001" stores 10001 and then fails. With a fourth number the third is not stored. All
  // zeros equal "off", but "0;5;0" is refused, and 10000 is the highest number accepted.
  const Case cases[] = {
      {"0;0;0", true, 0, 0, 0},
      {"0;5;0", false, 0, 5, 0},
      {"30, 5, 3", true, 30, 5, 3},
      {"30;5", false, 30, 5, 7},
      {"30", false, 30, 7, 7},
      {"on", true, 10, 3, 5},
      {"OFF", true, 0, 0, 0},
      {"", true, 0, 0, 0},
      {"10000,10000,10000", true, 10000, 10000, 10000},
      {"1;1;10001", false, 1, 1, 10001},
      {"1;2;3;4", false, 1, 2, 7},
      {"1 2 3", false, 7, 7, 7},
      {"x", false, 7, 7, 7},
      {"1;;3", false, 1, 7, 7},
  };
  for (const Case& c : cases) {
    // 7 is stored by no row, so a 7 left afterwards means the member was not written.
    keepalive_type k = {7, 7, 7};
    EXPECT_EQ(COR_keepalive(w(c.text).c_str(), k), c.ok) << c.text;
    EXPECT_EQ(k.first, c.first) << c.text;
    EXPECT_EQ(k.second, c.second) << c.text;
    EXPECT_EQ(k.third, c.third) << c.text;
  }
}

TEST(ListReaders, KeyboardRate) {
  struct Case {
    const char* text;
    bool ok;
    int rate, delay;
  };
  // The rate runs from 2 to 100 and the delay from 100 to 1000. Each is stored before its range is
  // checked, and a bad rate stops the reading: "101;500" leaves 101 and 0.
  const Case cases[] = {
      {"20;500", true, 20, 500},   {"20", false, 20, 0},      {"1;500", false, 1, 0},
      {"", true, 0, 0},            {"100 , 1000", true, 100, 1000}, {"2,100", true, 2, 100},
      {"20;99", false, 20, 99},    {"20;1001", false, 20, 1001},  {"20;", false, 20, 0},
      {"101;500", false, 101, 0},  {"fast", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Unlike the keep-alive reader, this one zeroes both members first: "fast" leaves 0 and 0, not
    // 7 and 7.
    kbdrate_type rate = {7, 7};
    EXPECT_EQ(COR_kbdrate(w(c.text).c_str(), rate), c.ok) << c.text;
    EXPECT_EQ(rate.rate, c.rate) << c.text;
    EXPECT_EQ(rate.delay, c.delay) << c.text;
  }
}

// A null value is an error of the caller and is logged, whereas an empty one is ordinary input
// that these readers accept.
TEST(ListReaders, NullValueIsReported) {
  LogCapture log;
  server_list_type servers;
  server_type type;
  user_list_type users;
  printer_list_type printers;
  bool serverOnly;
  serial_entry_type ports[8];
  shared_usb_type usb = {};
  redirect_disk_type disk;
  keepalive_type keepalive;
  EXPECT_FALSE(COR_server(nullptr, type, servers));
  EXPECT_FALSE(COR_user(nullptr, users));
  EXPECT_FALSE(COR_printer(nullptr, printers, serverOnly));
  EXPECT_FALSE(COR_serial(nullptr, ports));
  // The value is good here and the array is null; that is refused and logged in the same way.
  EXPECT_FALSE(COR_serial(w("com1").c_str(), nullptr));
  EXPECT_FALSE(COR_shared_usb(nullptr, usb));
  EXPECT_FALSE(COR_disk(nullptr, disk));
  EXPECT_FALSE(COR_keepalive(nullptr, keepalive));
  // One error for each of the eight calls above.
  EXPECT_EQ(log.errors(), 8);
}
