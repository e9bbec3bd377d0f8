// Log collection.
#include "tolvlogger.h"

void tolvloggerInstall() {}
void tolvloggerMsgOutMsg(const char*) {}
void tolvloggerMsgOutFile(const char*) {}
void tolvloggerMsgClose() {}
void klog_init() {}
void klog_markUsedFD(fd_set&, int&) {}
void klog_checkUsedFD(const fd_set&) {}
bool klog_isKernel() { return false; }
void syslog_init() {}
void syslog_markUsedFD(fd_set&, int&) {}
void syslog_checkUsedFD(const fd_set&) {}
tolvpipe::tolvpipe(const char*, const char*) {}
tolvpipe::~tolvpipe() {}
void tolvpipe::process() {}
