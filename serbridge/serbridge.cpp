// The serial redirector's program: one serial port for the remote desktop.
#include "serbridge.h"

int main(int argc, char** argv) { return rdpdr_main(argc, argv); }
