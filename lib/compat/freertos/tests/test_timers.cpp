// Event groups, software timers, pended calls, the tick wrap-around, idle time skipping
// and the assertion hook.
#include <gtest/gtest.h>

#include "event_groups.h"
#include "kernel_test_support.hpp"
#include "semphr.h"
#include "timers.h"

namespace {

using kernel_test::Events;
using vesk::sim::World;

// Storage for every event group in this file. Each test creates its group in it once.
StaticEventGroup_t group_storage;

// Traced: 0x1 alone does not satisfy "all of 0x3". Setting 0x2|0x8 wakes the more urgent waiter,
// which returns 0xB and clears 0x3, so the setter sees 0x8. Setting 0x10 satisfies "any of 0x30"
// without a clear, giving 0x18. The last wait times out after 5 ticks and returns the bits then
// present, 0x10.
TEST(EventGroups, WaitAnyAllAndClearOnExit) {
    World world;
    static EventGroupHandle_t group = xEventGroupCreateStatic(&group_storage);
    std::vector<EventBits_t> results;
    world.spawn(6, [&] {
        results.push_back(xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY));    // all, clear
        results.push_back(xEventGroupWaitBits(group, 0x30, pdFALSE, pdFALSE, portMAX_DELAY)); // any, keep
        results.push_back(xEventGroupWaitBits(group, 0x400, pdFALSE, pdFALSE, 5));            // times out
    });
    world.run_in_task(5, [&] {
        xEventGroupSetBits(group, 0x1);
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(xEventGroupSetBits(group, 0x2 | 0x8), 0x8u); // the waiter cleared 0x3 on exit
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(xEventGroupSetBits(group, 0x10), 0x18u);
        // Returns the bits as they were before the clear.
        EXPECT_EQ(xEventGroupClearBits(group, 0x8), 0x18u);
        EXPECT_EQ(xEventGroupGetBits(group), 0x10u);
    });
    world.run_for(10);
    EXPECT_EQ(results, (std::vector<EventBits_t>{0xB, 0x18, 0x10}));
}

// Bits set from an interrupt reach the group only when "TimersSrv" (priority 2) runs the
// deferred call: a busy task above it holds the waiter back.
TEST(EventGroups, InterruptSetsAreDeferredToTheTimerService) {
    World world;
    static EventGroupHandle_t group = xEventGroupCreateStatic(&group_storage);
    Events ev;
    // The busy task at priority 3 spins until tick 10 and keeps the priority 2 timer service from
    // running. The bit set at tick 2 is therefore applied only at tick 10, and the waiter wakes
    // then.
    world.spawn(9, [&] {
        xEventGroupWaitBits(group, 0x4, pdTRUE, pdFALSE, portMAX_DELAY);
        ev.add("waiter woke at " + std::to_string(xTaskGetTickCount()));
    });
    world.spawn(3, [&] {
        kernel_test::spin_until_tick(10);
        ev.add("busy done");
        vTaskDelay(100);
    });
    world.start();
    world.run_for(2);
    world.run_in_interrupt([&] {
        BaseType_t woken = pdFALSE;
        EXPECT_EQ(xEventGroupSetBitsFromISR(group, 0x4, &woken), pdPASS);
        // The set has only been queued, so the group still reads 0.
        EXPECT_EQ(xEventGroupGetBitsFromISR(group), 0u);
        portYIELD_FROM_ISR(woken);
    });
    world.run_for(20);
    EXPECT_EQ(ev.items, (std::vector<std::string>{"busy done", "waiter woke at 10"}));
}

TEST(EventGroups, InterruptClearIsDeferredToo) {
    World world;
    static EventGroupHandle_t group = xEventGroupCreateStatic(&group_storage);
    world.run_in_task(5, [&] { xEventGroupSetBits(group, 0x7); });
    world.run_in_interrupt([&] {
        // The clear is also only queued. The group still reads 0x7 until the timer service applies
        // it within the next tick, leaving 0x5.
        EXPECT_EQ(xEventGroupClearBitsFromISR(group, 0x2), pdPASS);
        EXPECT_EQ(xEventGroupGetBitsFromISR(group), 0x7u);
    });
    world.run_for(1);
    world.run_in_task(5, [&] { EXPECT_EQ(xEventGroupGetBits(group), 0x5u); });
}

StaticTimer_t timer_storage;

// Passed as each timer's ID. log_timer records which task ran the callback and at what tick.
struct TimerLog {
    std::vector<std::string> calls;
};

void log_timer(TimerHandle_t t) {
    auto* log = static_cast<TimerLog*>(pvTimerGetTimerID(t));
    log->calls.push_back(std::string(pcTaskGetName(nullptr)) + "@" + std::to_string(xTaskGetTickCount()));
}

TEST(Timers, OnceTimerStartedTwiceFiresOnceOnePeriodAfterTheSecondStart) {
    World world;
    TimerLog log;
    // A one-shot timer with a period of 100. Starting it again at tick 50 moves its expiry to 150.
    // It fires once there and is then inactive.
    static TimerHandle_t timer = xTimerCreateStatic("once", 100, pdFALSE, &log, log_timer, &timer_storage);
    world.run_in_task(5, [&] {
        EXPECT_EQ(xTimerStart(timer, 0), pdPASS);
        vTaskDelay(50);
        EXPECT_EQ(xTimerIsTimerActive(timer), pdTRUE);
        EXPECT_EQ(xTimerStart(timer, 0), pdPASS);
    });
    world.run_for(400);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"TimersSrv@150"}));
    world.run_in_task(5, [&] { EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE); });
}

