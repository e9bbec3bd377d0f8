#include "dhcp_option_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

const char* const kSuffixes[] = {".ip", ".iplist", ".str", ".u8", ".u16", ".u32", ".bin"};
constexpr size_t kValueMax = 64;
constexpr size_t kTextMax = 63;
constexpr size_t kAddressesMax = 15;

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal parts of 0..255 without signs, blanks or leading zeros.
bool dottedAddress(const std::string& text, std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? text.find('.', at) : text.size();
    if (end == std::string::npos) return false;
    const std::string digits = text.substr(at, end - at);
    if (!allDigits(digits) || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    const int n = std::stoi(digits);
    if (n > 255) return false;
    bytes.push_back(static_cast<uint8_t>(n));
    at = end + 1;
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

// The texts of the configurator's table, which dnsmasq knows as names
// (hostname, extension-path, tftp-server, bootfile-name) and never reads as
// hex; a text of any other code goes as hex, byte for byte.
bool isNamedByDnsmasq(int code) { return code == 12 || code == 18 || code == 66 || code == 67; }

std::string dotted(const uint8_t* b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string hexArgument(const std::vector<uint8_t>& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i ? ":%02x" : "%02x", value[i]);
    text += pair;
  }
  return text;
}

std::string printable(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      shown += esc;
    }
  }
  return bytes.size() > 40 ? shown + "..." : shown;
}

// The dnsmasq argument sending value under code (tag: "" or "tag:x,").
std::string optionArgument(const std::string& tag, int code, const std::string& suffix, const std::vector<uint8_t>& value,
                           std::string& why) {
  std::string argument;
  if (suffix == ".ip" || suffix == ".iplist") {
    for (size_t i = 0; i + 3 < value.size(); i += 4) argument += "," + dotted(&value[i]);
  } else if (suffix == ".str" && isNamedByDnsmasq(code)) {
    const std::string text(value.begin(), value.end());
    for (unsigned char c : text)
      if (c < 0x20 || c == 0x7F) return why = "a control character, which dnsmasq cannot send as text", "";
    if (text.find(',') != std::string::npos || (!text.empty() && (text.front() == ' ' || text.back() == ' ')))
      return why = "a comma or an outer blank, which dnsmasq cannot send", "";
    argument = "," + text;
  } else {
    argument = "," + hexArgument(value);
  }
  return "--dhcp-option=" + tag + std::to_string(code) + argument;
}

}  // namespace

