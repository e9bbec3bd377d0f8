/*
 * Decides key by key whether a configuration line is accepted as an option and at which levels,
 * through one stateless policy object whose placement falls back on its lookup.
 */
#include "vkc/store/optionPlacement.h"

#include "misc.h"

namespace {

bool isStructureKey(const char* key) {
  return strCASEcmp(key, "connection") || strCASEcmp(key, "template") || strCASEcmp(key, "next");
}

class configuratorPolicy : public optionPolicy {
 public:
  lookupResult lookup(const char* key, const versionSpec* spec, const char** canonical, int* scope) const override {
    if (!key || !key[0] || !key[1] || isStructureKey(key)) return REFUSED;
    // *canonical stays as the caller set it here: only a version table supplies a name.
    if (!spec) {
      *scope = OPTION_LEVEL_GLOBAL | OPTION_LEVEL_CONNECTION;
      return OPTION;
    }
    const optionSpec* option = spec->lookup(key);
    if (!option) return UNKNOWN;
    *canonical = option->name;
    *scope = static_cast<int>(option->levelMask);
    return OPTION;
  }

  // An option with the connection level alone takes the table's name and levels inside a
  // connection. Outside one, the caller's own spec becomes null and lookup gives both levels. A
  // structure key leaves spec alone and is refused.
  lookupResult placement(const char* key, const versionSpec*& spec, bool inConnection, const char** canonical,
                         int* scope) const override {
    if (spec && key && key[0] && key[1] && !isStructureKey(key)) {
      const optionSpec* option = spec->lookup(key);
      if (option && (((option->levelMask & OPTION_LEVEL_CONNECTION) && inConnection) ||
                     (option->levelMask & OPTION_LEVEL_GLOBAL))) {
        *canonical = option->name;
        *scope = static_cast<int>(option->levelMask);
        return OPTION;
      }
      // The version refuses the line: keep it as a load without a version table would
      // place it, for checkVersion to report.
      spec = nullptr;
    }
    return lookup(key, nullptr, canonical, scope);
  }
};

const configuratorPolicy s_policy;

}  // namespace

const optionPolicy& configuratorOptionPolicy() { return s_policy; }
