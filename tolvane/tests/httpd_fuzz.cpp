// Fuzz entry of the status server's request parsing and page text: whatever
// a peer sends goes through the path reader and the request-end test, and
// as file text through the page converter, both 8-bit and 16-bit.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tolvane-httpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the server holds it: at most the request buffer, no terminator after it.
  const int received = static_cast<int>(size < HTTPD_REQUEST_MAX ? size : HTTPD_REQUEST_MAX);
  std::vector<char> request(data, data + received);
  char path[HTTPD_PATH_MAX + 1];
  const int n = httpRequestPath(request.data(), received, path);
  if (n > HTTPD_PATH_MAX || (n >= 0 && std::strlen(path) != static_cast<size_t>(n))) __builtin_trap();
  httpRequestWhole(request.data(), received);

  std::string out;
  int carry = -1;
  const char* text = reinterpret_cast<const char*>(data);
  pageText(out, text, size, false, &carry);
  const size_t half = size / 2;
  pageText(out, text, half, true, &carry);
  pageText(out, text + half, size - half, true, &carry);
  return 0;
}
