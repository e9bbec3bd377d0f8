/*
 * Hands each report to the installed hook, or drops it.
 */
#include "internalError.h"

internalErrorHookFn g_internalErrorHook = nullptr;

void reportInternalErrorAt(int code, const char* file, int line) {
  internalErrorHookFn hook = g_internalErrorHook;
  if (hook) hook(code, file, line);
}
