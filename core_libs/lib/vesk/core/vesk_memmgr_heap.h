/*
 * Declares C-callable functions that switch heap tracing on or off for one thread and read that
 * thread's memory total.
 */
#pragma once
// Per-thread heap accounting.

#include <stddef.h>

#include "vesk_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMMGR_HEAP_UNKNOWN ((size_t)-1)

void memmgr_heap_enable_thread_trace(VeskThreadId thread_id);
void memmgr_heap_disable_thread_trace(VeskThreadId thread_id);
size_t memmgr_heap_get_thread_memory(VeskThreadId thread_id);

#ifdef __cplusplus
}
#endif
