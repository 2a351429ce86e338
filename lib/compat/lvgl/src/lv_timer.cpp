// Timers run by lv_timer_handler under the global lock, and the animations that one of
// them drives.

#include "lv_internal.h"

namespace {

// Keeps timers in a global singly linked list, newest first. lv_timer_handler walks that list
// under lv_lock, runs each due timer, and returns the wait until the next timer is due. Creating
// or deleting a timer sets lv_global.timer_list_changed, which makes the walk start again from the
// head, so a callback can add or delete timers, itself included, without the loop following a
// freed node. Animations sit in a separate list that one shared timer steps; that timer is paused
// when the list empties and resumed by lv_anim_start. Removing an animation sets
// anim_list_changed, which restarts that walk the same way.
void unlink_timer(lv_timer_t* timer) {
    for(lv_timer_t** p = &lv_global.timers; *p; p = &(*p)->next) {
        if(*p == timer) {
            *p = timer->next;
            return;
        }
    }
}

// Called after a callback, which may have deleted the timer, so its fields are read only when the
// timer is still listed.
bool timer_exists(const lv_timer_t* timer) {
    for(const lv_timer_t* t = lv_global.timers; t; t = t->next) {
        if(t == timer) return true;
    }
    return false;
}

// Runs the timer when due; true when the timer list changed meanwhile.
bool run_if_due(lv_timer_t* timer) {
    if(timer->paused) return false;
    if(lv_tick_elaps(timer->last_run) < timer->period) return false;
    // Set before the callback, so the next period counts from this run rather than from the
    // callback's end.
    timer->last_run = lv_tick_get();
    const int32_t repeats_before = timer->repeat_count;
    // -1 repeats forever and is never decremented. Example: a count of 1 becomes 0, the callback
    // runs, and the timer is then deleted or paused. A count already at 0 runs no callback.
    if(timer->repeat_count > 0) timer->repeat_count--;
    // Cleared so that only changes made by this callback are seen.
    lv_global.timer_list_changed = false;
    if(timer->timer_cb && repeats_before != 0) timer->timer_cb(timer);
    bool changed = lv_global.timer_list_changed;
    if(timer_exists(timer) && timer->repeat_count == 0) {
        if(timer->auto_delete) {
            lv_timer_delete(timer);
            changed = true;
        } else {
            timer->paused = true;
        }
    }
    return changed;
}

} // namespace

extern "C" {

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    timer->period = period;
    timer->timer_cb = timer_xcb;
    timer->user_data = user_data;
    // -1 makes the timer repeat until it is deleted.
    timer->repeat_count = -1;
    timer->auto_delete = true;
    // The first run comes one full period after creation.
    timer->last_run = lv_tick_get();
    // Newest first, as the handler visits them.
    timer->next = lv_global.timers;
    lv_global.timers = timer;
    lv_global.timer_list_changed = true;
    return timer;
}

lv_timer_t* lv_timer_create_basic(void) {
    // Has no callback, so it does nothing until lv_timer_set_cb gives it one.
    return lv_timer_create(nullptr, 500, nullptr);
}

void lv_timer_delete(lv_timer_t* timer) {
    unlink_timer(timer);
    // Lets a handler walk in progress restart instead of following the freed node's next pointer.
    lv_global.timer_list_changed = true;
    lv_free(timer);
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = true;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Example: at tick 1000 with period 30, last_run becomes 969 and elapsed is 31, so the next
    // pass finds the timer due.
    timer->last_run = lv_tick_get() - timer->period - 1;
}

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) {
    timer->auto_delete = auto_delete;
}

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) {
    timer->user_data = user_data;
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused;
}

lv_timer_t* lv_timer_get_next(lv_timer_t* timer) {
    // Null starts the iteration at the list head.
    return timer ? timer->next : lv_global.timers;
}

void lv_timer_enable(bool en) {
    lv_global.timers_disabled = !en;
}

