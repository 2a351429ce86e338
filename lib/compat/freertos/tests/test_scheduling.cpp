// Scheduling rules the rest of the system relies on.
#include <gtest/gtest.h>

#include "kernel_test_support.hpp"
#include "semphr.h"

namespace {

using kernel_test::Events;
using kernel_test::spin_ticks;
using vesk::sim::World;

TEST(Scheduling, HigherPriorityRunsAtOnceOnCreateEqualDoesNot) {
    World world;
    Events ev;
    world.run_in_task(10, [&] {
        // Static, so that both task objects outlive the parent's lambda body.
        static kernel_test::TestTask higher, equal;
        ev.add("parent");
        // A task of equal priority does not take over on creation, so the parent logs "after
        // equal" first.
        equal.create(
            [](void* p) {
                static_cast<Events*>(p)->add("equal");
                vTaskDelete(nullptr);
            },
            "equal", 10, &ev);
        ev.add("after equal");
        // A task of higher priority runs and deletes itself before create returns.
        higher.create(
            [](void* p) {
                static_cast<Events*>(p)->add("higher");
                vTaskDelete(nullptr);
            },
            "higher", 11, &ev);
        ev.add("after higher");
        vTaskDelay(1);
    });
    // As in the reference kernel, a preempted task loses its turn in the round robin: the
    // equal task created earlier runs before the parent continues.
    EXPECT_EQ(ev.items, (std::vector<std::string>{"parent", "after equal", "higher", "equal", "after higher"}));
}

// Both waiters run at priority 12 and block in the order they were spawned. The single give wakes
// the first waiter and switches to it before "given". The second waiter stays blocked, so "equal
// woken" never appears.
TEST(Scheduling, HigherPriorityRunsAtOnceOnUnblock) {
    World world;
    Events ev;
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&storage);
    world.spawn(12, [&] {
        ev.add("waiting");
        xSemaphoreTake(sem, portMAX_DELAY);
        ev.add("woken");
    });
    world.spawn(12, [&] {
        xSemaphoreTake(sem, portMAX_DELAY);
        ev.add("equal woken");
    });
    world.run_in_task(8, [&] {
        ev.add("giving");
        xSemaphoreGive(sem);
        ev.add("given");
    });
    world.run_until_idle();
    EXPECT_EQ(ev.items, (std::vector<std::string>{"waiting", "giving", "woken", "given"}));
}

// Two spinning tasks of equal priority. Each logs a tick only the first time it sees that tick.
// Taking turns on every tick gives A on even ticks and B on odd ones until tick 6.
TEST(Scheduling, RoundRobinOnTheTick) {
    World world;
    std::vector<std::pair<char, TickType_t>> runs;
    auto worker = [&](char name) {
        return [&runs, name] {
            // Starting from UINT32_MAX means the first tick a task sees is always logged.
            TickType_t last = UINT32_MAX;
            while(xTaskGetTickCount() < 6) {
                if(xTaskGetTickCount() != last) {
                    last = xTaskGetTickCount();
                    runs.emplace_back(name, last);
                }
                (void)vesk_mmio_read32(VESK_DWT_CYCCNT);
            }
        };
    };
    world.spawn(5, worker('A'));
    world.spawn(5, worker('B'));
    world.start();
    world.run_for(10);
    std::vector<std::pair<char, TickType_t>> expected = {{'A', 0}, {'B', 1}, {'A', 2}, {'B', 3}, {'A', 4}, {'B', 5}};
    EXPECT_EQ(runs, expected);
}

// The waiter has the same priority as the giver, so the give at tick 1 makes it ready without
// preempting. It runs only when the giver blocks in its long delay.
TEST(Scheduling, EqualPriorityUnblockDoesNotPreempt) {
    World world;
    Events ev;
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&storage);
    world.spawn(5, [&] {
        xSemaphoreTake(sem, portMAX_DELAY);
        ev.add("waiter woke");
    });
    world.spawn(5, [&] {
        vTaskDelay(1);
        xSemaphoreGive(sem);
        ev.add("giver continues");
        vTaskDelay(100);
    });
    world.start();
    world.run_for(5);
    EXPECT_EQ(ev.items, (std::vector<std::string>{"giver continues", "waiter woke"}));
}

// Raising the priority 3 task to 6, above the caller's 5, switches to it inside vTaskPrioritySet.
// The caller keeps its own priority.
TEST(Scheduling, PrioritySetTakesEffectAtOnce) {
    World world;
    Events ev;
    world.run_in_task(5, [&] {
        static kernel_test::TestTask low;
        TaskHandle_t l = low.create(
            [](void* p) {
                static_cast<Events*>(p)->add("low runs");
                vTaskDelete(nullptr);
            },
            "low", 3, &ev);
        ev.add("raise");
        vTaskPrioritySet(l, 6);
        ev.add("after raise");
        EXPECT_EQ(uxTaskPriorityGet(nullptr), 5u);
    });
    EXPECT_EQ(ev.items, (std::vector<std::string>{"raise", "low runs", "after raise"}));
}

