// The option registry: every configuration key the terminal knows, with its
// default value and the parts of a configuration in which it may stand.
//
// The keys are registered once, by the static initialisation of the library,
// in the order of the item__<key> objects below; that order is the lookup
// order.  Nothing is ever removed.
#pragma once

// Scope bits of a key and of an option list.
enum configScope {
  CONFIG_SCOPE_GLOBAL = 1,      // global options, templates, the common file
  CONFIG_SCOPE_CONNECTION = 2,  // a connection's own options, connection files
  CONFIG_SCOPE_NETWORK = 8,     // local boot settings and the network boot only
};

// One registered key.  Never destroyed; no virtual operations.
struct configOptionHandler {
  const char* name;                   // canonical spelling
  const unsigned short* defaultValue; // UTF-16, never null (the empty text when none)
  int scope;                          // configScope bits

  // Stores the fields and appends the handler to the registry.  A handler
  // beyond the registry's capacity is refused with an internal-error report.
  configOptionHandler(const char* name, const unsigned short* defaultValue, int scope);
  configOptionHandler(const configOptionHandler&) = delete;
  configOptionHandler& operator=(const configOptionHandler&) = delete;
};

constexpr int CONFIG_OPTION_HANDLERS_MAX = 90;

// The registry, in registration order: slots 0..g_optionHandlersCount-1.
extern configOptionHandler* g_optionHandlers[CONFIG_OPTION_HANDLERS_MAX];
extern int g_optionHandlersCount;

// The handler whose name equals name ignoring ASCII case (the first one in
// registry order), or null; null for a null name too.
const configOptionHandler* g_seekHandler(const char* name);

// The library's keys, in registry order.
extern configOptionHandler item__server;
extern configOptionHandler item__user;
extern configOptionHandler item__domain;
extern configOptionHandler item__shell;
extern configOptionHandler item__directory;
extern configOptionHandler item__keyboard;
extern configOptionHandler item__numlock;
extern configOptionHandler item__graphic;
extern configOptionHandler item__language;
extern configOptionHandler item__keyswitch;
extern configOptionHandler item__ask_password;
extern configOptionHandler item__shared_disk;
extern configOptionHandler item__disk;
extern configOptionHandler item__serial;
extern configOptionHandler item__printer;
extern configOptionHandler item__rdp_printer;
extern configOptionHandler item__sound;
extern configOptionHandler item__sound_level;
extern configOptionHandler item__sound_control;
extern configOptionHandler item__sound_rate;
extern configOptionHandler item__sound_buffer;
extern configOptionHandler item__microphone;
extern configOptionHandler item__microphone_level;
extern configOptionHandler item__timezone;
extern configOptionHandler item__scanner;
extern configOptionHandler item__smartcard;
extern configOptionHandler item__clipboard;
extern configOptionHandler item__shared_usb;
extern configOptionHandler item__clienthostname;
extern configOptionHandler item__turnoffmenu;
extern configOptionHandler item__autoshutdown;
extern configOptionHandler item__managed;
extern configOptionHandler item__infobox;
extern configOptionHandler item__redraw_delay;
extern configOptionHandler item__rdpcompression;
extern configOptionHandler item__connect_timeout;
extern configOptionHandler item__keepalive;
extern configOptionHandler item__mouse;
extern configOptionHandler item__mouse_wheel;
extern configOptionHandler item__mouse_accel_mult;
extern configOptionHandler item__doubleclick;
extern configOptionHandler item__video;
extern configOptionHandler item__resolution;
extern configOptionHandler item__bpp;
extern configOptionHandler item__refresh;
extern configOptionHandler item__noddc;
extern configOptionHandler item__connector;
extern configOptionHandler item__kbdrate;
extern configOptionHandler item__animation_speed;
extern configOptionHandler item__viterminal_licensing;
extern configOptionHandler item__modeline;
extern configOptionHandler item__httpd;
extern configOptionHandler item__displayName;
extern configOptionHandler item__skin;
extern configOptionHandler item__clientIP;
extern configOptionHandler item__netmask;
extern configOptionHandler item__nameserverIP;
extern configOptionHandler item__routerIP;
extern configOptionHandler item__MTU;
extern configOptionHandler item__VPN_user;
extern configOptionHandler item__VPN_password;
extern configOptionHandler item__OpenVPN;
extern configOptionHandler item__tftpIP;
extern configOptionHandler item__tftpPrefix;
extern configOptionHandler item__netmedia;
extern configOptionHandler item__wifi_ssid;
extern configOptionHandler item__wifi_channel;
extern configOptionHandler item__wifi_security;
extern configOptionHandler item__wifi_key;
extern configOptionHandler item__config;
extern configOptionHandler item__setupPassword;
