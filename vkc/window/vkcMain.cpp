// vkc.exe: the Velkor configurator.
#include "vkc/window/mainWindow.h"

#ifdef VELKOR_TEST_AND_LAB
#include "vkc/lab/labPipe.h"
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
#ifdef VELKOR_TEST_AND_LAB
  // The dev and test build lends its window to the lab's driver on request.
  if (labpipe::wanted(commandLine) && !labpipe::start()) return 4;
#else
  (void)commandLine;
#endif
  return vkcMain(instance, showCommand);
}
