// vkcrasher: a Windows program that reads through a null pointer on a thread
// of its own, as a test program that crashes does.  crash_test.sh runs it.
#include <cstdio>
#include <thread>

namespace {
int* volatile g_nothing = nullptr;
}

int main() {
  std::printf("vkcrasher: reading a null pointer\n");
  std::fflush(stdout);
  int seen = 0;
  std::thread reader([&seen] { seen = *g_nothing; });
  reader.join();
  std::printf("vkcrasher: read %d\n", seen);
  return 0;
}
