// Fibers: the execution contexts of the simulated CPU (the main stack and one per kernel
// task), all on one host thread. Switching is a few instructions; stacks are mmap'ed with
// a guard page below them.
#pragma once

#include <cstddef>

namespace vesk::sim {

struct Fiber;

// The host's own context (the thread that drives the simulation).
Fiber* fiber_host();
Fiber* fiber_current();
// A new fiber that starts entry(arg) on its first switch; entry must never return.
Fiber* fiber_create(void (*entry)(void*), void* arg);
// Switches from the current fiber to `to`.
void fiber_switch(Fiber* to);
// Frees a fiber that is not running; a fiber cannot release itself (release_later does).
void fiber_release(Fiber* fiber);
// Marks the current fiber to be freed once it has been switched away from.
void fiber_release_later(Fiber* fiber);
// Frees every fiber except the host's (only from the host context).
void fiber_release_all();

} // namespace vesk::sim
