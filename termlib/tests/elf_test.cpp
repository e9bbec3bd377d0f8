// The id tables of module and driver files, assembled at test time with
// `as --32` into ELF32 objects under the sandbox's /tmp, and the display
// names of ids read from small id lists in a chroot root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf.h"
#include "fill_pciids.h"
#include "log_capture.h"
#include "sandbox.h"
#include "termlib_support.h"

namespace {

using Pairs = std::vector<std::pair<unsigned, unsigned>>;
using Reports = std::vector<std::string>;

// Keeps only vendor and device in list order, so a test can compare a whole list with ==;
// duplicates stay visible.
Pairs pairsOf(const deviceIdList& ids) {
  Pairs out;
  for (int i = 0; i < ids.size(); ++i) out.emplace_back(ids.items[i].vendor, ids.items[i].device);
  return out;
}

// The "ERROR" reports of the given source, each as "function line text".
Reports reports(const LogCapture& log, const std::string& source) {
  // A log line has the form "source ( line), function: -- ERROR -- text". The groups are 1 source,
  // 2 line, 3 function and 4 text; the result puts the function first. Being static, the pattern
  // is compiled once.
  static const std::regex line(R"(^\s*(\S+) \(\s*(-?\d+)\),\s*(\S+): -- ERROR -- (.*)$)");
  Reports out;
  for (auto& text : log.lines()) {
    std::smatch m;
    // Lines of another source or without the ERROR mark are skipped. An empty result therefore
    // means no error from this source, not an empty log; tests that need silence check log.lines()
    // instead.
    if (std::regex_search(text, m, line) && m[1] == source) out.push_back(m[3].str() + " " + m[2].str() + " " + m[4].str());
  }
  return out;
}

// Assembles source (i386 syntax) into path; the object is an ELF32
// little-endian relocatable file as a 32-bit kernel module is.
void assemble(const std::string& path, const std::string& source) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. ASSERT also
  // requires the function to return void.
  ASSERT_TRUE(writeTextFile(path + ".s", source));
  // The path goes into the shell command unquoted, so it must hold no spaces or shell characters.
  // The source stays beside the object as path.s and is printed if assembling fails.
  ASSERT_EQ(shell("as --32 -o " + path + " " + path + ".s"), 0) << source;
}

// The 89 is the line field of the log entry, so moving the reporting statement in the reader
// changes this expected text. The same holds for the numbers in the other expected reports.
std::string incorrect(const std::string& path) { return "supportedDeviceIDs 89 Module \"" + path + "\" seems incorrect."; }

// A PCI module: __mod_pci_device_table of three entries and the zero entry,
// after some other data so that st_value is not 0.  The vendor and device
// words carry high bits that the reader drops.
const char* const kPciModule = R"(
  .data
  .long 0x11111111, 0x22222222
  .globl __mod_pci_device_table
  .type __mod_pci_device_table, @object
__mod_pci_device_table:
  .long 0x8086, 0x100e, 0xffffffff, 0xffffffff, 0, 0, 0
  .long 0x10ec, 0x8139, 0xffffffff, 0xffffffff, 0, 0, 1
  .long 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0x020000, 0xffff00, 2
  .long 0, 0, 0, 0, 0, 0, 0
  .long 0x1af4, 0x1000, 0, 0, 0, 0, 0
  .size __mod_pci_device_table, 140
  .type unrelated, @object
unrelated:
  .long 0
)";

// Little-endian reads and writes on file images, for the damage cases.
uint32_t get32(const std::string& s, size_t at) {
  // memcpy allows any offset, aligned or not, but copies in host byte order, so the values are
  // right on a little-endian host. Nothing checks the range: at + 4 must not exceed s.size().
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t get16(const std::string& s, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}
// Overwrites in place and never grows the image. Wider arguments, such as a size_t computed from
// s.size(), are cut to 32 bits.
void put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
void put16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }

// Where the parts of an assembled object lie.
struct Layout {
  // Section header table: its file offset and its number of entries, both taken from the file
  // header.
  size_t shoff, shnum;
  size_t symtabHeader, strtabHeader;  // file offsets of the two section headers
  size_t tableSymbol;                 // file offset of the table's symbol
};