uint32_t lv_timer_handler(void) {
    // A timer callback that calls the handler again gets nothing done twice.
    if(lv_global.timer_handler_running || lv_global.timers_disabled) return 1;
    // The lock stays held across every callback of this pass.
    lv_lock();
    lv_global.timer_handler_running = true;
    // A callback that creates or deletes timers makes the walk start over; timers already
    // run are not due again.
    bool restart = true;
    while(restart) {
        restart = false;
        // Each restart begins from the head; a timer that has already run has a fresh last_run and
        // is skipped.
        for(lv_timer_t* t = lv_global.timers; t; t = t->next) {
            if(run_if_due(t)) {
                restart = true;
                break;
            }
        }
    }
    // The longest wait reported when no unpaused timer is due sooner.
    uint32_t until_next = LV_DEF_REFR_PERIOD * 32;
    for(lv_timer_t* t = lv_global.timers; t; t = t->next) {
        if(t->paused) continue;
        const uint32_t elapsed = lv_tick_elaps(t->last_run);
        // An overdue timer gives 0 instead of an unsigned underflow.
        const uint32_t remaining = elapsed >= t->period ? 0 : t->period - elapsed;
        if(remaining < until_next) until_next = remaining;
    }
    lv_global.timer_handler_running = false;
    lv_unlock();
    return until_next;
}

void lv_timer_periodic_handler(void) {
    // Calls the handler only once the wait it last returned has passed.
    if(lv_tick_elaps(lv_global.periodic_last_tick) >= lv_global.periodic_time_until_next) {
        lv_global.periodic_time_until_next = lv_timer_handler();
        lv_global.periodic_last_tick = lv_tick_get();
    }
}

uint32_t lv_timer_handler_run_in_period(uint32_t period) {
    if(lv_tick_elaps(lv_global.run_in_period_last) >= period) {
        lv_global.run_in_period_last = lv_tick_get();
        return lv_timer_handler();
    }
    return 1;
}

} // extern "C"

// Deleting the head each time empties the list without any walk.
void lv_timer_core_deinit() {
    while(lv_global.timers) lv_timer_delete(lv_global.timers);
}

// ---- animations ----

namespace {

// deleted_cb runs before the free, so it still sees the whole animation. The changed flag is set
// even when the animation was not found in the list.
void anim_remove(lv_anim_t* a) {
    for(lv_anim_t** p = &lv_global.anims; *p; p = &(*p)->next) {
        if(*p == a) {
            *p = a->next;
            break;
        }
    }
    lv_global.anim_list_changed = true;
    if(a->deleted_cb) a->deleted_cb(a);
    lv_free(a);
}

void anim_apply(lv_anim_t* a) {
    const int32_t value = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
    // exec_cb runs only on a new value, so a value that repeats across ticks is not applied again.
    if(value != a->current_value) {
        a->current_value = value;
        if(a->exec_cb) a->exec_cb(a->var, value);
    }
}

void anim_timer_cb(lv_timer_t*) {
    const uint32_t now = lv_tick_get();
    bool restart = true;
    while(restart) {
        restart = false;
        for(lv_anim_t* a = lv_global.anims; a; a = a->next) {
            // An animation already stepped at this tick is skipped, so a restarted walk doesn't
            // advance it twice.
            if(a->last_timer_run == now) continue;
            const uint32_t elapsed = now - a->last_timer_run;
            a->last_timer_run = now;
            // Advances by the ticks that really elapsed, not by the timer period.
            a->act_time += static_cast<int32_t>(elapsed);
            // A negative act_time is a start delay. Example: -100 plus 30 elapsed ticks gives -70,
            // and no value is applied yet.
            if(a->act_time < 0) continue;
            // The clamp makes the final step land exactly on end_value.
            if(static_cast<uint32_t>(a->act_time) > a->duration) a->act_time = static_cast<int32_t>(a->duration);
            lv_global.anim_list_changed = false;
            anim_apply(a);
            // If the exec callback changed the list, the animation may already be freed, so
            // completion waits for a later tick.
            if(!lv_global.anim_list_changed && static_cast<uint32_t>(a->act_time) >= a->duration) {
                lv_anim_completed_cb_t completed = a->completed_cb;
                // The copy is taken before anim_remove frees the animation, so completed_cb gets
                // readable data.
                lv_anim_t copy = *a;
                anim_remove(a);
                if(completed) completed(&copy);
            }
            if(lv_global.anim_list_changed) {
                restart = true;
                break;
            }
        }
    }
    // Pausing when no animations remain spends no ticks on an empty list.
    if(!lv_global.anims) lv_timer_pause(lv_global.anim_timer);
}

} // namespace

