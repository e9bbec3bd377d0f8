// Log collection: the supervisor's sink (live to the configurator, else the
// spool /tmp/all.log), the file dump, the kernel log, syslog and named pipes.
//
// Everything runs in the supervisor's one thread.  The sink may be re-entered
// only through reports that its own work causes (a failed live send logs);
// such a line is spooled, never sent into a half-sent record, and a line that
// arrives while the spool itself is being written is dropped.  Failures of the
// spool are never reported, since the report would come back to the sink.
#pragma once

#include <sys/select.h>

#define SPOOL_PATH "/tmp/all.log"

// The spool never grows past this many bytes.  It goes to the configurator as
// one record, which the configurator refuses at 0xA00000 bytes and more.
constexpr long kSpoolCap = 4L << 20;
static_assert(kSpoolCap < 0xA00000, "the spool record must stay below the configurator's limit");
// The cap in force (kSpoolCap; tests lower it, to at least kSpoolCapMin).
extern long g_spoolCap;
constexpr long kSpoolCapMin = 4096;

// Where the sink offers each text first: vkc_sendLog, or a test's stand-in.
// True means the text is dealt with (sent, or empty with a peer connected).
extern bool (*tolvloggerSendLive)(const char* text);
// Tests only (null otherwise): called while the spool is being written.
extern void (*tolvloggerSpoolHook)();

// Sets the library's three logging hooks to the functions below.
void tolvloggerInstall();
// The message sink: live when the configurator takes the text, else one line
// in the spool (the first 1024 bytes of the text and LF; a null or empty text
// spools "LOGGER ERROR").  When a line would pass the cap, the older half of
// the spool (up to a line start) goes first and one line tells how much.
void tolvloggerMsgOutMsg(const char* text);
// Logs a file's lines through the message sink, framed unless the path is
// "/tmp/log.log.log"; the text may be 8-bit, UTF-8 with a mark or UTF-16LE.
void tolvloggerMsgOutFile(const char* path);
// Closes the spool (the library calls it after every logged line or file).
void tolvloggerMsgClose();

// The kernel log "/proc/kmsg": lines as "[KERNEL] ...", with a carry-over of
// an unfinished last line between reads.
void klog_init();
void klog_markUsedFD(fd_set& set, int& highest);
void klog_checkUsedFD(const fd_set& set);
// True when /proc/kmsg is the kernel's (not a FIFO a test put there): only
// then may the supervisor change the kernel's console log level.
bool klog_isKernel();

// The syslog socket "/dev/log": every 0-terminated piece of a datagram is
// logged as "[SYSLOG] ...".
void syslog_init();
void syslog_markUsedFD(fd_set& set, int& highest);
void syslog_checkUsedFD(const fd_set& set);

// One named pipe whose lines are logged under its name.  The constructor
// creates the FIFO (mode 0777) and opens it non-blocking; an existing path or
// a failure leaves it closed (fd -1), reported.  A read that ends (the writer
// has gone) or fails closes it for the rest of the run.
class tolvpipe {
 public:
  tolvpipe(const char* path, const char* name);
  ~tolvpipe();
  tolvpipe(const tolvpipe&) = delete;
  tolvpipe& operator=(const tolvpipe&) = delete;
  // Serves a readable pipe: complete lines are logged as "[name] line", the
  // unfinished rest (at most 255 bytes) waits in tail for the next read.
  void process();
  int fd = -1;
  char name[16] = {};
  char tail[256] = {};
};
