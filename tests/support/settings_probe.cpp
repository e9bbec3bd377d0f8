// Prints each setting named on its command line as a test sees it
// ("NAME=value", the value empty when it is not set), for
// own_settings_test.sh.
#include <cstdio>

#include "test_time.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s=%s\n", argv[i], vktest::environment(argv[i]).c_str());
  return 0;
}