void lv_anim_core_init() {
    lv_global.anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    // Starts paused; lv_anim_start resumes it.
    lv_timer_pause(lv_global.anim_timer);
}

// Frees animations without calling deleted_cb.
void lv_anim_core_deinit() {
    while(lv_global.anims) {
        lv_anim_t* a = lv_global.anims;
        lv_global.anims = a->next;
        lv_free(a);
    }
}

extern "C" {

void lv_anim_init(lv_anim_t* a) {
    *a = lv_anim_t{};
    // All other fields are zero, including act_time, so there is no delay.
    a->duration = 500;
    a->path_cb = lv_anim_path_linear;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    // A new animation of the same variable and setter replaces the running one.
    if(a->exec_cb) lv_anim_delete(a->var, a->exec_cb);
    // A zero duration with no delay jumps straight to end_value and stores nothing, so the result
    // is null.
    if(a->duration == 0 && a->act_time >= 0) {
        if(a->exec_cb) a->exec_cb(a->var, a->end_value);
        if(a->completed_cb) {
            lv_anim_t copy = *a;
            a->completed_cb(&copy);
        }
        return nullptr;
    }
    // The list holds its own copy, so the caller's struct may be discarded. The pointer returned
    // stays valid until the animation finishes or is deleted.
    auto* running = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    *running = *a;
    running->current_value = a->start_value;
    running->last_timer_run = lv_tick_get();
    running->next = lv_global.anims;
    lv_global.anims = running;
    lv_global.anim_list_changed = true;
    // A delayed animation shows its start value only when the delay ends.
    if(running->exec_cb && running->act_time >= 0) running->exec_cb(running->var, running->start_value);
    lv_timer_resume(lv_global.anim_timer);
    // Resetting makes the next tick measure from now.
    lv_timer_reset(lv_global.anim_timer);
    return running;
}

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    lv_anim_t* a = lv_global.anims;
    while(a) {
        // next is read before anim_remove frees a. A null exec_cb matches every animation of var.
        lv_anim_t* next = a->next;
        if(a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            anim_remove(a);
            deleted = true;
        }
        a = next;
    }
    return deleted;
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(lv_anim_t* a = lv_global.anims; a; a = a->next) {
        if(a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) return a;
    }
    return nullptr;
}

uint32_t lv_anim_count_running(void) {
    uint32_t n = 0;
    for(lv_anim_t* a = lv_global.anims; a; a = a->next) n++;
    return n;
}

uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    // Encoded for the scroll: the distance is not known here, so the middle of the range.
    (void)speed;
    // Example: a range from 200 to 400 gives 300.
    return (min_time + max_time) / 2;
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    if(a->duration == 0) return a->end_value;
    // step is act_time/duration with LV_ANIM_RES_SHIFT fraction bits, and the product is computed
    // in 64 bits. Example: 250 of 500 gives half of 1 << LV_ANIM_RES_SHIFT, so an animation from 0
    // to 100 yields 50.
    const int64_t step = (static_cast<int64_t>(a->act_time) << LV_ANIM_RES_SHIFT) / a->duration;
    return a->start_value + static_cast<int32_t>(((a->end_value - a->start_value) * step) >> LV_ANIM_RES_SHIFT);
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    if(a->duration == 0) return a->end_value;
    // 1 - (1 - t)^2
    const int64_t t = (static_cast<int64_t>(a->act_time) << LV_ANIM_RES_SHIFT) / a->duration;
    // The inverted progress is squared, so the value moves fast early and slows toward end_value.
    const int64_t inv = LV_ANIM_RESOLUTION - t;
    const int64_t step = LV_ANIM_RESOLUTION - ((inv * inv) >> LV_ANIM_RES_SHIFT);
    return a->start_value + static_cast<int32_t>(((a->end_value - a->start_value) * step) >> LV_ANIM_RES_SHIFT);
}

int32_t lv_anim_path_step(const lv_anim_t* a) {
    // Holds start_value until act_time reaches the duration, then jumps to end_value.
    return static_cast<uint32_t>(a->act_time) >= a->duration ? a->end_value : a->start_value;
}

} // extern "C"