// Follows the offsets in the image without checks, so it needs an intact object. Fields for which
// nothing is found stay 0, which is the file header's own offset; symbolName must therefore exist
// before tableSymbol is used for writing.
Layout layoutOf(const std::string& image, const std::string& symbolName) {
  Layout l{};
  l.shoff = get32(image, 32);
  l.shnum = get16(image, 48);
  // Index of the section that holds the section names. It has the same type as the string table of
  // the symbols and must be told apart from it.
  const size_t shstrndx = get16(image, 50);
  for (size_t i = 0; i < l.shnum; ++i) {
    const size_t h = l.shoff + i * 40;
    // Without this skip, strtabHeader could end up at the section-name table, and the string table
    // cases would damage the wrong one.
    if (i == shstrndx) continue;
    // The word at offset 4 of a 40-byte section header is its type: 2 is a symbol table, 3 a
    // string table.
    if (get32(image, h + 4) == 2) l.symtabHeader = h;
    if (get32(image, h + 4) == 3) l.strtabHeader = h;
  }
  // Offsets 16 and 20 of a section header hold the section's file offset and size. An ELF32 symbol
  // takes 16 bytes, so a size of 96 gives 6 symbols.
  const size_t symtab = get32(image, l.symtabHeader + 16), count = get32(image, l.symtabHeader + 20) / 16;
  const size_t strtab = get32(image, l.strtabHeader + 16);
  // A symbol's first word is the offset of its name in the string table. The whole name is
  // compared, so a longer name with the same beginning does not match.
  for (size_t i = 0; i < count; ++i)
    if (symbolName == image.c_str() + strtab + get32(image, symtab + i * 16)) l.tableSymbol = symtab + i * 16;
  return l;
}

// ---- module tables ----------------------------------------------------------

struct ModuleCase {
  const char* what;
  const char* source;
  // Selects the kind of table the reader is asked for; the same object can give ids for one kind
  // and none for the other.
  bool usb;
  Pairs want;
};

TEST(SupportedDeviceIDs, ReadsThePairsOfTheModuleTable) {
  // In the __module_ case the word 32 is 4 bytes for itself plus one 28-byte entry, so reading
  // starts at the second entry and 1b21:0612 is left out. In the USB case the 20-byte entry after
  // the zero idVendor is not reached, so 0b95:1790 is absent.
  const ModuleCase cases[] = {
      {"__mod_ PCI table: 3 entries and the zero entry give 3 pairs, low 16 bits", kPciModule, false,
       {{0x8086, 0x100e}, {0x10ec, 0x8139}, {0xffff, 0xffff}}},
      {"the PCI table is not a USB table", kPciModule, true, {}},
      {"__module_ symbol: the word there is the table's place in the section", R"(
  .data
  .type __module_pci_device_table, @object
__module_pci_device_table:
  .long 32
  .long 0x1b21, 0x0612, 0, 0, 0, 0, 0
  .long 0x168c, 0x002b, 0, 0, 0, 0, 0
  .long 0, 0, 0, 0, 0, 0, 0
)",
       false, {{0x168c, 0x002b}}},
      {"USB table: reading ends at the class-only second entry (idVendor 0)", R"(
  .data
  .type __mod_usb_device_table, @object
__mod_usb_device_table:
  .short 0x0003, 0x0bda, 0x8153, 0, 0
  .byte 0, 0, 0, 0, 0, 0
  .long 0
  .short 0x0080, 0, 0, 0, 0
  .byte 0, 0, 0, 0x02, 0x06, 0
  .long 0
  .short 0x0003, 0x0b95, 0x1790, 0, 0
  .byte 0, 0, 0, 0, 0, 0
  .long 0
)",
       true, {{0x0bda, 0x8153}}},
      {"a symbol of the right name that is not an object does not count", R"(
  .text
__mod_pci_device_table:
  .long 0x8086, 0x100e, 0, 0, 0, 0, 0
  .long 0, 0, 0, 0, 0, 0, 0
)",
       false, {}},
      {"no table symbol at all: true and no ids", "  .data\n  .type other, @object\nother:\n  .long 5\n", false, {}},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      assemble("/tmp/m.o", c.source);
      LogCapture log;
      deviceIdList ids;
      // True means the file could be read, not that a table was found: the cases without a fitting
      // symbol also expect true, with an empty list.
      EXPECT_TRUE(supportedDeviceIDs("/tmp/m.o", ids, c.usb));
      EXPECT_EQ(pairsOf(ids), c.want);
      // Stricter than reports(): no captured line of any level or source is accepted.
      EXPECT_TRUE(log.lines().empty());
    });
  }
}

