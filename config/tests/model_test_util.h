// Helpers of the configuration model tests (both build trees).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "configErrors.h"
#include "optionList.h"
#include "stroka.h"
#include "textConfigFile.h"

#if defined(_WIN32)
#include <windows.h>
inline int testPid() { return static_cast<int>(GetCurrentProcessId()); }
#else
#include <unistd.h>
inline int testPid() { return getpid(); }
#endif

// UTF-16 text from ASCII or UTF-8 (BMP) source text.
inline std::u16string u16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    unsigned u;
    if (b < 0x80) {
      u = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      u = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      u = ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      i += 3;
    }
    out.push_back(static_cast<char16_t>(u));
  }
  return out;
}

inline stroka_base<unsigned short> ws(const std::u16string& s) {
  return stroka_base<unsigned short>(reinterpret_cast<const unsigned short*>(s.c_str()));
}
inline stroka_base<unsigned short> ws(const std::string& utf8) { return ws(u16(utf8)); }

inline std::u16string str16(const unsigned short* s) {
  std::u16string out;
  if (s)
    for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}
inline std::u16string str16(const stroka_base<unsigned short>& s) { return str16(s.text); }

// UTF-16LE bytes of a text, with the mark when asked.
inline std::string utf16le(const std::u16string& text, bool mark = true) {
  std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}
inline std::string utf16le(const std::string& utf8, bool mark = true) { return utf16le(u16(utf8), mark); }

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
inline bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}
inline bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// A directory of the test's own under the working directory, removed at the end.
struct scratchDir {
  std::string path;
  scratchDir() {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    path = (std::filesystem::current_path() /
            ("cfgmodel-" + std::to_string(testPid()) + "-" + (t ? t->name() : "x")))
               .string();
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~scratchDir() {
    std::error_code e;
    std::filesystem::remove_all(path, e);
  }
  std::string file(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
  // The names of the files in the directory, sorted.
  std::vector<std::string> list() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Puts an error policy in force that records what the reader and writer
// report (and still returns false), for the lifetime of the object.
struct recordingErrors : configErrorPolicy {
  mutable std::vector<std::string> events;
  recordingErrors() { setConfigErrorPolicy(this); }
  ~recordingErrors() override { setConfigErrorPolicy(nullptr); }

  static std::string narrow(const unsigned short* s) {
    std::string out;
    if (s)
      for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
  }
  bool loadError(const configPath& path, const char* text) const override {
    events.push_back(std::string("loadError ") + text);
    (void)path;
    return false;
  }
  bool loadLineError(const configPath&, anytextConfigFile& reader) const override {
    events.push_back("loadLineError " + narrow(reader.line().text));
    return false;
  }
  bool saveError(const configPath&, const char* text) const override {
    events.push_back(std::string("saveError ") + text);
    return false;
  }
  bool saveLineError(const configPath&, const unsigned short* line) const override {
    events.push_back("saveLineError " + narrow(line));
    return false;
  }
  std::string all() const {
    std::string s;
    for (auto& e : events) s += e + "\n";
    return s;
  }
};

#ifndef VK_CONFIG_TEST_DATA
#error "VK_CONFIG_TEST_DATA names the directory of the test files"
#endif
// An option's value as UTF-8 text, or "<unset>".
inline std::string value(const optionList& list, const char* name) {
  stroka_base<unsigned short> out;
  if (!list.isOptionSet(name, out)) return "<unset>";
  return recordingErrors::narrow(out.text);
}

// The option names of a list, comma-separated, in list order.
inline std::string names(const optionList& list) {
  std::string s;
  for (int i = 0; i < list.size(); ++i) s += std::string(i ? "," : "") + list[i]->name.text;
  return s;
}

inline std::string dataFile(const std::string& name) { return std::string(VK_CONFIG_TEST_DATA) + "/" + name; }

// Puts an option policy in force for the lifetime of the object.
struct policyGuard {
  explicit policyGuard(const optionPolicy* p) { setOptionPolicy(p); }
  ~policyGuard() { setOptionPolicy(nullptr); }
};
