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

// The keys in registry order, from the shared definition: the row order is
// the registration order and therefore the lookup order.
#define VK_OPTION(key, text, scope, reader, description) \
  static constexpr u16text<sizeof(text)> s_default_##key{text};
#define VK_BOOT_OPTION(key, text) VK_OPTION(key, text, CONFIG_SCOPE_NETWORK, none, u"")
#include "configKeys.def"

// Defined in one translation unit, so they are constructed in this order.
#define VK_OPTION(key, text, scope, reader, description) \
  configOptionHandler item__##key(#key, s_default_##key.s, scope);
#define VK_BOOT_OPTION(key, text) VK_OPTION(key, text, CONFIG_SCOPE_NETWORK, none, u"")
#include "configKeys.def"