TEST(SupportedDeviceIDs, KeepsTheClassAndMaskOfPciEntries) {
  EXPECT_SANDBOXED([] {
    assemble("/tmp/m.o", kPciModule);
    moduleIdList ids;
    ASSERT_TRUE(supportedModuleIDs("/tmp/m.o", ids, false));
    // ASSERT rather than EXPECT, because the checks below index up to item 2.
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids.items[0].classMask, 0u);
    EXPECT_EQ(ids.items[2].id.vendor, 0xffff);
    // The class needs more than 16 bits: 0x020000 cut like the vendor and device words would
    // become 0.
    EXPECT_EQ(ids.items[2].classCode, 0x020000u);
    EXPECT_EQ(ids.items[2].classMask, 0xffff00u);
  });
}

TEST(SupportedDeviceIDs, AppendsAndReportsWhatAFullListCannotTake) {
  EXPECT_SANDBOXED([] {
    assemble("/tmp/m.o", kPciModule);
    deviceIdList ids;
    // Leaves two free places in a list of 512. The module has three pairs, so 510 + 3 is one too
    // many.
    for (int i = 0; i < 510; ++i) ids.add({1, static_cast<unsigned short>(i)});
    LogCapture log;
    EXPECT_TRUE(supportedDeviceIDs("/tmp/m.o", ids, false));
    ASSERT_EQ(ids.size(), 512);
    // The last entry from before the call is still in its place: the reader appends and does not
    // clear the list.
    EXPECT_EQ(ids.items[509].device, 509);
    EXPECT_EQ(ids.items[510].vendor, 0x8086);
    EXPECT_EQ(ids.items[511].vendor, 0x10ec);
    EXPECT_EQ(log.errors(), 1);  // the third pair, dropped by the list
  });
}

TEST(SupportedDeviceIDs, AMissingFileIsFalseWithoutAReport) {
  EXPECT_SANDBOXED([] {
    LogCapture log;
    deviceIdList ids;
    // False alone does not mean a damaged file. A missing one is told apart by the silent log,
    // whereas a damaged one is reported.
    EXPECT_FALSE(supportedDeviceIDs("/tmp/none.ko", ids, false));
    EXPECT_TRUE(log.lines().empty());
  });
}

TEST(SupportedDeviceIDs, RefusesAFileOfTenMegabytes) {
  SandboxOptions big;
  // The sandbox's /tmp must hold the largest image of 12 MiB beside the small object and its
  // source.
  big.tmpSize = "40m";
  EXPECT_SANDBOXED(
      [] {
        assemble("/tmp/m.o", kPciModule);
        std::string image = readTextFile("/tmp/m.o");
        // The sizes lie around the limit of 10 << 20 = 10485760 bytes: one byte less is read,
        // exactly the limit is refused. They ascend, so each resize only appends and the object at
        // the front stays whole.
        for (size_t size : {size_t(10 << 20) - 1, size_t(10 << 20), size_t(12 << 20)}) {
          SCOPED_TRACE(size);
          image.resize(size, '\0');
          ASSERT_TRUE(writeTextFile("/tmp/big.o", image));
          LogCapture log;
          deviceIdList ids;
          const bool fits = size < (10u << 20);
          EXPECT_EQ(supportedDeviceIDs("/tmp/big.o", ids, false), fits);
          // The zero padding lies behind everything the headers refer to, so a file that fits
          // still gives its three pairs.
          EXPECT_EQ(ids.size(), fits ? 3 : 0);
          EXPECT_EQ(reports(log, "elf"),
                    fits ? Reports{} : Reports{"supportedDeviceIDs 75 /tmp/big.o: fileSize too large."});
        }
      },
      big);
}

struct DamageCase {
  const char* what;
  // A plain function pointer, so the lambdas can capture nothing; all they need comes through the
  // image and its layout.
  void (*damage)(std::string& image, const Layout& l);
};

