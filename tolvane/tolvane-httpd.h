// The status and control pages on TCP 80: the compiled configuration, the
// log spool, DMI, processor, memory and network facts, the PCI and USB ids,
// and the shut down, reboot and update buttons.
//
// Who may see them is the httpd setting of the boot shell's services
// message: off closes the server, an address admits only that address (to
// every page), "on" admits everyone.  Until that message comes the pages are
// open and the buttons refused.
//
// One connection carries one request.  Nothing here blocks the loop: a
// connection waits for its request as a source of the loop (1 s), and the
// answer goes out as the socket takes it.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

constexpr int HTTPD_PORT = 80;
constexpr int HTTPD_REQUEST_MAX = 4096;  // what a request may bring
constexpr int HTTPD_PATH_MAX = 63;       // the path is cut to this
// Connections held at once (waiting for a request or being answered).
constexpr int HTTPD_CONNECTIONS = 8;
#define HTTPD_PRODUCT "Velkor v.5.0.7"

struct httpdTiming {
  int requestMs = 1000;  // a request must have come by then
  int stalledMs = 10000; // an answer whose peer takes nothing for this long is dropped
};
extern httpdTiming g_httpdTiming;

// Opens the listener (kept when open) and logs "HTTPd listener active.";
// when the port cannot be had, the port and the reason are logged (once for
// a streak of the same failure) and the main loop tries again.
void httpd_init();
// Whether the listener should be open but is not (not after an "off").
bool httpd_listenerMissing();
// The httpd filter of a services message: 0 closes the server (and every
// connection), any other value opens it when closed and sets who may see
// and use the pages.
void httpd_setControl(unsigned filter);
// Whether the listener is open.
bool httpd_active();

// The listener and the connections waiting for a request in read; the
// connections with an answer to send in write.
void httpd_markUsedFD(fd_set& readable, fd_set& writable, int& highest);
// Lowers the loop's wait to the next deadline of a connection (wait null:
// no wait set yet; storage is used for the new one).
void httpd_markTimeout(timeval& storage, timeval*& wait);
// Accepts, reads, answers and drops connections past their deadlines.
void httpd_checkUsedFD(const fd_set& readable, const fd_set& writable);
// Closes the listener and every connection.
void httpd_close();

// ---- pieces of the pages, for their tests ------------------------------------------

#include <string>

// The path of a request that begins "get " in any case: the text behind it
// up to the first blank or line end, at most HTTPD_PATH_MAX characters, never
// past the received bytes; its length, or -1 for any other request.
int httpRequestPath(const char* request, int received, char (&path)[HTTPD_PATH_MAX + 1]);
// A request is whole at its empty line or when HTTPD_REQUEST_MAX bytes came.
bool httpRequestWhole(const char* request, int received);

// Text as HTML element content: & < > " ' as entities, line ends kept.
std::string htmlEscape(const char* text, size_t length);
// One piece of a file as a page shows it: escaped, each LF as "<br />\n".
// wide: the piece is 16-bit little-endian text, converted to UTF-8; an odd
// byte at its end is carried in *carry (-1: none) to the next piece.
void pageText(std::string& out, const char* piece, size_t length, bool wide, int* carry);
