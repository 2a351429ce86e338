// Fibers: the execution contexts of the simulated CPU (the main stack and one per kernel
// task), all on one host thread. Switching is a few instructions; stacks are mmap'ed with
// a guard page below them.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VESK_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_SIM_ASAN 1
#endif
#endif

#include <cstddef>
#include <cstdint>

namespace vesk::sim {

struct Fiber;

// Only the library's own files use them: no lookup through the symbol table on every access.
namespace fiber_detail {
[[gnu::visibility("hidden")]] extern Fiber host;
[[gnu::visibility("hidden")]] extern Fiber* current;
} // namespace fiber_detail

// The host's own context (the thread that drives the simulation), and the running one.
inline Fiber* fiber_host() {
    return &fiber_detail::host;
}
inline Fiber* fiber_current() {
    return fiber_detail::current;
}
// A new fiber that starts entry(arg) on its first switch; entry must never return.
// stack_bytes 0 gives the default size; fiber_stack_peak measures a stack created measured.
Fiber* fiber_create(void (*entry)(void*), void* arg, size_t stack_bytes = 0, bool measured = false);
// The fiber's stack: its top, whether an address lies in the guard page below it, and the
// most of it ever used (measured stacks only; a word still zero counts as never used).
void* fiber_stack_top(Fiber* fiber);
bool fiber_in_guard(Fiber* fiber, uintptr_t address);
size_t fiber_stack_peak(Fiber* fiber);
// A signal handler that makes the interrupted code continue on `to`'s stack (the current
// fiber is abandoned) calls begin before returning; the code on `to` calls end first.
void fiber_redirect_begin(Fiber* to);
void fiber_redirect_end();
// Switches from the current fiber to `to`.
void fiber_switch(Fiber* to);
// Frees a fiber that is not running; a fiber cannot release itself (release_later does).
void fiber_release(Fiber* fiber);
// Marks the current fiber to be freed once it has been switched away from.
void fiber_release_later(Fiber* fiber);
// Frees every fiber except the host's (only from the host context).
void fiber_release_all();

} // namespace vesk::sim
