#pragma once
// Mutex over the kernel's (recursive) mutex, with priority inheritance; threads only.

#include <stdint.h>

#include "vesk_base.h"
#include "vesk_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskMutexTypeNormal = 0,
    VeskMutexTypeRecursive = 1,
} VeskMutexType;

typedef struct VeskMutex VeskMutex;

VeskMutex* vesk_mutex_alloc(VeskMutexType type);
void vesk_mutex_free(VeskMutex* mutex);
VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout);
VeskStatus vesk_mutex_release(VeskMutex* mutex);
// The holder's id, or none; usable from interrupts.
VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex);

#ifdef __cplusplus
}
#endif
