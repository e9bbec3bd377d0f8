// Where the configurator places a configuration's lines.  Portable: also
// built natively, for the fuzz entry of the configuration files.
#pragma once

#include "optionList.h"
#include "versionSpec.h"

// The configurator's option policy (optionList.h): without a version table every key
// is an option of both levels except "connection", "template", "next" and
// one-character keys; with a version table the version's lookup decides (an unknown
// key is an internal error).  While a configuration is loaded with a version table,
// a line the version table refuses (unknown, or at a level it cannot take there) is
// kept as placed without a version table: checkVersion reports it, nothing is lost.
const optionPolicy& configuratorOptionPolicy();
