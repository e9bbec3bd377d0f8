// Log collection: the supervisor's sink (live to the configurator, else the
// spool /tmp/all.log), the file dump, the kernel log, syslog and named pipes.
#pragma once

#include <sys/select.h>

#define SPOOL_PATH "/tmp/all.log"

void tolvloggerInstall();
void tolvloggerMsgOutMsg(const char* text);
void tolvloggerMsgOutFile(const char* path);
void tolvloggerMsgClose();

void klog_init();
void klog_markUsedFD(fd_set& set, int& highest);
void klog_checkUsedFD(const fd_set& set);
// True when /proc/kmsg is the kernel's (not a FIFO a test put there): only
// then may the supervisor change the kernel's console log level.
bool klog_isKernel();

void syslog_init();
void syslog_markUsedFD(fd_set& set, int& highest);
void syslog_checkUsedFD(const fd_set& set);

// One named pipe whose lines are logged under its name.
class tolvpipe {
 public:
  tolvpipe(const char* path, const char* name);
  ~tolvpipe();
  tolvpipe(const tolvpipe&) = delete;
  tolvpipe& operator=(const tolvpipe&) = delete;
  void process();
  int fd = -1;
  char name[16] = {};
  char tail[256] = {};
};
