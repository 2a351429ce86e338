#pragma once
// Start-up of the core runtime.

#ifdef __cplusplus
extern "C" {
#endif

// Threads, log and records; before the scheduler, outside interrupts.
void vesk_init(void);
// Starts the scheduler; returns only if it stops.
void vesk_run(void);
// The calling thread becomes the scrubber of finished threads; never returns.
[[noreturn]] void vesk_background(void);

#ifdef __cplusplus
}
#endif
