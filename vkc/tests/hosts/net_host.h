// nethost: a console host of the server network pieces, not shipped.  Each
// area adds its commands from a source file of its own:
//
//   static const hostCommand kCommand(L"search", L"<bind list>", &searchCommand);
//
// and the host runs "nethost <command> <arguments...>".  Output is UTF-8
// text on stdout, one fact per line, for the tests that drive the host from
// outside (network namespaces, two processes).
#pragma once

typedef int (*hostCommandFn)(int argc, wchar_t** argv);  // argv[0] is the command

// The folders on the data root argv[index] when the command line has one,
// else on the registry's; false when they cannot be set.
bool initFolders(int argc, wchar_t** argv, int index);

struct hostCommand {
  hostCommand(const wchar_t* name, const wchar_t* usage, hostCommandFn run);
  const wchar_t* name;
  const wchar_t* usage;
  hostCommandFn run;
  hostCommand* next;
};

// Prints one line (printf format, UTF-8) and flushes, so that a test
// reading the output sees each line as it happens.
void hostPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
