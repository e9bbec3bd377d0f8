/*
 * Defines the global g_pageHooks object, which exists once for the program.
 */
#include "pageHooks.h"

pageHooks g_pageHooks;
