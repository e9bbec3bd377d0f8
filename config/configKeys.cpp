#include "configKeys.h"

#include "misc.h"

configOptionHandler* g_optionHandlers[CONFIG_OPTION_HANDLERS_MAX];
int g_optionHandlersCount;

configOptionHandler::configOptionHandler(const char* name_, const unsigned short* defaultValue_,
                                         int scope_)
    : name(name_), defaultValue(defaultValue_), scope(scope_) {
  static const unsigned short empty[1] = {0};
  if (!defaultValue) defaultValue = empty;
  if (g_optionHandlersCount >= CONFIG_OPTION_HANDLERS_MAX) {
    INTERNAL_ERROR();
    return;
  }
  g_optionHandlers[g_optionHandlersCount++] = this;
}

const configOptionHandler* g_seekHandler(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < g_optionHandlersCount; ++i)
    if (strCASEcmp(g_optionHandlers[i]->name, name)) return g_optionHandlers[i];
  return nullptr;
}

namespace {

// A UTF-16 text built at compile time from an ASCII literal.
template <int N>
struct u16text {
  unsigned short s[N];
  constexpr u16text(const char (&a)[N]) : s{} {
    for (int i = 0; i < N; ++i) s[i] = static_cast<unsigned char>(a[i]);
  }
};

}  // namespace

// The keys in registry order: name, default, scope.  Keep the order: it is the
// registration order and therefore the lookup order.
#define VK_CONFIG_KEYS(X)                  \
  X(server, "", 3)                         \
  X(user, "", 3)                           \
  X(domain, "", 3)                         \
  X(shell, "", 3)                          \
  X(directory, "", 3)                      \
  X(keyboard, "en-us", 3)                  \
  X(numlock, "on", 3)                      \
  X(graphic, "", 3)                        \
  X(language, "", 3)                       \
  X(keyswitch, "ctrl-shift", 3)            \
  X(ask_password, "off", 3)                \
  X(shared_disk, "", 1)                    \
  X(disk, "", 3)                           \
  X(serial, "", 3)                         \
  X(printer, "off", 1)                     \
  X(rdp_printer, "", 3)                    \
  X(sound, "off", 3)                       \
  X(sound_level, "50", 3)                  \
  X(sound_control, "hw", 3)                \
  X(sound_rate, "auto", 3)                 \
  X(sound_buffer, "100", 3)                \
  X(microphone, "off", 3)                  \
  X(microphone_level, "50", 3)             \
  X(timezone, "", 3)                       \
  X(scanner, "off", 1)                     \
  X(smartcard, "off", 3)                   \
  X(clipboard, "off", 3)                   \
  X(shared_usb, "", 1)                     \
  X(clienthostname, "", 1)                 \
  X(turnoffmenu, "off", 1)                 \
  X(autoshutdown, "0", 1)                  \
  X(managed, "on", 1)                      \
  X(infobox, "always", 1)                  \
  X(redraw_delay, "300", 1)                \
  X(rdpcompression, "off", 3)              \
  X(connect_timeout, "0", 3)               \
  X(keepalive, "on", 3)                    \
  X(mouse, "auto", 1)                      \
  X(mouse_wheel, "auto", 1)                \
  X(mouse_accel_mult, "5", 1)              \
  X(doubleclick, "500", 1)                 \
  X(video, "VESA(f)", 1)                   \
  X(resolution, "800x600", 1)              \
  X(bpp, "16", 1)                          \
  X(refresh, "auto", 1)                    \
  X(noddc, "off", 1)                       \
  X(connector, "0", 3)                     \
  X(kbdrate, "", 1)                        \
  X(animation_speed, "5", 1)               \
  X(viterminal_licensing, "", 3)           \
  X(modeline, "", 1)                       \
  X(httpd, "on", 1)                        \
  X(displayName, "", 2)                    \
  X(skin, "", 1)                           \
  X(clientIP, "", 8)                       \
  X(netmask, "", 8)                        \
  X(nameserverIP, "", 8)                   \
  X(routerIP, "", 8)                       \
  X(MTU, "", 8)                            \
  X(VPN_user, "", 8)                       \
  X(VPN_password, "", 8)                   \
  X(OpenVPN, "", 8)                        \
  X(tftpIP, "", 8)                         \
  X(tftpPrefix, "", 8)                     \
  X(netmedia, "ethernet", 8)               \
  X(wifi_ssid, "default", 8)               \
  X(wifi_channel, "6", 8)                  \
  X(wifi_security, "none", 8)              \
  X(wifi_key, "", 8)                       \
  X(config, "local", 8)                    \
  X(setupPassword, "none", 8)

#define VK_KEY_DEFAULT(key, text, scope) static constexpr u16text<sizeof(text)> s_default_##key{text};
VK_CONFIG_KEYS(VK_KEY_DEFAULT)
#undef VK_KEY_DEFAULT

// Defined in one translation unit, so they are constructed in this order.
#define VK_KEY_OBJECT(key, text, scope) \
  configOptionHandler item__##key(#key, s_default_##key.s, scope);
VK_CONFIG_KEYS(VK_KEY_OBJECT)
#undef VK_KEY_OBJECT
