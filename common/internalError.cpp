#include "internalError.h"

internalErrorHookFn g_internalErrorHook = nullptr;

void reportInternalError(int code) {
  internalErrorHookFn hook = g_internalErrorHook;
  if (hook) hook(code);
}