TEST(SupportedDeviceIDs, RefusesADamagedFileWithTheReport) {
  // Each case breaks one thing in an otherwise good object, so a refusal can be traced to a single
  // check. The type value 1 marks ordinary section data, which hides the symbol or string table
  // from a search by type while its bytes stay in place.
  const DamageCase cases[] = {
      {"cut inside the file header", [](std::string& s, const Layout&) { s.resize(40); }},
      {"not ELF", [](std::string& s, const Layout&) { s[1] = 'X'; }},
      {"64-bit class", [](std::string& s, const Layout&) { s[4] = 2; }},
      {"no section headers", [](std::string& s, const Layout&) { put16(s, 48, 0); }},
      {"section headers start past the end", [](std::string& s, const Layout&) { put32(s, 32, s.size() + 8); }},
      {"section header count past the end", [](std::string& s, const Layout&) { put16(s, 48, 0xffff); }},
      {"section headers cut off", [](std::string& s, const Layout& l) { s.resize(l.shoff + l.shnum * 40 - 1); }},
      {"no symbol table", [](std::string& s, const Layout& l) { put32(s, l.symtabHeader + 4, 1); }},
      {"no string table", [](std::string& s, const Layout& l) { put32(s, l.strtabHeader + 4, 1); }},
      {"symbol table offset past the end",
       [](std::string& s, const Layout& l) { put32(s, l.symtabHeader + 16, 0xfffffff0); }},
      {"symbol table size past the end",
       [](std::string& s, const Layout& l) { put32(s, l.symtabHeader + 20, 0x7ffffff0); }},
      {"string table running past the end", [](std::string& s, const Layout& l) {
         // File size minus table offset is the most that fits; the + 1 makes the table end a
         // single byte past the file. With a file of 1000 bytes and an offset of 900, the size
         // becomes 101.
         put32(s, l.strtabHeader + 20, s.size() - get32(s, l.strtabHeader + 16) + 1);
       }},
      {"symbol name outside the string table",
       [](std::string& s, const Layout& l) { put32(s, l.tableSymbol, 0x7fffffff); }},
      {"symbol st_shndx beyond the section headers",
       [](std::string& s, const Layout& l) { put16(s, l.tableSymbol + 14, static_cast<uint16_t>(l.shnum)); }},
      {"symbol st_shndx SHN_ABS", [](std::string& s, const Layout& l) { put16(s, l.tableSymbol + 14, 0xfff1); }},
      {"st_value far past the end", [](std::string& s, const Layout& l) { put32(s, l.tableSymbol + 4, 0xfffffff0); }},
      {"table running past the end of the file", [](std::string& s, const Layout& l) {
         // The symbol's section index at offset 14 picks a section header, whose word at 16 is the
         // section's file offset. st_value counts from there in a relocatable object.
         const size_t section = get32(s, l.shoff + get16(s, l.tableSymbol + 14) * 40 + 16);
         // Puts the table's start exactly at the present end of the file. This must come before
         // the append, since s.size() is then the offset of the first added byte. The 20 added
         // bytes fall short of one 28-byte entry.
         put32(s, l.tableSymbol + 4, s.size() - section);
         s.append(20, '\x5a');  // most of one entry, and no end marker
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      assemble("/tmp/m.o", kPciModule);
      std::string image = readTextFile("/tmp/m.o");
      // The layout is computed as an argument, so it is taken from the intact image before the
      // damage function changes it.
      c.damage(image, layoutOf(image, "__mod_pci_device_table"));
      ASSERT_TRUE(writeTextFile("/tmp/m.o", image));
      LogCapture log;
      deviceIdList ids;
      EXPECT_FALSE(supportedDeviceIDs("/tmp/m.o", ids, false));
      // A refused file must leave no pairs behind, even where the fault shows up only when the
      // table itself is read.
      EXPECT_EQ(ids.size(), 0);
      // Whatever the damage, there is exactly one report and its text is the same.
      EXPECT_EQ(reports(log, "elf"), Reports{incorrect("/tmp/m.o")});
    });
  }
}

// Here the symbol itself lies inside the file, and only the table offset stored in its word is out
// of range. It takes the USB path, which the damage cases above do not.
TEST(SupportedDeviceIDs, AModuleSymbolWhoseWordPointsOutsideIsIncorrect) {
  EXPECT_SANDBOXED([] {
    assemble("/tmp/m.o", "  .data\n  .type __module_usb_device_table, @object\n"
                         "__module_usb_device_table:\n  .long 0x7ffffff0\n");
    LogCapture log;
    deviceIdList ids;
    EXPECT_FALSE(supportedDeviceIDs("/tmp/m.o", ids, true));
    EXPECT_EQ(reports(log, "elf"), Reports{incorrect("/tmp/m.o")});
  });
}

