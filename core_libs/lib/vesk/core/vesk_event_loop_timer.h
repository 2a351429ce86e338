#pragma once
// One-shot and periodic timers and the periodic tick of an event loop; their callbacks run
// in the loop's thread between subscription callbacks.

#include <stdint.h>

#include "vesk_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskEventLoopTimerTypeOnce = 0,
    VeskEventLoopTimerTypePeriodic = 1,
} VeskEventLoopTimerType;

typedef enum {
    VeskEventLoopTimerRequestNone = 0,
    VeskEventLoopTimerRequestStart = 1,
    VeskEventLoopTimerRequestStop = 2,
    VeskEventLoopTimerRequestFree = 3,
} VeskEventLoopTimerRequest;

typedef struct VeskEventLoopTimer VeskEventLoopTimer;

typedef void (*VeskEventLoopTimerCallback)(void* context);
typedef void (*VeskEventLoopTickCallback)(void* context);

VeskEventLoopTimer* vesk_event_loop_timer_alloc(VeskEventLoop* loop, VeskEventLoopTimerCallback callback,
                                                VeskEventLoopTimerType type, void* context);
// The record is released by the loop.
void vesk_event_loop_timer_free(VeskEventLoopTimer* timer);
// (Re)starts the timer from now with `interval` ticks; a periodic timer needs a non-zero interval.
void vesk_event_loop_timer_start(VeskEventLoopTimer* timer, uint32_t interval);
// Starts the period again from now, with the interval of the start in force or still queued.
void vesk_event_loop_timer_restart(VeskEventLoopTimer* timer);
void vesk_event_loop_timer_stop(VeskEventLoopTimer* timer);
uint32_t vesk_event_loop_timer_get_remaining_time(const VeskEventLoopTimer* timer);
uint32_t vesk_event_loop_timer_get_interval(const VeskEventLoopTimer* timer);

// With a callback, calls it every `interval` ticks (non-zero); without one, switches the tick off.
void vesk_event_loop_tick_set(VeskEventLoop* loop, uint32_t interval, VeskEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
