// Generated table of the PCI ids each video driver serves.
#include "wizard5.h"

const videoDriverId videoDriverIdTable[] = {{0, nullptr, 0}};
const int videoDriverIdTableSize = 0;
