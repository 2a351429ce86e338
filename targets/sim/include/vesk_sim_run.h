// Driving the simulated CPU from host code: boot a world, run it on virtual time, observe
// how it stopped.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vesk_sim.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskSimStopDeadline,  // virtual time reached the limit
    VeskSimStopIdle,      // every task blocked (only the idle task would run)
    VeskSimStopQuiescent, // nothing can ever happen again: all blocked without timeout, no action scheduled
    VeskSimStopCondition, // the caller's condition held
    VeskSimStopHalted,    // the CPU halted (crash); no task or interrupt runs again
    VeskSimStopReset,     // the image requested a system reset (or a test cut the power)
} VeskSimStop;

typedef bool (*VeskSimCondition)(void* context);

// A fresh world: CPU in reset state, time 0, all models attached and reset, log empty.
void vesk_sim_world_create(void);

// Models record what goes over their wires for tests to read back (on by default); a process
// that never reads the records switches them off and saves their memory. For every later world.
void vesk_sim_set_wire_records(bool on);
bool vesk_sim_wire_records(void);
// Starts the image: entry runs in thread mode on the main stack (like the reset entry).
void vesk_sim_boot(void (*entry)(void* context), void* context);
// Runs until virtual time reaches deadline_cycles or a stop reason occurs. stop_on_idle
// stops as soon as only the idle task would run; condition (optional) is checked at
// every preemption point.
VeskSimStop vesk_sim_run(uint64_t deadline_cycles, bool stop_on_idle, VeskSimCondition condition, void* context);
// Wall-clock pacing for interactive runs: 1.0 = real time, 0 = as fast as possible.
void vesk_sim_set_pacing(double factor);
// Whether the CPU has been booted and not stopped for good.
bool vesk_sim_booted(void);

#ifdef __cplusplus
}
#endif
