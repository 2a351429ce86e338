#pragma once
// Software timers: callbacks run after a delay, once or periodically, in the kernel's timer
// service thread "TimersSrv" (priority 2, below every service), so they must be short.

#include <stdint.h>

#include "vesk_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskTimerTypeOnce = 0,
    VeskTimerTypePeriodic = 1,
} VeskTimerType;

typedef struct VeskTimer VeskTimer;
typedef void (*VeskTimerCallback)(void* context);

VeskTimer* vesk_timer_alloc(VeskTimerCallback callback, VeskTimerType type, void* context);
// (Re)starts the timer from now with a period of `ticks` (0 counts as 1).
// VeskStatusErrorResource when the timer service refuses the command.
VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks);
VeskStatus vesk_timer_stop(VeskTimer* timer);

#ifdef __cplusplus
}
#endif
