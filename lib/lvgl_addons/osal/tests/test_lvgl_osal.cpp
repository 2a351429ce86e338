/*
 * Tests LVGL's OS hooks on the vesk runtime in a simulated scheduler. It covers thread start with
 * the mapped priority and user data, the crash on thread deletion, mutex ownership and
 * non-recursion, and a sync object that remembers an early signal and wakes a waiting thread. Work
 * runs through in_task and world.spawn, and world.run_for advances simulated ticks.
 */
#include <gtest/gtest.h>

#include <lv_os.h>

#include <FreeRTOS.h>
#include <task.h>

#include <vesk/core/vesk_mutex.h>
#include <vesk/core/vesk_thread.h>

#include "runtime_world.hpp"

using namespace vesk::test;

namespace {

class LvglOsal : public RuntimeWorld {};

// Holds what record_thread sees from inside the new thread. It is reset before each case.
struct Ran {
    std::string name;
    UBaseType_t priority = 0;
    void* user_data = nullptr;
};

Ran ran;

void record_thread(void* user_data) {
    // A null task handle makes both FreeRTOS calls describe the calling task, the thread just
    // started.
    ran = {pcTaskGetName(nullptr), uxTaskPriorityGet(nullptr), user_data};
}

} // namespace

TEST_F(LvglOsal, ThreadRunsTheCallbackAtTheMappedPriority) {
    struct Case {
        lv_thread_prio_t prio;
        UBaseType_t expected;
    };
    // The five LVGL levels are expected to map to consecutive FreeRTOS priorities, 14 through 18.
    for(const Case& c : {Case{LV_THREAD_PRIO_LOWEST, 14}, Case{LV_THREAD_PRIO_LOW, 15}, Case{LV_THREAD_PRIO_MID, 16},
                         Case{LV_THREAD_PRIO_HIGH, 17}, Case{LV_THREAD_PRIO_HIGHEST, 18}}) {
        // Static because the hooks keep a pointer to this struct and read it when the thread runs,
        // after the lambda has returned.
        static lv_thread_t thread;
        int data = 0;
        ran = {};
        in_task([&] { EXPECT_EQ(lv_thread_init(&thread, "swdraw", c.prio, record_thread, 4096, &data), LV_RESULT_OK); },
                4);
        // One tick lets the new thread run its callback.
        world.run_for(1);
        EXPECT_EQ(ran.name, "swdraw");
        EXPECT_EQ(ran.priority, c.expected);
        EXPECT_EQ(ran.user_data, &data);
    }
}

TEST_F(LvglOsal, DeletingAThreadIsNotSupported) {
    expect_crash(
        [] {
            static lv_thread_t thread;
            // The body sleeps forever, so the thread still exists when deletion is attempted.
            lv_thread_init(
                &thread, "swdraw", LV_THREAD_PRIO_HIGH, [](void*) { vesk_delay_tick(VeskWaitForever); }, 4096, nullptr);
            lv_thread_delete(&thread);
        },
        "VeskOsal: Cannot delete threads");
}

TEST_F(LvglOsal, MutexIsANormalLockOfItsHolder) {
    static lv_mutex_t mutex;
    in_task([] {
        EXPECT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
    });
    // A task that does not hold the mutex cannot unlock it.
    in_task([] { EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID); });
    in_task([] {
        // Not recursive: the holder itself cannot take it again.
        EXPECT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        // The holder's zero-timeout acquire fails with ErrorResource, which shows the lock is not
        // recursive.
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusErrorResource);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        // After one unlock the task no longer holds it, so a second unlock fails.
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID);
    });
}

TEST_F(LvglOsal, SignalBeforeWaitReleasesTheNextWaitExactlyOnce) {
    static lv_thread_sync_t sync;
    int waits_done = 0;
    in_task([&] {
        EXPECT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        // A signal with no waiter is remembered, so the next wait returns at once and uses it up.
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        waits_done++;
    });
    // The signal is already used up, so this waiter sleeps, and waits_done stays 1 through 20
    // ticks.
    world.spawn(kServicePriority, [&] {
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        waits_done++;
    });
    world.run_for(20);
    EXPECT_EQ(waits_done, 1);
    // Now a waiter is registered, so the signal wakes it within one tick.
    in_task([] { EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK); });
    world.run_for(1);
    EXPECT_EQ(waits_done, 2);
    in_task([] { EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK); });
}

TEST_F(LvglOsal, SignalWakesAWaitingThread) {
    static lv_thread_sync_t sync;
    uint32_t woke_at = 0;
    in_task([] { lv_thread_sync_init(&sync); });
    world.spawn(kServicePriority, [&] {
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        woke_at = vesk_get_tick();
    });
    uint32_t signalled_at = 0;
    // The signaller runs at a lower priority and signals after 30 ticks. The waiter must wake on
    // that same tick.
    world.spawn(kServicePriority - 1, [&] {
        vesk_delay_tick(30);
        signalled_at = vesk_get_tick();
        lv_thread_sync_signal(&sync);
    });
    world.run_for(50);
    EXPECT_EQ(woke_at, signalled_at);
    // Rules out both ticks simply being left at 0.
    EXPECT_NE(woke_at, 0u);
}
