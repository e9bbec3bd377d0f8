// The option registry: every configuration key the terminal knows, with its
// default value and the parts of a configuration in which it may stand.
//
// The keys are registered once, by the static initialisation of the library,
// in the order of the rows of configKeys.def (the definition the per-version
// option libraries are built from as well); that order is the lookup order.
// Nothing is ever removed.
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

// The library's keys, item__<key>, in registry order (configKeys.def).
#define VK_OPTION(key, defaultValue, scope, reader, description) extern configOptionHandler item__##key;
#define VK_BOOT_OPTION(key, defaultValue) extern configOptionHandler item__##key;
#include "configKeys.def"
