/*
 * Checks thread lifecycle and state callbacks, stack size limits, join misuse, service threads,
 * appid, thread flags and delays. Each case boots a body through boot_thread, or through the same
 * steps done by hand, and stores what it sees in captured locals or globals that the host asserts
 * on after run_ms returns. Crash cases expect a halt and search the log for the report head naming
 * the thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_thread.h>

#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {

// state is the new state; thread is the name of the thread that ran the callback, not of the
// thread whose state changed.
struct StateSeen {
    VeskThreadState state;
    std::string thread;
};

std::vector<StateSeen> states_seen;

void record_state(VeskThread*, VeskThreadState state, void* context) {
    EXPECT_EQ(context, nullptr);
    // Uses the current thread's name, or "?" when there is none.
    const char* name = vesk_thread_get_name(vesk_thread_get_current_id());
    states_seen.push_back({state, name ? name : "?"});
}

} // namespace

TEST(Thread, LifecycleRunsStateCallbacksInStarterThreadAndScrubber) {
    VeskThread* worker = nullptr;
    int32_t code = -1;
    Body child_body = [] { return int32_t{5}; };
    Body body = [&] {
        worker = vesk_thread_alloc_ex("Worker", 1024, call_body, &child_body);
        // The callback is set before start so that the Starting state is seen too.
        vesk_thread_set_state_callback(worker, record_state);
        vesk_thread_set_priority(worker, VeskThreadPriorityLow);
        vesk_thread_start(worker);
        // join returns after Worker ends; its return code, 5, is read before the thread is freed.
        vesk_thread_join(worker);
        code = vesk_thread_get_return_code(worker);
        vesk_thread_free(worker);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Starter", &body); });
    world.run_ms(100);

    EXPECT_EQ(code, 5);
    // Asserted, not expected, so the indexing below never runs past the vector.
    ASSERT_EQ(states_seen.size(), 4u);
    // Starting runs in the thread that calls start, Running and Stopping in the worker itself, and
    // Stopped in "Init", the scrubber thread.
    EXPECT_EQ(states_seen[0].state, VeskThreadStateStarting);
    EXPECT_EQ(states_seen[0].thread, "Starter");
    EXPECT_EQ(states_seen[1].state, VeskThreadStateRunning);
    EXPECT_EQ(states_seen[1].thread, "Worker");
    EXPECT_EQ(states_seen[2].state, VeskThreadStateStopping);
    EXPECT_EQ(states_seen[2].thread, "Worker");
    EXPECT_EQ(states_seen[3].state, VeskThreadStateStopped);
    EXPECT_EQ(states_seen[3].thread, "Init");
}

class StackSize : public ::testing::TestWithParam<std::pair<size_t, bool>> {};

// Accepted sizes are expected to be non-zero multiples of 4 below 262144; 262140 is the largest
// such value, while 0, 6 and 262144 must fail the check.
TEST_P(StackSize, AcceptsOnlyWordMultiplesUpToTheLimit) {
    const auto [bytes, accepted] = GetParam();
    ImageWorld world([bytes] {
        start_runtime();
        VeskThread* thread = vesk_thread_alloc();
        vesk_thread_set_stack_size(thread, bytes);
        vesk_thread_free(thread);
    });
    world.run_ms(100);
    // The run's stop reason is not checked because accepted sizes do not halt; the crash head is
    // expected exactly when the size is rejected.
    EXPECT_EQ(ImageWorld::log().find(crash_head("[main] ", "vesk_check failed")) != std::string::npos, !accepted);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StackSize,
                         ::testing::Values(std::make_pair(size_t{262140}, true), std::make_pair(size_t{4}, true),
                                           std::make_pair(size_t{262144}, false), std::make_pair(size_t{0}, false),
                                           std::make_pair(size_t{6}, false)));

TEST(Thread, JoinOfItselfCrashes) {
    Body body = [] {
        // A thread waiting for its own end would never return, so this is expected to fail a
        // check.
        vesk_thread_join(vesk_thread_get_current());
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Joiner", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[Joiner] ", "vesk_check failed")), std::string::npos);
}

// A service thread never ends: waiting for it would wait for ever, so it is a failed check.
TEST(Thread, JoinOfAServiceThreadCrashes) {
    Body service_body = [] {
        for(;;) vesk_delay_tick(1000);
        return int32_t{0};
    };
    Body body = [&] {
        VeskThread* service = vesk_thread_alloc_service("PowerSrv", 2048, call_body, &service_body);
        vesk_thread_start(service);
        vesk_thread_join(service);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Joiner", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[Joiner] ", "vesk_check failed")), std::string::npos);
}

// The crash names the returning service thread, "PowerSrv", not the thread that started it.
TEST(Thread, ServiceThatReturnsCrashesNamingItsThread) {
    Body service_body = [] { return int32_t{0}; };
    Body body = [&] {
        VeskThread* service = vesk_thread_alloc_service("PowerSrv", 2048, call_body, &service_body);
        vesk_thread_start(service);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Starter", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[PowerSrv] ", "Service threads MUST NOT return")), std::string::npos);
}

// Its CPU handler slot is 16 + kTestIrq, as installed below.
constexpr uint32_t kTestIrq = 100;
// Written by the thread and read by the interrupt handler; the result string is read by the host
// after the run.
VeskThreadId g_named_thread = nullptr;
std::string g_appid_in_interrupt;

void appid_in_interrupt(void*) {
    // Runs in interrupt context and asks for the appid of a thread handle.
    g_appid_in_interrupt = vesk_thread_get_appid(g_named_thread);
}

// In an interrupt no thread is running on behalf of an application: even the handle of a
// thread with its own appid gives "system" there.
TEST(Thread, AppIdInAnInterruptIsSystem) {
    std::string in_thread;
    Body body = [&] {
        g_named_thread = vesk_thread_get_current_id(); // made before the scheduler: "driver"
        in_thread = vesk_thread_get_appid(g_named_thread);
        vesk_sim_irq_set_priority(kTestIrq, 10);
        vesk_sim_irq_set_enabled(kTestIrq, true);
        vesk_sim_irq_raise(kTestIrq);
        vesk_delay_tick(1);
        return int32_t{0};
    };
    ImageWorld world([&] {
        vesk_sim_cpu_set_handler(16 + kTestIrq, appid_in_interrupt, nullptr);
        boot_thread("Named", &body);
    });
    world.run_ms(20);
    EXPECT_EQ(in_thread, "driver");
    EXPECT_EQ(g_appid_in_interrupt, "system");
}

TEST(Thread, AppIdBeforeSchedulerIsDriverAndInheritedAfter) {
    std::string before, inherited, from_kernel_task;
    Body child_body = [&] {
        inherited = vesk_thread_get_appid(vesk_thread_get_current_id());
        return int32_t{0};
    };
    VeskThread* early = nullptr;
    Body body = [&] {
        // early was made in start-up code before the scheduler, so its appid is "driver", and the
        // child started from it inherits "driver".
        before = vesk_thread_get_appid(early);
        VeskThread* child = vesk_thread_alloc_ex("Child", 1024, call_body, &child_body);
        vesk_thread_start(child);
        vesk_thread_join(child);
        vesk_thread_free(child);
        // A null handle gives "system".
        from_kernel_task = vesk_thread_get_appid(nullptr);
        return int32_t{0};
    };
    // The boot_thread steps are written out here so that the handle from start_thread can be kept
    // in early.
    ImageWorld world([&] {
        start_runtime();
        VeskThread* init = vesk_thread_alloc_ex("Init", 4096, scrubber, nullptr);
        vesk_thread_set_priority(init, VeskThreadPriorityInit);
        vesk_thread_start(init);
        early = start_thread("Early", &body);
        vesk_run();
    });
    world.run_ms(50);
    EXPECT_EQ(before, "driver");
    EXPECT_EQ(inherited, "driver");
    EXPECT_EQ(from_kernel_task, "system");
}

TEST(Thread, FlagsWaitFailures) {
    uint32_t try_once = 0, timed = 0;
    uint32_t waited_ticks = 0;
    Body body = [&] {
        // A zero timeout with the flag unset fails at once with a resource error; a 20-tick
        // timeout fails with a timeout after exactly 20 ticks.
        try_once = vesk_thread_flags_wait(1, VeskFlagWaitAny, 0);
        const uint32_t start = vesk_get_tick();
        timed = vesk_thread_flags_wait(1, VeskFlagWaitAny, 20);
        waited_ticks = vesk_get_tick() - start;
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Waiter", &body); });
    world.run_ms(100);
    EXPECT_EQ(try_once, VeskFlagErrorResource);
    EXPECT_EQ(timed, VeskFlagErrorTimeout);
    EXPECT_EQ(waited_ticks, 20u);
}

// A partial wake-up neither shortens the wait twice nor loses the flags it consumed.
TEST(Thread, FlagsWaitAllKeepsPartialFlagsAndFullTimeout) {
    VeskThreadId waiter = nullptr;
    uint32_t result = 0, waited_ticks = 0, left_over = 0;
    Body setter_body = [&] {
        vesk_delay_tick(10);
        vesk_thread_flags_set(waiter, 0x1);
        return int32_t{0};
    };
    Body body = [&] {
        waiter = vesk_thread_get_current_id();
        // Setter runs at high priority and sets 0x1 at tick 10, only half of the 0x3 the waiter
        // needs.
        start_thread("Setter", &setter_body, VeskThreadPriorityHigh);
        const uint32_t start = vesk_get_tick();
        result = vesk_thread_flags_wait(0x3, VeskFlagWaitAll, 30);
        waited_ticks = vesk_get_tick() - start;
        left_over = vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 0);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Waiter", &body); });
    world.run_ms(100);
    // The wait still times out after the full 30 ticks from its start, and 0x1 is still set
    // afterwards, read back by a zero-timeout wait.
    EXPECT_EQ(result, VeskFlagErrorTimeout);
    EXPECT_EQ(waited_ticks, 30u);
    EXPECT_EQ(left_over, 0x1u);
}

TEST(Thread, FlagsSetWakesWaiterWithTheFlagWord) {
    VeskThreadId waiter = nullptr;
    uint32_t result = 0, set_result = 0, after = 0;
    Body setter_body = [&] {
        set_result = vesk_thread_flags_set(waiter, 0x6);
        return int32_t{0};
    };
    Body body = [&] {
        waiter = vesk_thread_get_current_id();
        // Setter runs at low priority, so it sets the flags only once Waiter blocks in its wait.
        start_thread("Setter", &setter_body, VeskThreadPriorityLow);
        result = vesk_thread_flags_wait(0x2, VeskFlagWaitAny, VeskWaitForever);
        // The bits not waited for stay and come with the next notification.
        vesk_thread_flags_set(waiter, 0x8);
        after = vesk_thread_flags_wait(0x8, VeskFlagWaitAny, 0);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Waiter", &body); });
    world.run_ms(100);
    // set returns the flag word after setting, 0x6, and the wait returns the whole word 0x6
    // although it asked only for 0x2.
    EXPECT_EQ(set_result, 0x6u);
    EXPECT_EQ(result, 0x6u);
    // 0xC is the 0x4 left over from the first wait plus the new 0x8; 0x2 was consumed by that
    // first wait.
    EXPECT_EQ(after, 0xCu);
    // Called from the host after the run: a null handle gives a parameter error.
    EXPECT_EQ(vesk_thread_flags_set(nullptr, 1), VeskFlagErrorParameter);
}

TEST(Thread, DelayMsZeroYieldsWithoutBlocking) {
    uint32_t elapsed = 1;
    Body body = [&] {
        const uint32_t start = vesk_get_tick();
        // A zero delay returns within the same tick.
        vesk_delay_ms(0);
        elapsed = vesk_get_tick() - start;
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Sleeper", &body); });
    world.run_ms(20);
    EXPECT_EQ(elapsed, 0u);
}

TEST(Thread, DelayMsBlocksOneExtraTick) {
    uint32_t elapsed = 0;
    Body body = [&] {
        // The one-tick delay first aligns the start to a tick boundary; from there a 10 ms delay
        // is expected to take 11 ticks, from tick t to t + 11.
        vesk_delay_tick(1);
        const uint32_t start = vesk_get_tick();
        vesk_delay_ms(10);
        elapsed = vesk_get_tick() - start;
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Sleeper", &body); });
    world.run_ms(50);
    EXPECT_EQ(elapsed, 11u);
}