bool dhcpOptionFromFile(const std::string& name, const std::string& bytes, dhcpOptionFile& out, std::string& error) {
  out = dhcpOptionFile{};
  auto refuse = [&](const std::string& why) {
    error = name + ": " + why + " (bytes \"" + printable(bytes) + "\")";
    return false;
  };
  if (name.size() < 6 || !allDigits(name.substr(0, 3)) || name[3] != '.')
    return refuse("not an option file name (ddd.suffix)");
  const int code = std::stoi(name.substr(0, 3));
  if (code < 1 || code > 254) return refuse("option code outside 1..254");
  const std::string suffix = name.substr(3);
  if (std::find(std::begin(kSuffixes), std::end(kSuffixes), suffix) == std::end(kSuffixes))
    return refuse("unknown suffix " + suffix);
  if (bytes == "[auto]") return refuse("automatic value: the DHCP service picks it, nothing to send");

  std::vector<uint8_t> value;
  if (suffix == ".ip" || suffix == ".iplist") {
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
      const size_t end = bytes.find("\r\n", at);
      lines.push_back(bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    if (suffix == ".ip" && lines.size() != 1) return refuse("more than one line in an address file");
    if (lines.size() > kAddressesMax) return refuse("more than 15 addresses");
    for (const std::string& line : lines)
      if (!dottedAddress(line, value)) return refuse("\"" + printable(line) + "\" is no dotted address");
  } else if (suffix == ".str") {
    if (bytes.empty() || bytes.size() > kTextMax) return refuse("a text of 1 to 63 characters expected");
    for (unsigned char c : bytes)
      if (c < 0x20 || c == 0x7F) return refuse("control character in a text");
    value.assign(bytes.begin(), bytes.end());
  } else if (suffix == ".bin") {
    if (bytes.empty() || bytes.size() > kValueMax) return refuse("1 to 64 bytes expected");
    value.assign(bytes.begin(), bytes.end());
  } else {
    const int width = suffix == ".u8" ? 1 : suffix == ".u16" ? 2 : 4;
    const unsigned long long max = width == 1 ? 0xFFull : width == 2 ? 0xFFFFull : 0xFFFFFFFFull;
    if (!allDigits(bytes) || bytes[0] == '0' || bytes.size() > 10) return refuse("a decimal number from 1 expected");
    const unsigned long long n = std::stoull(bytes);
    if (n > max) return refuse("number above " + std::to_string(max));
    for (int i = width - 1; i >= 0; --i) value.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  // (dnsmasq reads address options only as dotted addresses, and the texts
  // it names only as text as it stands on its command line.)
  std::string why;
  const std::string argument = optionArgument("", code, suffix, value, why);
  if (argument.empty()) return refuse(why);
  out.name = name;
  out.code = code;
  out.suffix = suffix;
  out.value = value;
  out.dnsmasqArgument = argument;
  return true;
}

namespace {

// The names of the folder's regular files, sorted; false when it cannot be read.
bool regularFiles(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace

bool readDHCPOptionFolder(const std::string& folder, std::vector<dhcpOptionFile>& out, std::string& error) {
  out.clear();
  std::vector<std::string> names;
  if (!regularFiles(folder, names)) {
    error = folder + ": cannot be read";
    return false;
  }
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    dhcpOptionFile file;
    if (!in.good() && !in.eof()) {
      error = name + ": cannot be read";
      return false;
    }
    if (!dhcpOptionFromFile(name, bytes, file, error)) return false;
    for (const dhcpOptionFile& earlier : out)
      if (earlier.code == file.code) {
        error = name + ": a second file of option " + std::to_string(file.code) + " beside " + earlier.name;
        return false;
      }
    out.push_back(file);
  }
  return true;
}

// ---- the lab's DHCP service -------------------------------------------------------

namespace {

std::string readWhole(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Logical lines of an 8-bit text as the configurator's line reader gives
// them: a mark skipped, "#" to the line end a comment, blanks around
// dropped, empty lines skipped, a line ending in a blank and a backslash
// joined with the next.
std::vector<std::string> logicalLines(const std::string& bytes) {
  std::string text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
  std::vector<std::string> out;
  std::string pending;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const size_t first = line.find_first_not_of(" \t");
    line = first == std::string::npos ? "" : line.substr(first);
    const bool joins = line.size() >= 2 && line.back() == '\\' && (line[line.size() - 2] == ' ' || line[line.size() - 2] == '\t');
    if (joins) {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    line = pending + line;
    pending.clear();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  if (!pending.empty()) out.push_back(pending);
  return out;
}

// A dotted address with blanks allowed around each part; false for
// anything else.
bool looseAddress(const std::string& text, uint32_t& out) {
  std::vector<uint8_t> bytes;
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\t') compact += c;
  if (!dottedAddress(compact, bytes)) return false;
  out = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  return true;
}

std::string dottedHost(uint32_t a) {
  const uint8_t b[4] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                        static_cast<uint8_t>(a)};
  return dotted(b);
}

bool isAutoValueText(const std::string& bytes) {
  static const char pattern[] = "[auto]";
  for (size_t i = 0;; ++i) {
    if (i == bytes.size() || bytes[i] == '\0') return true;
    if (i >= sizeof pattern - 1 ||
        std::tolower(static_cast<unsigned char>(bytes[i])) != pattern[i])
      return false;
  }
}

// The configurator's table: its codes and the suffix each must have.
const char* tableSuffix(int code) {
  switch (code) {
    case 3: return ".ip";
    case 6: return ".iplist";
    case 12: case 18: case 66: case 67: return ".str";
    case 26: return ".u16";
    default: return nullptr;
  }
}

// A decimal number with blanks and TABs around it and an optional sign.
bool looseNumber(const std::string& text, long long& out) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  const size_t digits = at;
  long long n = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    n = n * 10 + (text[at++] - '0');
    if (n > 0xFFFFFFFFll) return false;
  }
  if (at == digits || text.find_first_not_of(" \t", at) != std::string::npos) return false;
  out = negative ? -n : n;
  return true;
}

// One option folder read as the configurator's loader reads it: names of 6
// to 10 characters "ddd.*"; a later ".ip" replaces an earlier file of its
// code, any other suffix of a code already read is skipped; "[auto]" makes
// an option automatic (nothing of ours on the wire: dnsmasq's own value);
// a bad file, a number 0, a type that differs from the configurator's table
// and an option 18 shorter than 31 characters (or automatic) are skipped.
// notes gets one line per file skipped.
struct dhcpLoadedOption {
  dhcpOptionFile file;    // the value read (nothing when automatic)
  bool automatic = false;
};

std::vector<dhcpLoadedOption> loadDHCPOptionFolder(const std::string& folder, std::vector<std::string>& notes) {
  std::vector<dhcpLoadedOption> out;
  std::vector<std::string> names;
  if (!regularFiles(folder, names)) return out;
  for (const std::string& name : names) {
    if (name.size() < 6 || name.size() > 10 || !allDigits(name.substr(0, 3)) || name[3] != '.') continue;
    const int code = std::stoi(name.substr(0, 3));
    const std::string suffix = name.substr(3);
    auto skip = [&](const std::string& why) { notes.push_back(folder + "/" + name + ": skipped: " + why); };
    if (std::find(std::begin(kSuffixes), std::end(kSuffixes), suffix) == std::end(kSuffixes)) continue;
    auto held = std::find_if(out.begin(), out.end(), [&](const dhcpLoadedOption& o) { return o.file.code == code; });
    if (suffix != ".ip" && held != out.end()) {
      skip("option " + std::to_string(code) + " was read from " + held->file.name);
      continue;
    }
    bool readable = false;
    std::string bytes = readWhole(folder + "/" + name, &readable);
    if (!readable) {
      skip("cannot be read");
      continue;
    }
    dhcpLoadedOption o;
    std::vector<uint8_t>& value = o.file.value;
    if (suffix == ".ip" || suffix == ".iplist") {
      const std::vector<std::string> lines = logicalLines(bytes);
      if (!lines.empty() && strcasecmp(lines[0].c_str(), "[auto]") == 0) {
        o.automatic = true;
      } else {
        bool good = !lines.empty();
        for (size_t i = 0; good && i < (suffix == ".ip" ? std::min<size_t>(1, lines.size()) : lines.size()); ++i) {
          uint32_t a = 0;
          good = looseAddress(lines[i], a) && i < kAddressesMax;
          for (int shift = 24; good && shift >= 0; shift -= 8) value.push_back(static_cast<uint8_t>(a >> shift));
        }
        if (!good) {
          skip("no dotted address on every line (or more than 15)");
          continue;
        }
      }
    } else {
      if (bytes.size() > kValueMax) bytes.resize(kValueMax);
      if (isAutoValueText(bytes)) {
        o.automatic = true;
      } else if (suffix == ".str") {
        if (bytes.size() > kTextMax) bytes.resize(kTextMax);
        value.assign(bytes.begin(), bytes.end());
      } else if (suffix == ".bin") {
        value.assign(bytes.begin(), bytes.end());
      } else {
        long long n = 0;
        if (!looseNumber(bytes, n)) {
          skip("no decimal number");
          continue;
        }
        const int width = suffix == ".u8" ? 1 : suffix == ".u16" ? 2 : 4;
        if ((width == 1 && n > 255) || (width == 2 && n > 65535)) {
          skip("number above the type's range");
          continue;
        }
        if (n == 0) {
          skip("the number 0 gives no value");
          continue;
        }
        for (int i = width - 1; i >= 0; --i) value.push_back(static_cast<uint8_t>(static_cast<unsigned long long>(n) >> (8 * i)));
      }
    }
    if (value.empty() && !o.automatic) {
      skip("no value");
      continue;
    }
    if (code == 18 && (o.automatic || value.size() + 1 < 32)) {
      skip("option 18 needs a verifier of at least 31 characters");
      continue;
    }
    if (const char* wanted = tableSuffix(code); wanted && suffix != wanted) {
      skip(std::string("option ") + std::to_string(code) + " is of type " + wanted);
      continue;
    }
    o.file.name = name;
    o.file.code = code;
    o.file.suffix = suffix;
    if (held != out.end()) {
      notes.push_back(folder + "/" + name + ": replaces " + held->file.name);
      out.erase(held);
    }
    out.push_back(o);
  }
  return out;
}

}  // namespace

dhcpLabService dhcpFromDataRoot(const std::string& dataRoot, uint32_t network, uint32_t mask) {
  dhcpLabService s;
  const std::string dhcp = dataRoot + "/DHCP";
  const std::string prefix = "--dhcp-option=";
  // Options as lines of dnsmasq's options file (the argument's text after
  // its "--dhcp-option="); false when the folder sends none.
  auto addOptions = [&](const std::string& folder, const std::string& tag) {
    bool any = false;
    for (dhcpLoadedOption& o : loadDHCPOptionFolder(folder, s.notes)) {
      if (o.automatic) {
        s.notes.push_back(folder + "/" + o.file.name + ": [auto]: dnsmasq's own value");
        continue;
      }
      std::string why;
      const std::string argument = optionArgument(tag, o.file.code, o.file.suffix, o.file.value, why);
      if (argument.empty()) {
        s.notes.push_back(folder + "/" + o.file.name + ": skipped: " + why);
      } else {
        s.options.push_back(argument.substr(prefix.size()));
        any = true;
      }
    }
    return any;
  };

  // Ranges: one a line, "first-last" (a run of '-' is one) or one address;
  // "0.0.0.0" is an empty side, which takes the other's address.
  for (const std::string& line : logicalLines(readWhole(dhcp + "/ip_range"))) {
    const size_t dash = line.find('-');
    std::string first = line.substr(0, dash), last;
    if (dash != std::string::npos) last = line.substr(line.find_first_not_of('-', dash) == std::string::npos
                                                          ? line.size()
                                                          : line.find_first_not_of('-', dash));
    auto empty = [](const std::string& side) {
      uint32_t a = 1;
      return side.find_first_not_of(" \t") == std::string::npos || (looseAddress(side, a) && a == 0);
    };
    if (empty(last)) last = first;
    if (empty(first)) first = last;
    uint32_t f = 0, l = 0;
    if (!looseAddress(first, f) || !looseAddress(last, l) || f > l) {
      s.notes.push_back("DHCP/ip_range: \"" + line + "\": skipped: no range");
      continue;
    }
    if ((f & mask) != network || (l & mask) != network) {
      s.notes.push_back("DHCP/ip_range: \"" + line + "\": skipped: outside the server's subnet");
      continue;
    }
    s.ranges.push_back(dottedHost(f) + "-" + dottedHost(l));
    s.arguments.push_back("--dhcp-range=" + dottedHost(f) + "," + dottedHost(l) + "," + dottedHost(mask) + ",1h");
  }
  // Reservations need a range of the subnet even when no address is handed
  // out freely.
  if (s.ranges.empty()) s.arguments.push_back("--dhcp-range=" + dottedHost(network) + ",static," + dottedHost(mask) + ",1h");

  addOptions(dhcp, "");

  // Terminal folders, in the order the folder lists them (the
  // configurator's load order, which decides which of two terminals keeps
  // an address they share): their options under a tag of their own, which
  // dnsmasq prefers to the untagged defaults; "ip" a reservation.
  std::vector<std::string> folders;
  if (DIR* dir = opendir((dataRoot + "/Terminals").c_str())) {
    while (const dirent* e = readdir(dir)) folders.push_back(e->d_name);
    closedir(dir);
  }
  std::vector<std::pair<std::string, std::string>> macs;  // MAC, its folder's name
  std::vector<std::pair<uint32_t, std::string>> reserved;  // address, the MAC that has it
  for (const std::string& name : folders) {
    unsigned m[6];
    char end = 0;
    if (name.size() != 17 || std::sscanf(name.c_str(), "%2x.%2x.%2x.%2x.%2x.%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4],
                                         &m[5], &end) != 6)
      continue;
    char mac[18], tag[13];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    std::snprintf(tag, sizeof tag, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    // One MAC in two spellings (a file system that tells case apart): the
    // configurator takes it once.
    const auto seen = std::find_if(macs.begin(), macs.end(), [&](const auto& p) { return p.first == mac; });
    if (seen != macs.end()) {
      s.notes.push_back("Terminals/" + name + ": skipped: the folder " + seen->second + " is of the same MAC");
      continue;
    }
    macs.push_back({mac, name});
    const std::string folder = dataRoot + "/Terminals/" + name;
    const bool options = addOptions(folder, std::string("tag:") + tag + ",");
    std::string host = mac;
    const std::vector<std::string> ip = logicalLines(readWhole(folder + "/ip"));
    uint32_t a = 0;
    bool reserves = !ip.empty() && looseAddress(ip[0], a) && a != 0;
    if (reserves) {
      const auto holder = std::find_if(reserved.begin(), reserved.end(), [&](const auto& r) { return r.first == a; });
      if (holder != reserved.end()) {
        s.notes.push_back("Terminals/" + name + "/ip: " + dottedHost(a) + " is reserved for " + holder->second +
                          " already: " + mac + " gets no reservation (\"Non-unique IP: " + dottedHost(a) + ".\")");
        reserves = false;
      }
    }
    if (reserves) {
      reserved.push_back({a, mac});
      host += "," + dottedHost(a);
      s.reservations.push_back(std::string(mac) + " " + dottedHost(a));
    }
    if (options) s.tags.push_back(std::string("dhcp-mac=set:") + tag + "," + mac);
    if (reserves) s.hosts.push_back(host);
  }

  // Ignored MACs: the list ends at the first line that is no MAC.
  for (const std::string& line : logicalLines(readWhole(dhcp + "/ignore_macs"))) {
    unsigned m[6];
    char end = 0;
    if (std::sscanf(line.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &end) != 6 &&
        std::sscanf(line.c_str(), "%2x.%2x.%2x.%2x.%2x.%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &end) != 6)
      break;
    const bool same = m[0] == m[1] && m[1] == m[2] && m[2] == m[3] && m[3] == m[4] && m[4] == m[5];
    if (same && (m[0] == 0 || m[0] == 0x44 || m[0] == 0xFF)) break;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    s.ignored.push_back(mac);
    s.hosts.push_back(std::string(mac) + ",ignore");
  }
  return s;
}

std::string dhcpLabFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

bool writeDhcpLabFiles(const dhcpLabService& s, const std::string& folder) {
  for (const auto& [name, lines] : {std::pair<const char*, const std::vector<std::string>*>{"dhcp-tags", &s.tags},
                                    {"dhcp-hosts", &s.hosts},
                                    {"dhcp-options", &s.options}}) {
    // Whole or not at all: dnsmasq may read it at any moment.
    const std::string path = folder + "/" + name, part = path + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << dhcpLabFile(*lines);
    out.close();
    if (!out || std::rename(part.c_str(), path.c_str()) != 0) return false;
  }
  return true;
}

std::vector<std::string> dhcpLabArguments(const dhcpLabService& s, const std::string& folder) {
  std::vector<std::string> args = s.arguments;
  args.push_back("--conf-file=" + folder + "/dhcp-tags");
  args.push_back("--dhcp-hostsfile=" + folder + "/dhcp-hosts");
  args.push_back("--dhcp-optsfile=" + folder + "/dhcp-options");
  return args;
}
