// The configuration editor (comes with its own work).
#include "editor.h"

void editor(const char*) {}
