#pragma once
// A group of 24 event bits; set and clear also from interrupts (deferred to the kernel).

#include <stdint.h>

#include "vesk_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bits at or above this value are not usable.
#define VESK_EVENT_FLAG_INVALID_BITS (~((uint32_t)0xFFFFFFU))

typedef struct VeskEventFlag VeskEventFlag;

VeskEventFlag* vesk_event_flag_alloc(void);
void vesk_event_flag_free(VeskEventFlag* flag);
// The bits after the set (from an interrupt: `bits`), or a VeskFlagError value.
uint32_t vesk_event_flag_set(VeskEventFlag* flag, uint32_t bits);
// The bits before the clear, or a VeskFlagError value.
uint32_t vesk_event_flag_clear(VeskEventFlag* flag, uint32_t bits);
// Waits for any (VeskFlagWaitAny) or all (VeskFlagWaitAll) of `bits`, clearing them unless
// VeskFlagNoClear; the bits when the wait ended, or a VeskFlagError value.
uint32_t vesk_event_flag_wait(VeskEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
