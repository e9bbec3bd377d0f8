/*
 * Runs one console command picked by name from a list that builds itself. Each static hostCommand
 * links itself in at the head as it is constructed, and wmain walks the list, printing the usage
 * and returning 2 without a match.
 */
#include "vkc/tests/hosts/net_host.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace {
// Constant initialization sets this before the hostCommand constructors of other source files run,
// in whatever order they come.
hostCommand* g_commands = nullptr;
}

hostCommand::hostCommand(const wchar_t* n, const wchar_t* u, hostCommandFn r) : name(n), usage(u), run(r) {
  next = g_commands;
  g_commands = this;
}

void hostPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2)
    for (hostCommand* c = g_commands; c; c = c->next)
      if (std::wcscmp(c->name, argv[1]) == 0) return c->run(argc - 1, argv + 1);
  std::fprintf(stderr, "usage:\n");
  for (hostCommand* c = g_commands; c; c = c->next) std::fprintf(stderr, "  nethost %ls %ls\n", c->name, c->usage);
  return 2;
}
