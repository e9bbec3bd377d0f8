// Service filters and power control.
#include <cstdlib>

#include "error.h"
#include "tolvane.h"

servicesConfig g_services;
powerTiming g_powerTiming;

bool filterAllows(unsigned filter, unsigned address) {
  return filter == SERVICE_ANY || (filter != SERVICE_OFF && filter == address);
}
void powerOff() {}
void rebootTerminal() {}
void stopUsbipd() {}
void supervisorFatal(const char* text) {
  amessage("%s", text);
  std::exit(1);
}