TEST(Timers, AutoReloadRunsEveryPeriodUntilStopped) {
    World world;
    TimerLog log;
    // Created with a period of 1000. Changing the period to 100 at tick 0 also starts it. It fires
    // at 100, 200 and 300, and the stop at 350 comes before the next expiry at 400.
    static TimerHandle_t timer = xTimerCreateStatic("tick", 1000, pdTRUE, &log, log_timer, &timer_storage);
    world.run_in_task(5, [&] {
        // A period change also starts the timer.
        EXPECT_EQ(xTimerChangePeriod(timer, 100, 0), pdPASS);
        vTaskDelay(350);
        EXPECT_EQ(xTimerStop(timer, 0), pdPASS);
    });
    world.run_for(1000);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"TimersSrv@100", "TimersSrv@200", "TimersSrv@300"}));
}

TEST(Timers, PendedFunctionCallsRunOnTheTimerService) {
    World world;
    std::vector<std::string> calls;
    static std::vector<std::string>* sink = &calls;
    world.run_in_task(5, [&] {
        // Calls pended from a task and from an interrupt both run on TimersSrv, in the order they
        // were posted, within one tick.
        xTimerPendFunctionCall(
            [](void*, uint32_t v) { sink->push_back(std::string(pcTaskGetName(nullptr)) + std::to_string(v)); },
            nullptr, 1, 0);
    });
    world.run_in_interrupt([&] {
        BaseType_t woken = pdFALSE;
        xTimerPendFunctionCallFromISR(
            [](void*, uint32_t v) { sink->push_back(std::string(pcTaskGetName(nullptr)) + std::to_string(v)); },
            nullptr, 2, &woken);
    });
    world.run_for(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"TimersSrv1", "TimersSrv2"}));
}

TEST(TickWrap, DelaysTimeoutsAndTimersCrossTheWrapAround) {
    World world;
    // Starts 16 ticks before the 32-bit count wraps, so the 32-tick delay, the later 20-tick
    // timeout and the 40-tick timer all cross the wrap.
    world.set_initial_tick(0xFFFFFFF0u);
    TimerLog log;
    static TimerHandle_t timer = xTimerCreateStatic("wrap", 40, pdFALSE, &log, log_timer, &timer_storage);
    std::vector<TickType_t> seen;
    world.run_in_task(5, [&] {
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(xTimerStart(timer, 0), pdPASS);
        vTaskDelay(32);
        seen.push_back(xTaskGetTickCount() - start);
        static StaticSemaphore_t storage;
        SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&storage);
        start = xTaskGetTickCount();
        EXPECT_EQ(xSemaphoreTake(sem, 20), pdFALSE);
        seen.push_back(xTaskGetTickCount() - start);
    });
    world.run_for(100);
    EXPECT_EQ(seen, (std::vector<TickType_t>{32, 20}));
    // The expected name is built with unsigned arithmetic, so the expiry wraps as well: 0xFFFFFFF0
    // + 40 gives 24.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"TimersSrv@" + std::to_string(0xFFFFFFF0u + 40u)}));
}

// The only task sleeps 10000 ticks at a time. Across 30001 ms it must wake on exactly 10000, 20000
// and 30000, and simulated time must end exactly at the deadline.
TEST(Idle, ThirtySecondsOfIdleTimeAreSkippedWithExactTicks) {
    World world;
    std::vector<TickType_t> wakes;
    world.spawn(5, [&] {
        for(;;) {
            vTaskDelay(10000);
            wakes.push_back(xTaskGetTickCount());
        }
    });
    world.start();
    world.run_for(30001); // the tick starts a little after time 0, once the scheduler runs
    EXPECT_EQ(wakes, (std::vector<TickType_t>{10000, 20000, 30000}));
    EXPECT_DOUBLE_EQ(world.now_ms(), 30001.0);
}

TEST(Idle, RunUntilIdleStopsWhenEveryTaskIsBlocked) {
    World world;
    int steps = 0;
    world.spawn(5, [&] {
        for(int i = 0; i < 3; ++i) {
            ++steps;
            vTaskDelay(2);
        }
    });
    world.start();
    // Returns once the task blocks in its first delay, after one step. The next 100 ms run the
    // remaining two steps at ticks 2 and 4 and stop at the deadline.
    EXPECT_EQ(world.run_until_idle(), VeskSimStopIdle);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(world.run_for(100), VeskSimStopDeadline);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(world.run_until_idle(), VeskSimStopIdle);
}

// Blocking while the scheduler is suspended trips a kernel assertion. The hook records the file
// and spins in WFI with interrupts off, so every later run reports halted.
TEST(Assertions, KernelMisuseEndsInTheAssertHookAndHalts) {
    World world;
    world.spawn(5, [&] {
        vTaskSuspendAll();
        vTaskDelay(1); // blocking with the scheduler suspended
    });
    world.start();
    EXPECT_EQ(world.run_for(10), VeskSimStopHalted);
    EXPECT_TRUE(world.halted());
    ASSERT_NE(kernel_test_assert_file(), nullptr);
    EXPECT_NE(std::string(kernel_test_assert_file()).find("tasks.cpp"), std::string::npos);
    // Nothing runs any more, however long the world goes on.
    TickType_t tick = 0;
    EXPECT_EQ(world.run_for(100), VeskSimStopHalted);
    // Interrupts stay disabled in the hook, so no tick advances the count between the two runs.
    tick = xTaskGetTickCount();
    EXPECT_EQ(world.run_for(100), VeskSimStopHalted);
    EXPECT_EQ(xTaskGetTickCount(), tick);
}

} // namespace
