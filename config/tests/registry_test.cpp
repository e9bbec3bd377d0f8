// The option registry: the 71 keys in registry order, their defaults and
// scopes, and the lookup.
#include <gtest/gtest.h>

#include <string>

#include "configKeys.h"
#include "model_test_util.h"

namespace {

struct keyRow {
  // Spelled as registered, capitals included. The table test compares it with exact case, although
  // lookups ignore case.
  const char* name;
  const char* defaultValue;
  // A set of bits: 1 global, 2 connection, 8 network. 3 means that both global and connection
  // lists take the key.
  int scope;
};

// Registry order, as the library must register them.
const keyRow s_keys[] = {
    {"server", "", 3},           {"user", "", 3},
    {"domain", "", 3},           {"shell", "", 3},
    {"directory", "", 3},        {"keyboard", "en-us", 3},
    {"numlock", "on", 3},        {"graphic", "", 3},
    {"language", "", 3},         {"keyswitch", "ctrl-shift", 3},
    {"ask_password", "off", 3},  {"shared_disk", "", 1},
    {"disk", "", 3},             {"serial", "", 3},
    {"printer", "off", 1},       {"rdp_printer", "", 3},
    {"sound", "off", 3},         {"sound_level", "50", 3},
    {"sound_control", "hw", 3},  {"sound_rate", "auto", 3},
    {"sound_buffer", "100", 3},  {"microphone", "off", 3},
    {"microphone_level", "50", 3}, {"timezone", "", 3},
    {"scanner", "off", 1},       {"smartcard", "off", 3},
    {"clipboard", "off", 3},     {"shared_usb", "", 1},
    {"clienthostname", "", 1},   {"turnoffmenu", "off", 1},
    {"autoshutdown", "0", 1},    {"managed", "on", 1},
    {"infobox", "always", 1},    {"redraw_delay", "300", 1},
    {"rdpcompression", "off", 3}, {"connect_timeout", "0", 3},
    {"keepalive", "on", 3},      {"mouse", "auto", 1},
    {"mouse_wheel", "auto", 1},  {"mouse_accel_mult", "5", 1},
    {"doubleclick", "500", 1},   {"video", "VESA(f)", 1},
    {"resolution", "800x600", 1}, {"bpp", "16", 1},
    {"refresh", "auto", 1},      {"noddc", "off", 1},
    {"connector", "0", 3},       {"kbdrate", "", 1},
    {"animation_speed", "5", 1}, {"viterminal_licensing", "", 3},
    {"modeline", "", 1},         {"httpd", "on", 1},
    {"displayName", "", 2},      {"skin", "", 1},
    {"clientIP", "", 8},         {"netmask", "", 8},
    {"nameserverIP", "", 8},     {"routerIP", "", 8},
    {"MTU", "", 8},              {"VPN_user", "", 8},
    {"VPN_password", "", 8},     {"OpenVPN", "", 8},
    {"tftpIP", "", 8},           {"tftpPrefix", "", 8},
    {"netmedia", "ethernet", 8}, {"wifi_ssid", "default", 8},
    {"wifi_channel", "6", 8},    {"wifi_security", "none", 8},
    {"wifi_key", "", 8},         {"config", "local", 8},
    {"setupPassword", "none", 8},
};

// The default as bytes of its UTF-16 units, terminator included.
std::string unitBytes(const unsigned short* s) {
  std::string out;
  for (;; ++s) {
    // Low byte first, then high byte, the order that utf16le produces, so the two strings can be
    // compared directly.
    out.push_back(static_cast<char>(*s & 0xFF));
    out.push_back(static_cast<char>(*s >> 8));
    // The test comes after both bytes are added, so the terminator is part of the result: "on"
    // gives 6F 00 6E 00 00 00.
    if (!*s) break;
  }
  return out;
}

}  // namespace

