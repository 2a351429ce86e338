// What the kernel's host port needs from the simulated CPU: execution contexts for tasks
// and the tickless idle sleep. Only the port uses this.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskSimContext VeskSimContext;

// A task's execution context; entry(arg) runs on its first activation and never returns.
// stack_base and stack_bytes are the stack the image gave the task: the host stack is sized
// from them, and overflowing it is the task's stack overflow.
VeskSimContext* vesk_sim_context_create(void (*entry)(void*), void* arg, const void* stack_base, uint32_t stack_bytes);
// Frees a context; the running one is freed once the CPU has left it.
void vesk_sim_context_release(VeskSimContext* context);
// From the PendSV handler: continue on `to` (the calling context resumes when switched back).
// name: the task's name, for the stack report.
void vesk_sim_context_switch(VeskSimContext* to, const char* name);
// From thread mode at scheduler start: continue on `first`; the caller is never resumed.
void vesk_sim_context_start(VeskSimContext* first, const char* name);
// Tickless idle: sleeps with the tick suppressed until an interrupt is taken or until the
// max_ticks-th tick, which is delivered as a normal tick interrupt. Returns the number of
// ticks that passed without an interrupt (the kernel steps its count by them).
// max_ticks 0xFFFFFFFF means no task has a timeout.
uint32_t vesk_sim_sleep_ticks(uint32_t max_ticks);

#ifdef __cplusplus
}
#endif
