/*
 * Keeps options in insertion order and lets the policy in force decide which keys may enter.
 * setOption asks configOptionPolicy for a key's scope bits, refuses a key that shares none with
 * the list, then overwrites or appends; += and assignment go through it, so each option is checked
 * again. The copy constructor and copyFrom bypass the policy. Access by name rests on find, a
 * linear search. The policy pointer is shared by all lists, so changing it affects every later
 * setOption.
 */
#include "optionList.h"

#include "configKeys.h"
#include "misc.h"

// ---- option policy ---------------------------------------------------------

optionPolicy::lookupResult optionPolicy::lookup(const char* key, const versionSpec*,
                                                const char** canonical, int* scope) const {
  const configOptionHandler* handler = g_seekHandler(key);
  if (!handler) return UNKNOWN;
  if (canonical) *canonical = handler->name;
  if (scope) *scope = handler->scope;
  return OPTION;
}

namespace {
const optionPolicy s_registryPolicy;
const optionPolicy* s_policy = nullptr;
}  // namespace

const optionPolicy& configOptionPolicy() { return s_policy ? *s_policy : s_registryPolicy; }
// Only the pointer is kept, so the policy object must live for as long as it is in force.
void setOptionPolicy(const optionPolicy* policy) { s_policy = policy; }

// ---- optionList ------------------------------------------------------------

optionList::optionList(const optionList& other) : scope(other.scope) { copyFrom(other); }

void optionList::copyFrom(const optionList& other) {
  // clear() below would empty the source too if both were the same list.
  if (&other == this) return;
  clear();
  scope = other.scope;
  for (int i = 0; i < other.items.count; ++i) {
    const configFileItem* item = other.items.items[i];
    items.add(new configFileItem(item->name, item->value));
  }
}

optionList& optionList::operator=(const optionList& other) {
  if (&other == this) return *this;
  scope = other.scope;
  clear();
  return *this += other;
}

int optionList::find(const char* name) const {
  if (!name) return -1;
  stroka_base<char> key(name);
  for (int i = 0; i < items.count; ++i)
    if (strCASEcmp(items.items[i]->name.text, key.text)) return i;
  return -1;
}

configFileItem* optionList::getOption(const char* name) const {
  int i = find(name);
  return i < 0 ? nullptr : items.items[i];
}

bool optionList::setOption(const char* name, const stroka_base<unsigned short>& value,
                           const versionSpec* spec) {
  int keyScope = 0;
  const char* canonical = nullptr;  // lists keep the caller's spelling
  switch (configOptionPolicy().lookup(name, spec, &canonical, &keyScope)) {
    case optionPolicy::OPTION:
      break;
    case optionPolicy::UNKNOWN:
      INTERNAL_ERROR();
      return false;
    case optionPolicy::REFUSED:
      return false;
  }
  // A key of scope 3 enters a list of scope 2 (3 & 2 = 2), one of scope 1 does not (1 & 2 = 0).
  if ((keyScope & scope) == 0) return false;

  int i = find(name);
  if (i >= 0) {
    items.items[i]->value = value;
    return true;
  }
  configFileItem* item = new configFileItem(name, value);
  // After a successful add the item is left to the list; only a refused one is deleted here.
  if (!items.add(item)) {  // full: reported by add
    delete item;
    return false;
  }
  return true;
}

bool optionList::removeOption(const char* name) {
  int i = find(name);
  if (i < 0) return false;
  return items.erase(i);
}

bool optionList::removeOptionAt(int i) { return items.erase(i); }

bool optionList::isOptionSet(const char* name, stroka_base<unsigned short>& out) const {
  int i = find(name);
  if (i < 0) return false;
  out = items.items[i]->value;
  return true;
}

optionList& optionList::operator+=(const optionList& other) {
  if ((scope & other.scope) == 0) return *this;
  for (int i = 0; i < other.items.count; ++i) {
    const configFileItem* item = other.items.items[i];
    // No version spec is passed on, and a refused option is skipped while the rest still go in.
    setOption(item->name, item->value);
  }
  return *this;
}

optionList& optionList::operator-=(const optionList& other) {
  if ((scope & other.scope) == 0) return *this;
  // Removing while walking the same list would leave entries behind as the count falls, so it is
  // emptied at once.
  if (&other == this) {
    clear();
    return *this;
  }
  for (int i = 0; i < other.items.count; ++i) removeOption(other.items.items[i]->name);
  return *this;
}
