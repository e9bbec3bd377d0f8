// vkc.exe: the Velkor configurator.
#include "mainWindow.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) { return vkcMain(instance, showCommand); }