TEST(SupportedDeviceIDs, MutatedModulesNeverCrash) {
  EXPECT_SANDBOXED([] {
    assemble("/tmp/m.o", kPciModule);
    const std::string valid = readTextFile("/tmp/m.o");
    // The fixed seed gives mt19937 the same sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    LogCapture log;
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
      // Starts again from the good image, so damage does not pile up over the rounds.
      std::string image = valid;
      const int flips = 1 + static_cast<int>(random() % 8);
      // The XOR value is 1 to 255 and never 0, so each flip changes the byte it hits.
      for (int f = 0; f < flips; ++f) image[random() % image.size()] ^= static_cast<char>(1 + random() % 255);
      // Every fifth round also cuts the file, to a length between 0 and one byte less than before;
      // an empty file is possible.
      if (round % 5 == 0) image.resize(random() % image.size());
      ASSERT_TRUE(writeTextFile("/tmp/f.o", image));
      deviceIdList ids;
      // Even rounds read the file as a PCI module and odd ones as a USB module. The bool counts as
      // 0 or 1.
      accepted += supportedDeviceIDs("/tmp/f.o", ids, round % 2 != 0);
      ASSERT_LE(ids.size(), 512);
      // Reads the PCI table as a chipset table, that is, 28-byte entries as 12-byte records, and
      // appends to the list already filled. The result is not checked; the call only has to
      // return.
      supportedDeviceIDs_Xorg("/tmp/f.o", "__mod_pci_device_table", "unrelated", 0x1002, ids);
    }
    EXPECT_GT(accepted, 0);  // flips in unread bytes leave a usable module
  });
}

// ---- X.org driver tables ------------------------------------------------------

// A chipset table (token, PCI id, resources; ending at token -1) and an
// id-match table (ending at device 0) in one driver object.
const char* const kXorgDriver = R"(
  .data
  .type Chipsets, @object
Chipsets:
  .long 1, 0x1234, 0
  .long 2, 0x10de0042, 0
  .long -1, 0x5555, 0
  .long 3, 0x6666, 0
  .type IdMatch, @object
IdMatch:
  .long 0x9999, 0x5678, 0, 0, 0, 0, 0
  .long 0x9999, 0x12345678, 0, 0, 0, 0, 0
  .long 0x9999, 0, 0, 0, 0, 0, 0
  .long 0x9999, 0x7777, 0, 0, 0, 0, 0
)";

struct XorgCase {
  const char* what;
  // Symbol names of the two tables; a null pointer stands for a table the caller does not ask for.
  const char *chipsets, *idMatch;
  // The driver's vendor, used for ids that carry none. With 0xffff a differing vendor in a wide id
  // is not reported.
  unsigned short vendor;
  Pairs want;
  Reports wantReports;
};

TEST(SupportedDeviceIDsXorg, ReadsChipsetAndIdMatchTables) {
  // 0x10de0042 splits into vendor 10de and device 0042, while 0x1234 has an empty upper half and
  // takes the driver vendor. The first case names both tables yet expects only the chipset pairs.
  // In the id-match case the table's own vendor 9999 is ignored, and 0x12345678 cut to 5678 gives
  // the same pair twice, which is kept.
  const XorgCase cases[] = {
      {"chipsets: a wide id holds its vendor, reported against the driver vendor", "Chipsets", "IdMatch", 0x1002,
       {{0x1002, 0x1234}, {0x10de, 0x0042}},
       {"process_PciChipsets 286 PCIid 10de0042 but vendor 0x1002."}},
      {"chipsets with vendor FFFF: the wide id is not reported", "Chipsets", nullptr, 0xffff,
       {{0xffff, 0x1234}, {0x10de, 0x0042}}, {}},
      {"id match: the driver vendor, the device cut to 16 bits and reported", nullptr, "IdMatch", 0x1002,
       {{0x1002, 0x5678}, {0x1002, 0x5678}}, {"process_pci_id_match 327 vendor 1002, id 12345678."}},
      {"no symbol of either name: true, nothing", "Other", nullptr, 0x1002, {}, {}},
  };
  for (const XorgCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      assemble("/tmp/drv.o", kXorgDriver);
      LogCapture log;
      deviceIdList ids;
      // Ids that are reported do not make the call fail: it returns true and their pairs are still
      // in the list.
      EXPECT_TRUE(supportedDeviceIDs_Xorg("/tmp/drv.o", c.chipsets, c.idMatch, c.vendor, ids));
      EXPECT_EQ(pairsOf(ids), c.want);
      EXPECT_EQ(reports(log, "elf"), c.wantReports);
    });
  }
}

