/*
 * Turns option files named by a three-digit code and a type suffix into value bytes and the
 * matching dnsmasq argument. The folder reader collects the regular files, sorts them by name and
 * passes each name and its contents to the single-file parser, which checks them strictly and
 * refuses what it cannot send exactly. The first refusal, or a second file for the same code, ends
 * the whole read. Each failure returns false with a text in the error parameter.
 */
#include "dhcp_option_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

const char* const kSuffixes[] = {".ip", ".iplist", ".str", ".u8", ".u16", ".u32", ".bin"};
constexpr size_t kValueMax = 64;
constexpr size_t kTextMax = 63;
constexpr size_t kAddressesMax = 15;

// An empty text is no number, which lets callers look at the first character or convert without a
// further check.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal parts of 0..255 without signs, blanks or leading zeros.
bool dottedAddress(const std::string& text, std::vector<uint8_t>& out) {
  // The parts are gathered here first, so a refused text adds nothing to the caller's bytes.
  std::vector<uint8_t> bytes;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part runs to the end of the text, so "1.2.3.4.5" leaves "4.5" there, which fails as
    // digits.
    const size_t end = part < 3 ? text.find('.', at) : text.size();
    if (end == std::string::npos) return false;
    const std::string digits = text.substr(at, end - at);
    // At most three digits also keeps stoi in range; 256 to 999 are caught by the check after it.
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
  // As unsigned char, a byte from 0x80 up prints as two hex digits instead of a sign-extended
  // number.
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

}  // namespace

bool dhcpOptionFromFile(const std::string& name, const std::string& bytes, dhcpOptionFile& out, std::string& error) {
  // Cleared first, so a refusal leaves an empty record and not a half-filled one.
  out = dhcpOptionFile{};
  auto refuse = [&](const std::string& why) {
    error = name + ": " + why + " (bytes \"" + printable(bytes) + "\")";
    return false;
  };
  // The shortest valid name has six characters, such as 003.ip.
  if (name.size() < 6 || !allDigits(name.substr(0, 3)) || name[3] != '.')
    return refuse("not an option file name (ddd.suffix)");
  const int code = std::stoi(name.substr(0, 3));
  // Codes 0 and 255 are DHCP's padding and end marks and carry no value.
  if (code < 1 || code > 254) return refuse("option code outside 1..254");
  const std::string suffix = name.substr(3);
  if (std::find(std::begin(kSuffixes), std::end(kSuffixes), suffix) == std::end(kSuffixes))
    return refuse("unknown suffix " + suffix);
  if (bytes == "[auto]") return refuse("automatic value: the DHCP service picks it, nothing to send");

  std::vector<uint8_t> value;
  std::string argument;
  if (suffix == ".ip" || suffix == ".iplist") {
    std::vector<std::string> lines;
    // Only CR LF separates lines. A closing CR LF yields an empty last line, and a lone LF stays
    // inside its line; both are refused, as is an empty file.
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
    // dnsmasq reads address options only as dotted addresses.
    for (size_t i = 0; i < value.size(); i += 4) argument += "," + dotted(&value[i]);
  } else if (suffix == ".str") {
    if (bytes.empty() || bytes.size() > kTextMax) return refuse("a text of 1 to 63 characters expected");
    for (unsigned char c : bytes)
      if (c < 0x20 || c == 0x7F) return refuse("control character in a text");
    value.assign(bytes.begin(), bytes.end());
    if (isNamedByDnsmasq(code)) {
      // dnsmasq takes these as text as it stands on its command line: a
      // comma would split it, and blanks at its ends would be dropped.
      if (bytes.find(',') != std::string::npos || bytes.front() == ' ' || bytes.back() == ' ')
        return refuse("a comma or an outer blank, which dnsmasq cannot send");
      argument = "," + bytes;
    } else {
      argument = "," + hexArgument(value);
    }
  } else if (suffix == ".bin") {
    if (bytes.empty() || bytes.size() > kValueMax) return refuse("1 to 64 bytes expected");
    value.assign(bytes.begin(), bytes.end());
    argument = "," + hexArgument(value);
  } else {
    // The suffix sets the width in bytes, and the number must fit it.
    const int width = suffix == ".u8" ? 1 : suffix == ".u16" ? 2 : 4;
    const unsigned long long max = width == 1 ? 0xFFull : width == 2 ? 0xFFFFull : 0xFFFFFFFFull;
    // Refusing a leading zero also refuses 0 itself, and ten digits at most keep stoull from
    // overflowing.
    if (!allDigits(bytes) || bytes[0] == '0' || bytes.size() > 10) return refuse("a decimal number from 1 expected");
    const unsigned long long n = std::stoull(bytes);
    if (n > max) return refuse("number above " + std::to_string(max));
    // Highest byte first, the network order: 1500 in a .u16 file becomes 05 dc and is sent as
    // 05:dc.
    for (int i = width - 1; i >= 0; --i) value.push_back(static_cast<uint8_t>(n >> (8 * i)));
    argument = "," + hexArgument(value);
  }
  out.name = name;
  out.code = code;
  out.suffix = suffix;
  out.value = value;
  out.dnsmasqArgument = "--dhcp-option=" + std::to_string(code) + argument;
  return true;
}

bool readDHCPOptionFolder(const std::string& folder, std::vector<dhcpOptionFile>& out, std::string& error) {
  out.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    error = folder + ": cannot be read";
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    // stat follows links, so a link to a regular file counts, while directories, "." and ".." are
    // passed over.
    if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the result, and the file an error names, the same on
  // each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    dhcpOptionFile file;
    // A file that cannot be opened has its fail bit set without end of file, and is reported here
    // before its empty contents reach the parser.
    if (!in.good() && !in.eof()) {
      error = name + ": cannot be read";
      return false;
    }
    if (!dhcpOptionFromFile(name, bytes, file, error)) return false;
    // Names may differ and still clash, such as 066.bin and 066.str. On this failure, out keeps
    // the files taken so far.
    for (const dhcpOptionFile& earlier : out)
      if (earlier.code == file.code) {
        error = name + ": a second file of option " + std::to_string(file.code) + " beside " + earlier.name;
        return false;
      }
    out.push_back(file);
  }
  return true;
}
