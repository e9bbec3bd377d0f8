// spec.dll: the option table of one terminal version, exported as the
// data object "spec".  The build names the version with VK_SPEC_VERSION (one
// of the specVersion_* definitions); each version's library is this file
// built once more.
#include "optionTable.h"

#ifndef VK_SPEC_VERSION
#error "VK_SPEC_VERSION names the version this library describes"
#endif

namespace {

// Built while the library is loaded, before anyone can find "spec".
versionTable s_table(VK_SPEC_VERSION);

int32_t specCount() { return s_table.count(); }
const optionSpec* specItem(int32_t index) { return s_table.item(index); }
const optionSpec* specLookup(const char* name) { return s_table.lookup(name); }

}  // namespace

extern "C" __declspec(dllexport) const versionSpec spec = {VK_SPEC_VERSION.name, specCount, specItem, specLookup};
