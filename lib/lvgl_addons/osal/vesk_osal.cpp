/*
 * Implements LVGL's thread, mutex and thread-sync hooks on vesk threads and mutexes. The new
 * thread reads its callback and user data from the caller's lv_thread_t, so that struct must
 * outlive the start. A sync object pairs a pending flag with one waiter id under a critical
 * section and wakes the waiter by a thread flag. Deleting a thread crashes.
 */
#include <lv_os.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_mutex.h>
#include <vesk/core/vesk_thread.h>

namespace {

// Indexed by lv_thread_prio_t, so the order follows LVGL's levels from lowest to highest.
// Out-of-range values are rejected in lv_thread_init.
constexpr VeskThreadPriority priorities[] = {
    VeskThreadPriorityLowest,  // LV_THREAD_PRIO_LOWEST
    VeskThreadPriorityLow,     // LV_THREAD_PRIO_LOW
    VeskThreadPriorityNormal,  // LV_THREAD_PRIO_MID
    VeskThreadPriorityHigh,    // LV_THREAD_PRIO_HIGH
    VeskThreadPriorityHighest, // LV_THREAD_PRIO_HIGHEST
};

// Bit of the thread flags on which a sync waiter sleeps.
constexpr uint32_t sync_flag = 1;

// The vesk thread ends when the LVGL callback returns.
int32_t thread_body(void* context) {
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t result(bool ok) {
    return ok ? LV_RESULT_OK : LV_RESULT_INVALID;
}

} // namespace

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    vesk_check(thread);
    vesk_check(callback);
    vesk_check(static_cast<size_t>(prio) < COUNT_OF(priorities));
    thread->callback = callback;
    thread->user_data = user_data;
    // The lv_thread_t itself is the context, so callback and user_data are set before the thread
    // can start.
    thread->thread = vesk_thread_alloc_ex(name, stack_size, thread_body, thread);
    // Set before start, so the thread's first run is already at the mapped priority.
    vesk_thread_set_priority(thread->thread, priorities[prio]);
    vesk_thread_start(thread->thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    vesk_crash("VeskOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    vesk_check(mutex);
    *mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    vesk_check(mutex);
    return result(vesk_mutex_acquire(*mutex, VeskWaitForever) == VeskStatusOk);
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    vesk_check(mutex);
    return result(vesk_mutex_release(*mutex) == VeskStatusOk);
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    vesk_check(sync);
    sync->waiter = nullptr;
    sync->pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    vesk_check(sync);
    bool pending;
    {
        // Reading pending and registering as waiter happen in one section. A signal then either
        // sees this waiter or leaves pending for it, and is never lost.
        vesk::CriticalSection critical;
        pending = sync->pending;
        sync->pending = false;
        if(!pending) {
            sync->waiter = vesk_thread_get_current_id();
        }
    }
    if(pending) {
        return LV_RESULT_OK;
    }
    // Fails only if the flag wait reports its error bit.
    return result(!(vesk_thread_flags_wait(sync_flag, VeskFlagWaitAll, VeskWaitForever) & VeskFlagError));
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    vesk_check(sync);
    VeskThreadId waiter;
    {
        vesk::CriticalSection critical;
        waiter = sync->waiter;
        sync->waiter = nullptr;
        if(!waiter) {
            // With no waiter the signal is kept. The flag is a bool, so several early signals
            // release just one wait.
            sync->pending = true;
        }
    }
    if(waiter) {
        // The flag is set outside the critical section, on the waiter taken out of it.
        vesk_thread_flags_set(waiter, sync_flag);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    (void)sync;
    // Nothing to free, since init allocates nothing.
    return LV_RESULT_OK;
}