TEST(SupportedDeviceIDsXorg, ADamagedDriverIsIncorrect) {
  EXPECT_SANDBOXED([] {
    assemble("/tmp/drv.o", kXorgDriver);
    std::string image = readTextFile("/tmp/drv.o");
    const Layout l = layoutOf(image, "IdMatch");
    // Offset 4 of the symbol is st_value, the table's place in its section; the new value points
    // far beyond the small file.
    put32(image, l.tableSymbol + 4, 0x7fffff00);
    ASSERT_TRUE(writeTextFile("/tmp/drv.o", image));
    LogCapture log;
    deviceIdList ids;
    EXPECT_FALSE(supportedDeviceIDs_Xorg("/tmp/drv.o", nullptr, "IdMatch", 0x1002, ids));
    EXPECT_EQ(ids.size(), 0);
    EXPECT_EQ(reports(log, "elf"), Reports{"supportedDeviceIDs_Xorg 384 Module \"/tmp/drv.o\" seems incorrect."});
  });
}

// ---- id records ---------------------------------------------------------------

struct IdTextCase {
  // 0 means the id is not set; the text then leaves that part out.
  unsigned short cls, subclass, vendor, device;
  const char* want;
};

TEST(FillIdType, IdTextShowsTheIdsThatAreSet) {
  // Each text ends in a space even when no names follow, and a record with no ids is just that
  // space. Class 0x123 does not fit two hex digits: the upper one becomes '?' and the lower one,
  // 3, is kept.
  const IdTextCase cases[] = {
      {0x03, 0x00, 0, 0, "C 03 "},  // VGA class 0x030000: no subclass part
      {0x02, 0x00, 0x8086, 0x100e, "C 02 8086:100e "},
      {0x0c, 0x03, 0x8086, 0x9d2f, "C 0c:03 8086:9d2f "},
      {0, 0, 0x046d, 0xc52b, "046d:c52b "},
      {0, 0, 0, 0x00ff, "00ff "},
      {0x123, 0x05, 0x0001, 0, "C ?3:05 0001 "},
      {0, 0, 0, 0, " "},
  };
  for (const IdTextCase& c : cases) {
    _fill_id_type r(c.cls, c.subclass, c.vendor, c.device);
    EXPECT_STREQ(r.id_text().text, c.want);
  }
  _fill_id_type named(0x02, 0x00, 0x8086, 0x100e);
  // Names follow the ids in the order class, vendor, device, with single spaces between and none
  // at the end.
  std::strcpy(named.className, "Network controller");
  std::strcpy(named.vendorName, "Intel Corporation");
  std::strcpy(named.deviceName, "82540EM");
  EXPECT_STREQ(named.id_text().text, "C 02 8086:100e Network controller Intel Corporation 82540EM");
  // Clears ids and names alike: the text is the same as that of an all-zero record.
  named._clean();
  EXPECT_STREQ(named.id_text().text, " ");
}

TEST(FillIdType, EqualityComparesIdsOnlyWithoutCase) {
  _fill_id_type a(2, 0, 0x8086, 0x100e), b(2, 0, 0x8086, 0x100e);
  std::strcpy(a.vendorName, "Intel");
  std::strcpy(b.deviceName, "something else");
  EXPECT_TRUE(a == b);
  _fill_id_type upper(2, 0, 0xabcd, 0x100e), lower(2, 0, 0xabcd, 0x100e);
  // The ids are kept as text, so the upper-case spelling has to be written over the constructor's
  // result to get two spellings of one id.
  std::strcpy(upper.vendorId, "ABCD");
  EXPECT_TRUE(upper == lower);
  // Each of these differs from a in a single id. The last has class 0, which shows that an unset
  // id is no wildcard.
  const _fill_id_type others[] = {{2, 0, 0x8086, 0x100f}, {2, 1, 0x8086, 0x100e}, {3, 0, 0x8086, 0x100e},
                                  {2, 0, 0x8087, 0x100e}, {0, 0, 0x8086, 0x100e}};
  for (const _fill_id_type& o : others) EXPECT_FALSE(a == o) << o.id_text().text;
}

// ---- id names -----------------------------------------------------------------

const std::string kLong(80, 'n');

struct Named {
  unsigned short cls, subclass, vendor, device;
  std::string want;  // id_text after fill_ids
};

struct FillCase {
  const char* what;
  // Chooses the file to write and is also passed to fill_ids, so the two agree.
  bool pci;
  std::string file;  // content of /usr/pci.ids or /usr/usb.ids
  std::vector<Named> records;
};

