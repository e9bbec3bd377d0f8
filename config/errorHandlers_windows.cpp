// The Windows programs' error policy of the configuration reader and writer:
// until a program puts its own in force, failures are only reported.
#include "configErrors.h"

const configErrorPolicy& configPlatformErrorPolicy() {
  static const configErrorPolicy s_reportOnly;
  return s_reportOnly;
}
