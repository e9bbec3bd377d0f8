/*
 * Defines the one shared set of hooks, all unset at start.
 */
#include "vkc/store/pageHooks.h"

pageHooks g_pageHooks;
