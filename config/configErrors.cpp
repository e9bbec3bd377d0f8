/*
 * Each default operation reports an internal error and returns false, and one file-local pointer
 * selects the policy object that the handlers' calls reach.
 */
#include "configErrors.h"

#include "error.h"

// The base operations only report: the platform's policy decides more.
bool configErrorPolicy::loadError(const configPath&, const char*) const {
  INTERNAL_ERROR();
  return false;
}

bool configErrorPolicy::loadLineError(const configPath&, anytextConfigFile&) const {
  INTERNAL_ERROR();
  return false;
}

bool configErrorPolicy::saveError(const configPath&, const char*) const {
  INTERNAL_ERROR();
  return false;
}

bool configErrorPolicy::saveLineError(const configPath&, const unsigned short*) const {
  INTERNAL_ERROR();
  return false;
}

namespace {
// Only the pointer is kept, so a policy must stay alive for as long as it is in force.
const configErrorPolicy* s_policy = nullptr;
}

void setConfigErrorPolicy(const configErrorPolicy* policy) { s_policy = policy; }

const configErrorPolicy& configErrors() { return s_policy ? *s_policy : configPlatformErrorPolicy(); }
