// The simulated timers TIM5 and TIM8 on virtual time. A running counter costs nothing while
// nobody looks: its count, flags and update events are computed from the time and the
// settings when read, and only an enabled interrupt schedules an event. TIM5's update event
// is GPDMA trigger 46 (its trigger output with the master mode "update"). Outputs (TIM5's
// row latch, TIM8's grey-scale clock bursts) are not pin levels: they change far too often;
// the models that use them read the timers' settings here.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskSimTim5,
    VeskSimTim8,
    VeskSimTimCount,
} VeskSimTim;

// A register as the image would read it (offset from the timer's base).
uint32_t vesk_sim_tim_register(VeskSimTim tim, uint32_t offset);
// Whether the counter counts (clock on, out of reset, CEN).
bool vesk_sim_tim_counting(VeskSimTim tim);
// One counter period (ARR + 1 counts of PSC + 1 core clocks) in nanoseconds.
uint64_t vesk_sim_tim_period_ns(VeskSimTim tim);
// Update events since the world started, up to `time_ns` (not after now).
uint64_t vesk_sim_tim_updates(VeskSimTim tim, uint64_t time_ns);

#ifdef __cplusplus
}
#endif
