/*
 * Provides timers owned by one loop. Owner-thread calls such as start, restart, stop and free only
 * record a request in timer_queue and raise VeskEventLoopFlagTimer. The run loop applies the
 * queued requests, moving timers into or out of timer_list, which is sorted by remaining time.
 * Each pass fires at most the first expired timer and reinserts a periodic timer with its phase
 * kept. Separately, each loop has one tick callback at a fixed interval.
 */
#include "vesk_event_loop_timer.h"

#include "vesk_check.h"
#include "vesk_common_defines.h"
#include "vesk_event_loop_i.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

// All tick arithmetic is unsigned 32-bit and taken as differences from a start tick, so it
// stays right across the wrap of the tick counter.

namespace {

using TimerList = decltype(VeskEventLoop::timer_list);

// What is left of a period of `interval` that began at `start`; 0 once it has passed.
uint32_t time_left(uint32_t start, uint32_t interval, uint32_t now) {
    // E.g. start 0xFFFFFFF0 and now 0x10 give an elapsed time of 0x20 across the wrap; with an
    // interval of 0x30, 0x10 is left.
    const uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

uint32_t remaining(const VeskEventLoopTimer* timer, uint32_t now) {
    return time_left(timer->start_time, timer->interval, now);
}

bool expired(const VeskEventLoopTimer* timer, uint32_t now) {
    return now - timer->start_time >= timer->interval;
}

// Sorted by remaining time; equal remaining times keep the order of their starts.
void insert(VeskEventLoop* loop, VeskEventLoopTimer* timer) {
    // Walks from the back while the existing timer has more time left. E.g. with remaining times
    // 5, 10 and 10, a new 10 goes after the second 10.
    vesk::CriticalSection critical;
    const uint32_t now = vesk_get_tick();
    const uint32_t time = remaining(timer, now);
    VeskEventLoopTimer* position = loop->timer_list.last;
    while(position && remaining(position, now) > time) {
        position = TimerList::prev(position);
    }
    loop->timer_list.insert_after(position, timer);
}

void request(VeskEventLoopTimer* timer, VeskEventLoopTimerRequest request) {
    VeskEventLoop* loop = timer->owner;
    // A timer with a request already queued is moved to the back and its request is replaced, so
    // the last call wins. Any call after free crashes.
    if(timer->request != VeskEventLoopTimerRequestNone) {
        vesk_check(timer->request != VeskEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    vesk_event_loop_set_flags(loop, VeskEventLoopFlagTimer);
}

void check_timer_owner(const VeskEventLoopTimer* timer) {
    vesk_check(timer);
    vesk_event_loop_check_owner(timer->owner);
}

// The queued Start carries the interval to apply, so a restart keeps it.
void request_start(VeskEventLoopTimer* timer, uint32_t interval) {
    // A period of no length would never let the loop sleep again.
    vesk_check(!timer->periodic || interval > 0);
    // The interval is only stored here; interval and start_time change when the loop applies the
    // Start. A one-shot timer may use 0 and then expires as soon as it is applied.
    timer->next_interval = interval;
    request(timer, VeskEventLoopTimerRequestStart);
}

} // namespace

VeskEventLoopTimer* vesk_event_loop_timer_alloc(VeskEventLoop* loop, VeskEventLoopTimerCallback callback,
                                                VeskEventLoopTimerType type, void* context) {
    vesk_event_loop_check_owner(loop);
    vesk_check(callback);
    // Any type above Periodic crashes; every other accepted type makes a one-shot timer.
    vesk_check(type <= VeskEventLoopTimerTypePeriodic);
    auto* timer = static_cast<VeskEventLoopTimer*>(malloc(sizeof(VeskEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VeskEventLoopTimerTypePeriodic;
    return timer;
}

void vesk_event_loop_timer_free(VeskEventLoopTimer* timer) {
    check_timer_owner(timer);
    // The memory is released when the loop applies the queue, at its next Timer wake-up or in
    // vesk_event_loop_free.
    request(timer, VeskEventLoopTimerRequestFree);
}

void vesk_event_loop_timer_start(VeskEventLoopTimer* timer, uint32_t interval) {
    check_timer_owner(timer);
    request_start(timer, interval);
}

void vesk_event_loop_timer_restart(VeskEventLoopTimer* timer) {
    check_timer_owner(timer);
    const bool start_queued = timer->request == VeskEventLoopTimerRequestStart;
    // E.g. start(100) followed by restart before the loop applies it keeps 100, not the interval
    // last applied.
    request_start(timer, start_queued ? timer->next_interval : timer->interval);
}

void vesk_event_loop_timer_stop(VeskEventLoopTimer* timer) {
    check_timer_owner(timer);
    request(timer, VeskEventLoopTimerRequestStop);
}

uint32_t vesk_event_loop_timer_get_remaining_time(const VeskEventLoopTimer* timer) {
    vesk_check(timer);
    // Uses the last applied start and interval, regardless of whether the timer is active or a
    // request is queued.
    return remaining(timer, vesk_get_tick());
}

uint32_t vesk_event_loop_timer_get_interval(const VeskEventLoopTimer* timer) {
    vesk_check(timer);
    return timer->interval;
}

void vesk_event_loop_process_timer_queue(VeskEventLoop* loop) {
    while(VeskEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // An active timer leaves the list first, so a Start reinserts it with a fresh start and a
        // Stop or Free leaves it out.
        if(timer->active) {
            vesk::CriticalSection critical;
            loop->timer_list.remove(timer);
        }
        switch(timer->request) {
        case VeskEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = vesk_get_tick();
            timer->request = VeskEventLoopTimerRequestNone;
            insert(loop, timer);
            break;
        case VeskEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = VeskEventLoopTimerRequestNone;
            break;
        case VeskEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            // A queued timer always carries a request, so None here crashes.
            vesk_crash(nullptr);
        }
    }
}

bool vesk_event_loop_process_expired_timer(VeskEventLoop* loop) {
    VeskEventLoopTimer* timer = loop->timer_list.first;
    const uint32_t now = vesk_get_tick();
    // Only the first timer is checked because the list is sorted. A timer with a Free queued does
    // not fire.
    if(!timer || !expired(timer, now) || timer->request == VeskEventLoopTimerRequestFree) {
        return false;
    }
    {
        vesk::CriticalSection critical;
        // The timer is removed before its callback, so the callback may start, stop or free it;
        // those calls only queue requests.
        loop->timer_list.remove(timer);
    }
    if(timer->periodic) {
        // Missed periods are skipped, and the period keeps its phase.
        const uint32_t periods = (now - timer->start_time) / timer->interval;
        // E.g. start 100, interval 10, now 135: periods is 3, start becomes 130 and 5 is left. The
        // missed 110 and 120 fire no callbacks.
        timer->start_time += periods * timer->interval;
        insert(loop, timer);
    } else {
        // Marked inactive so that applying a later request does not try to remove it from the list
        // again.
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

uint32_t vesk_event_loop_get_timer_wait_time(VeskEventLoop* loop) {
    const VeskEventLoopTimer* first = loop->timer_list.first;
    // An overdue timer gives 0, so the run loop does not sleep.
    return first ? remaining(first, vesk_get_tick()) : VeskWaitForever;
}

void vesk_event_loop_tick_set(VeskEventLoop* loop, uint32_t interval, VeskEventLoopTickCallback callback,
                              void* context) {
    vesk_event_loop_check_owner(loop);
    // A null callback turns the tick off and then allows an interval of 0.
    vesk_check(!callback || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = vesk_get_tick();
}

void vesk_event_loop_tick_start(VeskEventLoop* loop) {
    if(loop->tick.callback) {
        loop->tick.prev_time = vesk_get_tick();
    }
}

uint32_t vesk_event_loop_get_tick_wait_time(VeskEventLoop* loop) {
    if(!loop->tick.callback) {
        return VeskWaitForever;
    }
    // 0 when the tick is due or late.
    return time_left(loop->tick.prev_time, loop->tick.interval, vesk_get_tick());
}

void vesk_event_loop_process_tick(VeskEventLoop* loop) {
    if(loop->tick.callback && vesk_get_tick() - loop->tick.prev_time >= loop->tick.interval) {
        // Advance by the interval, not to now, so the cadence stays fixed.
        loop->tick.prev_time += loop->tick.interval;
        loop->tick.callback(loop->tick.callback_context);
    }
}
