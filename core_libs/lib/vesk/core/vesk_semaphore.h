#pragma once
// Binary (maximum 1) or counting semaphore; acquire and release also from interrupts.

#include <stdint.h>

#include "vesk_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskSemaphore VeskSemaphore;

VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout);
VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore);
uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore);
// Room left before the maximum count.
uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