// The high task (10) is made ready by the give, and the delayed task (9) falls due at tick 3.
// While the scheduler is suspended, neither runs and the count stays at the value read after the
// delay.
TEST(Scheduling, SuspendAllDefersSwitchesAndReplaysTicks) {
    World world;
    Events ev;
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&storage);
    world.spawn(10, [&] {
        xSemaphoreTake(sem, portMAX_DELAY);
        ev.add("high woken at " + std::to_string(xTaskGetTickCount()));
    });
    world.spawn(9, [&] {
        vTaskDelay(3);
        ev.add("delayed woken at " + std::to_string(xTaskGetTickCount()));
    });
    world.run_in_task(4, [&] {
        vTaskDelay(1);
        const TickType_t start = xTaskGetTickCount();
        vTaskSuspendAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xSemaphoreGive(sem);
        ev.add("gave while suspended");
        // Five tick interrupts arrive, but the count stands still until the resume.
        const uint64_t until = vesk_sim_now_ns() + 5500000u;
        while(vesk_sim_now_ns() < until) (void)vesk_mmio_read32(VESK_DWT_CYCCNT);
        EXPECT_EQ(xTaskGetTickCount(), start);
        ev.add("resuming");
        // Resuming replays the five pended ticks, so the count goes up by 5. It then returns
        // pdTRUE because more urgent tasks were made ready. Both of them run first and log the
        // replayed count of 6.
        EXPECT_EQ(xTaskResumeAll(), pdTRUE);
        ev.add("resumed after " + std::to_string(xTaskGetTickCount() - start));
    });
    EXPECT_EQ(ev.items, (std::vector<std::string>{"gave while suspended", "resuming", "high woken at 6",
                                                  "delayed woken at 6", "resumed after 5"}));
}

TEST(Scheduling, SuspendResumeAndDeleteOtherTasks) {
    World world;
    int count = 0;
    // Counts once per tick. The checks after each phase show that suspend stops it, resume
    // restarts it and delete ends it for good.
    TaskHandle_t counter = world.spawn(3, [&] {
        for(;;) {
            ++count;
            vTaskDelay(1);
        }
    });
    world.start();
    world.run_for(10);
    int before = count;
    EXPECT_GE(before, 9);
    world.run_in_task(5, [&] {
        vTaskSuspend(counter);
        EXPECT_EQ(eTaskGetState(counter), eSuspended);
    });
    world.run_for(10);
    EXPECT_EQ(count, before);
    world.run_in_task(5, [&] { vTaskResume(counter); });
    world.run_for(10);
    EXPECT_GT(count, before);
    int resumed = count;
    world.run_in_task(5, [&] {
        vTaskDelete(counter);
        EXPECT_EQ(eTaskGetState(counter), eDeleted);
    });
    world.run_for(10);
    EXPECT_EQ(count, resumed);
}

TEST(Scheduling, DelayUntilKeepsAFixedPeriod) {
    World world;
    std::vector<TickType_t> wakes;
    world.spawn(5, [&] {
        TickType_t last = xTaskGetTickCount();
        for(int i = 0; i < 4; ++i) {
            spin_ticks(3); // work shorter than the period does not shift it
            // last moves forward by exactly 10 on each call, so 3 ticks of work in each period do
            // not push the wake times off 10, 20, 30 and 40.
            xTaskDelayUntil(&last, 10);
            wakes.push_back(xTaskGetTickCount());
        }
    });
    world.start();
    world.run_for(100);
    EXPECT_EQ(wakes, (std::vector<TickType_t>{10, 20, 30, 40}));
}

TEST(Scheduling, InformationCalls) {
    World world;
    world.run_in_task(7, [&] {
        EXPECT_STREQ(pcTaskGetName(nullptr), "test");
        EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
        EXPECT_STREQ(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv");
        // The timer service task runs at priority 2 and the idle task at 0.
        EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), 2u);
        EXPECT_EQ(uxTaskPriorityGet(xTaskGetIdleTaskHandle()), 0u);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
        EXPECT_GT(uxTaskGetStackHighWaterMark(nullptr), 0u);
        EXPECT_LE(uxTaskGetStackHighWaterMark(nullptr), 1024u);
        vTaskSetThreadLocalStoragePointer(nullptr, 1, &world);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &world);
        // Thread-local slots belong to each task: index 1 set on this task leaves the idle task's
        // slot null.
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(xTaskGetIdleTaskHandle(), 1), nullptr);
        EXPECT_EQ(eTaskGetState(xTaskGetCurrentTaskHandle()), eRunning);
        EXPECT_EQ(xPortIsInsideInterrupt(), pdFALSE);
    });
    world.run_in_interrupt([&] { EXPECT_EQ(xPortIsInsideInterrupt(), pdTRUE); });
    // Inside a named interrupt, and inside SysTick itself (whose tick is left out once).
    uint32_t seen = 0;
    EXPECT_TRUE(world.run_in_interrupt([&] { seen = __get_IPSR(); }, 7, 1000, 5));
    EXPECT_EQ(seen, 16u + 5u);
    EXPECT_TRUE(world.run_in_interrupt([&] { seen = __get_IPSR(); }, 15, 1000, -1));
    EXPECT_EQ(seen, 15u);
    TickType_t before = 0;
    world.run_in_task(7, [&] { before = xTaskGetTickCount(); });
    world.run_for(10);
    // The bound is 9 rather than 10, which allows for the one tick left out above.
    world.run_in_task(7, [&] { EXPECT_GE(xTaskGetTickCount(), before + 9); });
}

} // namespace