TEST(Registry, SeventyOneKeysInTableOrderWithExactDefaultsAndScopes) {
  // Guards the table in this test itself, since the loop below reads rows 0 to 70 without another
  // bound.
  ASSERT_EQ(sizeof s_keys / sizeof s_keys[0], 71u);
  // A fatal check, because with fewer handlers the loop would compare against empty slots.
  ASSERT_EQ(g_optionHandlersCount, 71);
  for (int i = 0; i < 71; ++i) {
    SCOPED_TRACE(s_keys[i].name);
    const configOptionHandler* h = g_optionHandlers[i];
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, s_keys[i].name);
    // A key without a default has an empty string here, not null, and unitBytes reads through the
    // pointer without testing it.
    ASSERT_NE(h->defaultValue, nullptr);
    // utf16le gives neither mark nor terminator here, so two zero bytes are added to match
    // unitBytes. An empty default is therefore compared as exactly 00 00.
    EXPECT_EQ(unitBytes(h->defaultValue), utf16le(std::string(s_keys[i].defaultValue), false) + std::string(2, '\0'));
    EXPECT_EQ(h->scope, s_keys[i].scope);
  }
  // The loop compares contents; these lines compare addresses, tying the named item__ objects to
  // their slots. Moving a key in the registry shifts the indexes after it.
  EXPECT_EQ(g_optionHandlers[0], &item__server);
  EXPECT_EQ(g_optionHandlers[5], &item__keyboard);
  EXPECT_EQ(g_optionHandlers[52], &item__displayName);
  EXPECT_EQ(g_optionHandlers[70], &item__setupPassword);
  // Slots past the count must stay null up to the size of the array.
  for (int i = 71; i < CONFIG_OPTION_HANDLERS_MAX; ++i) EXPECT_EQ(g_optionHandlers[i], nullptr);
}

TEST(Registry, TheBootShellKeysAreScopeEightButOpenVPN) {
  int network = 0;
  // The comparison is done before the addition and adds 0 or 1. It tests for exactly 8, so a key
  // that had bit 8 together with others would not be counted.
  for (int i = 0; i < g_optionHandlersCount; ++i) network += g_optionHandlers[i]->scope == 8;
  EXPECT_EQ(network, 17);  // 16 used by the boot shell, and OpenVPN
  EXPECT_EQ(item__OpenVPN.scope, 8);
  // Connection is the only scope of displayName, so a global list refuses it.
  EXPECT_EQ(item__displayName.scope, CONFIG_SCOPE_CONNECTION);
}

TEST(Registry, LookupIgnoresAsciiCaseOnly) {
  for (const char* spelling : {"keyboard", "KEYBOARD", "KeyBoard", "kEYBOARd"}) {
    const configOptionHandler* h = g_seekHandler(spelling);
    // Compares addresses, so every spelling must lead to the one registered object and not to an
    // equal copy. The check is fatal because the next line reads through h.
    ASSERT_EQ(h, &item__keyboard) << spelling;
    EXPECT_STREQ(h->name, "keyboard");
  }
  // The registered name has a capital too, so case must be ignored on both sides of the
  // comparison, not just in the name that was passed in.
  EXPECT_EQ(g_seekHandler("setuppassword"), &item__setupPassword);
  EXPECT_EQ(g_seekHandler("mtu"), &item__MTU);
  // Each name has to find its own row. This would fail if two names differed only in case, since
  // one of them would hide the other.
  for (int i = 0; i < 71; ++i) EXPECT_EQ(g_seekHandler(s_keys[i].name), g_optionHandlers[i]);
}

TEST(Registry, StructureWordsEmptyAndNullAreNotKeys) {
  // keyboar and keyboards differ from a real key by one letter at the end, so the whole name must
  // match and not just a common beginning.
  for (const char* name : {"template", "first", "next", "connection", "", "keyboar", "keyboards",
                           "key board", "colour", "\xcb\xe5"})
    EXPECT_EQ(g_seekHandler(name), nullptr) << name;
  // A null name gets the same answer as an unknown one, so callers can pass it without a test of
  // their own.
  EXPECT_EQ(g_seekHandler(nullptr), nullptr);
}
