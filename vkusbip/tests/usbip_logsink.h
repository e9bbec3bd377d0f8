// The service log's calls for programs that run imports outside the
// service (the console host, tests): every line, the common USB/IP code's
// reports and the blocking connect's reports included, goes to one list and,
// when asked, to standard output as "log <line>".
#pragma once

#include <string>
#include <vector>

// Installs the hooks of the common code and the connect; echo prints lines.
void logSinkStart(bool echo);
std::vector<std::string> logSinkLines();