TEST(FillIds, NamesTheRecordsFromTheIdList) {
  // Indented lines belong to the unindented line above them: 5678 stands under abcd, so 8086:5678
  // gets a vendor name only. The byte order mark and trailing blanks do not reach the names, and
  // the 80-character vendor name is cut to 63. In usb.ids the HID and L lines begin blocks of
  // their own, whose 01 lines must not name subclass 01 of class 03.
  const FillCase cases[] = {
      {"pci.ids", true,
       "\xEF\xBB\xBF# comment line\n"
       "8086  Intel Corporation\n"
       "\t100e  82540EM Gigabit Ethernet Controller\n"
       "\t\t100e 0001  Depth two: not a device line\n"
       "abcd  Vendor not in the list\n"
       "\t5678  Device of another vendor\n"
       "10ec  " + kLong + "\n"
       "\t8139  RTL-8100/8101L/8139 PCI Fast Ethernet Adapter   \n"
       "C 02  Network controller\n"
       "\t00  Ethernet controller\n"
       "\t80  Other network controller\n"
       "\t100e  Device line under a class\n"
       "C 03  Display controller\n"
       "\t00  VGA compatible controller\n"
       "\t\t00  Depth two: not a subclass line\n",
       {// subclass 0 has the empty id text, so no subclass name is looked up for it
        {0x02, 0x00, 0x8086, 0x100e,
         "C 02 8086:100e Network controller Intel Corporation 82540EM Gigabit Ethernet Controller"},
        {0x02, 0x80, 0, 0, "C 02:80 Network controller Other network controller"},
        {0, 0, 0x8086, 0x5678, "8086:5678 Intel Corporation"},
        {0x03, 0x00, 0x10ec, 0x8139,
         "C 03 10ec:8139 Display controller " + kLong.substr(0, 63) + " RTL-8100/8101L/8139 PCI Fast Ethernet Adapter"},
        {0x03, 0x01, 0, 0, "C 03:01 Display controller"},
        {0, 0, 0x1234, 0, "1234 "}}},
      {"usb.ids", false,
       "046d  Logitech, Inc.\n"
       "\tc52b  Unifying Receiver\n"
       "C 03  Human Interface Device\n"
       "\t01  Boot Interface Subclass\n"
       "HID 00  Unknown\n"
       "\t01  Not a subclass\n"
       "L 0001  Arabic\n"
       "\t01  Saudi Arabia\n",
       {{0, 0, 0x046d, 0xc52b, "046d:c52b Logitech, Inc. Unifying Receiver"},
        {0x03, 0x01, 0, 0, "C 03:01 Human Interface Device Boot Interface Subclass"}}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      // Must come before the write: it enters the root whose /usr takes the id file.
      enterTerminalRoot({"usr"});
      ASSERT_TRUE(writeTextFile(c.pci ? "/usr/pci.ids" : "/usr/usb.ids", c.file));
      fillIdList list;
      for (const Named& r : c.records) list.add(_fill_id_type(r.cls, r.subclass, r.vendor, r.device));
      LogCapture log;
      fill_ids(list, c.pci);
      // Names are filled into the list in place. Comparing by index relies on the records keeping
      // the order in which they were added.
      for (int i = 0; i < list.size(); ++i) EXPECT_EQ(list.items[i].id_text().text, c.records[i].want);
      // Ids that are not in the file are no error; they just stay without a name.
      EXPECT_TRUE(log.lines().empty());
    });
  }
}

TEST(FillIds, AMissingIdListIsReportedUnlessTheListIsEmpty) {
  EXPECT_SANDBOXED([] {
    // The new root gets a /usr but no id file, so a lookup has to fail.
    enterTerminalRoot({"usr"});
    LogCapture log;
    fillIdList empty;
    fill_ids(empty, true);
    EXPECT_TRUE(log.lines().empty());  // the file was not even looked for

    fillIdList list;
    list.add(_fill_id_type(0x02, 0, 0x8086, 0x100e));
    fill_ids(list, false);
    // When the file cannot be opened, the ids stay and only the names are missing.
    EXPECT_STREQ(list.items[0].id_text().text, "C 02 8086:100e ");
    EXPECT_EQ(reports(log, "fill_pciids"), Reports{"fill_ids 92 Failed to open file /usr/usb.ids."});
  });
}

}  // namespace
