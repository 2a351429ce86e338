/*
 * Checks the message queue, stream buffer, semaphore, mutex and event flag wrappers, called from
 * tasks and from simulated interrupts, for the status each call returns and how long it blocks.
 * `ticks_blocked` measures timeouts in whole ticks, so a call given 10 ticks must come back
 * exactly 10 ticks later. The interrupt tests first advance the world by `kMidTickNs`, so the
 * interrupt fires between two ticks. A woken reader must then run within `kSwitchOnExitNs` of the
 * interrupt, not at the next tick. A parameterised suite at the end checks that each kind of call
 * made on a null object crashes with the check message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>

#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_mutex.h>
#include <vesk/core/vesk_semaphore.h>
#include <vesk/core/vesk_stream_buffer.h>

#include "runtime_world.hpp"

using namespace vesk::test;

namespace {

// A task woken from an interrupt runs on the interrupt's exit, well before the next tick.
constexpr uint64_t kSwitchOnExitNs = 100'000;
// Somewhere between two ticks, so that a wake-up left to the next tick would show.
constexpr uint64_t kMidTickNs = 300'000;

class SyncObjects : public RuntimeWorld {
protected:
    // Takes the time around a blocking call that is expected to give up after `ticks`.
    template <typename Call>
    static uint32_t ticks_blocked(Call call) {
        const uint32_t start = vesk_get_tick();
        call();
        // Unsigned subtraction keeps the difference right even if the tick counter wraps between
        // the two reads.
        return vesk_get_tick() - start;
    }
};

} // namespace

// With two slots full, a third put fails at once with a zero timeout and after exactly 10 ticks
// with a timeout of 10. A null message is rejected as a parameter error.
TEST_F(SyncObjects, QueueFullFailsAtOnceWithoutTimeoutAndAfterTheTimeoutWithOne) {
    in_task([] {
        VeskMessageQueue* queue = vesk_message_queue_alloc(2, sizeof(uint32_t));
        const uint32_t first = 11, second = 22, third = 33;
        EXPECT_EQ(vesk_message_queue_put(queue, &first, 0), VeskStatusOk);
        EXPECT_EQ(vesk_message_queue_put(queue, &second, 0), VeskStatusOk);
        EXPECT_EQ(vesk_message_queue_get_count(queue), 2u);
        EXPECT_EQ(vesk_message_queue_get_space(queue), 0u);

        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_message_queue_put(queue, &third, 0), VeskStatusErrorResource); }),
                  0u);
        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_message_queue_put(queue, &third, 10), VeskStatusErrorTimeout); }),
                  10u);
        // The pointer is checked even though the queue is full, so parameter errors take
        // precedence over resource errors here.
        EXPECT_EQ(vesk_message_queue_put(queue, nullptr, 0), VeskStatusErrorParameter);

        // The failures left the queue as it was: first in, first out.
        uint32_t out = 0;
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 0), VeskStatusOk);
        EXPECT_EQ(out, first);
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 0), VeskStatusOk);
        EXPECT_EQ(out, second);
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 0), VeskStatusErrorResource);
        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_message_queue_get(queue, &out, 7), VeskStatusErrorTimeout); }),
                  7u);
        EXPECT_EQ(vesk_message_queue_get_space(queue), 2u);
    });
}

// From an interrupt, any nonzero timeout is a parameter error, and the single slot holds one
// message. The reader waiting forever must wake on the interrupt's exit.
TEST_F(SyncObjects, QueueFromInterruptChecksItsArgumentsAndWakesTheReaderOnExit) {
    VeskMessageQueue* queue = nullptr;
    in_task([&] { queue = vesk_message_queue_alloc(1, sizeof(uint32_t)); });
    uint32_t received = 0;
    uint64_t woke_ns = 0;
    world.spawn(kServicePriority, [&] {
        EXPECT_EQ(vesk_message_queue_get(queue, &received, VeskWaitForever), VeskStatusOk);
        woke_ns = vesk_sim_now_ns();
    });
    world.run_for_ns(kMidTickNs);

    uint64_t put_ns = 0;
    in_interrupt([&] {
        const uint32_t message = 0xC0FFEE;
        EXPECT_EQ(vesk_message_queue_put(queue, &message, 5), VeskStatusErrorParameter);
        EXPECT_EQ(vesk_message_queue_put(queue, nullptr, 0), VeskStatusErrorParameter);
        // The two rejected puts left nothing in the queue.
        EXPECT_EQ(vesk_message_queue_get_count(queue), 0u);
        EXPECT_EQ(vesk_message_queue_put(queue, &message, 0), VeskStatusOk);
        EXPECT_EQ(vesk_message_queue_put(queue, &message, 0), VeskStatusErrorResource);
        EXPECT_EQ(vesk_message_queue_get_space(queue), 0u);
        put_ns = vesk_sim_now_ns();
    });
    world.run_for(2);
    EXPECT_EQ(received, 0xC0FFEEu);
    ASSERT_GT(woke_ns, 0u);
    EXPECT_LT(woke_ns - put_ns, kSwitchOnExitNs);

    in_interrupt([&] {
        uint32_t out = 0;
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 0), VeskStatusErrorResource);
        // In an interrupt, an empty queue still reports a parameter error when a wait is asked
        // for, not a resource error.
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 3), VeskStatusErrorParameter);
    });
}

// With 16 bytes of space, a 20-byte send takes only 16. A full buffer then accepts 0 bytes, at
// once or after the 4-tick timeout.
TEST_F(SyncObjects, StreamBufferHoldsExactlyItsSize) {
    in_task([] {
        VeskStreamBuffer* buffer = vesk_stream_buffer_alloc(16, 1);
        std::array<uint8_t, 20> data{};
        // The payload is 1 to 20, so the check after the receive can tell whether the bytes kept
        // their order.
        std::iota(data.begin(), data.end(), uint8_t{1});
        EXPECT_EQ(vesk_stream_buffer_send(buffer, data.data(), data.size(), 0), 16u);
        EXPECT_EQ(vesk_stream_buffer_send(buffer, data.data(), 1, 0), 0u);
        EXPECT_EQ(vesk_stream_buffer_bytes_available(buffer), 16u);
        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_stream_buffer_send(buffer, data.data(), 1, 4), 0u); }), 4u);

        std::array<uint8_t, 20> out{};
        // The receive asks for 20 bytes but gets the 16 that are stored, in the order sent.
        EXPECT_EQ(vesk_stream_buffer_receive(buffer, out.data(), out.size(), 0), 16u);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, data.begin()));
        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_stream_buffer_receive(buffer, out.data(), 1, 6), 0u); }), 6u);
        vesk_stream_buffer_free(buffer);
    });
}

// Trigger level 4: the first 2 bytes leave the reader blocked. Three more make 5, which is at
// least 4, so the reader wakes and takes all 5 into its 8-byte array.
TEST_F(SyncObjects, StreamBufferReaderWakesFromInterruptOnceTheTriggerLevelIsReached) {
    VeskStreamBuffer* buffer = nullptr;
    in_task([&] { buffer = vesk_stream_buffer_alloc(32, 4); });
    size_t received = 0;
    uint64_t woke_ns = 0;
    world.spawn(kServicePriority, [&] {
        std::array<uint8_t, 8> out{};
        received = vesk_stream_buffer_receive(buffer, out.data(), out.size(), VeskWaitForever);
        woke_ns = vesk_sim_now_ns();
    });
    world.run_for_ns(kMidTickNs);
    const uint8_t bytes[3] = {1, 2, 3};
    in_interrupt([&] { EXPECT_EQ(vesk_stream_buffer_send(buffer, bytes, 2, 0), 2u); });
    // Five ticks with only 2 of the 4 trigger bytes stored must not wake the reader.
    world.run_for(5);
    EXPECT_EQ(woke_ns, 0u) << "woke below the trigger level";

    world.run_for_ns(kMidTickNs);
    uint64_t sent_ns = 0;
    in_interrupt([&] {
        EXPECT_EQ(vesk_stream_buffer_send(buffer, bytes, 3, 0), 3u);
        sent_ns = vesk_sim_now_ns();
    });
    world.run_for(2);
    EXPECT_EQ(received, 5u);
    ASSERT_GT(woke_ns, 0u);
    EXPECT_LT(woke_ns - sent_ns, kSwitchOnExitNs);
}

// `vesk_semaphore_alloc(1, 1)` starts full, so a release fails with a resource error. After one
// acquire it is empty and further acquires fail or time out. `(1, 0)` starts empty.
TEST_F(SyncObjects, BinarySemaphoreStartsWithItsInitialCount) {
    in_task([] {
        VeskSemaphore* full = vesk_semaphore_alloc(1, 1);
        EXPECT_EQ(vesk_semaphore_get_count(full), 1u);
        EXPECT_EQ(vesk_semaphore_get_space(full), 0u);
        EXPECT_EQ(vesk_semaphore_release(full), VeskStatusErrorResource);
        EXPECT_EQ(vesk_semaphore_acquire(full, 0), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_acquire(full, 0), VeskStatusErrorResource);
        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_semaphore_acquire(full, 10), VeskStatusErrorTimeout); }), 10u);

        VeskSemaphore* empty = vesk_semaphore_alloc(1, 0);
        EXPECT_EQ(vesk_semaphore_acquire(empty, 0), VeskStatusErrorResource);
        EXPECT_EQ(vesk_semaphore_release(empty), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_get_count(empty), 1u);
    });
}

// Maximum 3 with an initial count of 1: two releases reach 3 and a third is refused. From an
// interrupt only zero-timeout acquires are allowed. One acquire leaves a count of 2, so the space
// is 1.
TEST_F(SyncObjects, CountingSemaphoreCountsUpToItsMaximum) {
    VeskSemaphore* semaphore = nullptr;
    in_task([&] {
        semaphore = vesk_semaphore_alloc(3, 1);
        EXPECT_EQ(vesk_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(vesk_semaphore_get_space(semaphore), 2u);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusErrorResource);
        EXPECT_EQ(vesk_semaphore_get_count(semaphore), 3u);
    });
    in_interrupt([&] {
        EXPECT_EQ(vesk_semaphore_acquire(semaphore, 1), VeskStatusErrorParameter);
        EXPECT_EQ(vesk_semaphore_acquire(semaphore, 0), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_get_space(semaphore), 1u);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusErrorResource);
    });
}

// An initial count above the maximum stops the program before the semaphore exists.
TEST_F(SyncObjects, SemaphoreWithMoreInitialThanMaximumCrashes) {
    expect_crash([] { vesk_semaphore_alloc(1, 2); }, "vesk_check failed");
}

// A maximum count of zero is rejected.
TEST_F(SyncObjects, SemaphoreWithoutCountCrashes) {
    expect_crash([] { vesk_semaphore_alloc(0, 0); }, "vesk_check failed");
}

// The holder runs two levels below the test task. While the test task waits on the mutex, the
// holder runs at `kServicePriority` and drops back after releasing it.
TEST_F(SyncObjects, NormalMutexBelongsToItsHolderAndLendsItPriority) {
    VeskMutex* mutex = nullptr;
    TaskHandle_t holder = nullptr;
    in_task([&] { mutex = vesk_mutex_alloc(VeskMutexTypeNormal); });
    holder = world.spawn(kServicePriority - 2, [&] {
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusOk);
        vesk_delay_tick(50);
        // The waiter lent its priority to the holder.
        EXPECT_EQ(uxTaskPriorityGet(nullptr), kServicePriority);
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusOk);
        EXPECT_EQ(uxTaskPriorityGet(nullptr), kServicePriority - 2);
    });
    // One tick lets the holder take the mutex before the test task tries.
    world.run_for(1);
    in_task([&] {
        EXPECT_EQ(vesk_mutex_get_owner(mutex), holder);
        // Only the owner may release, so another task's release gets a resource error.
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusErrorResource);
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusErrorResource);
        EXPECT_EQ(ticks_blocked([&] { EXPECT_EQ(vesk_mutex_acquire(mutex, 5), VeskStatusErrorTimeout); }), 5u);
        // The holder lets go after 50 ticks; the waiter gets the mutex then.
        EXPECT_EQ(vesk_mutex_acquire(mutex, VeskWaitForever), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_get_owner(mutex), nullptr);
    });
}

// Two acquires need two releases: after the first release the current task still owns the mutex,
// and a third release has nothing to undo. The mutex is left held for the interrupt checks.
TEST_F(SyncObjects, RecursiveMutexNestsForItsOwner) {
    VeskMutex* mutex = nullptr;
    in_task([&] {
        mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusErrorResource);
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusOk);
    });
    in_interrupt([&] {
        // Mutex calls are refused in an interrupt with `VeskStatusErrorISR`, and the task's
        // ownership survives.
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusErrorISR);
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusErrorISR);
        EXPECT_NE(vesk_mutex_get_owner(mutex), nullptr);
    });
    in_task([&] { vesk_mutex_free(vesk_mutex_alloc(VeskMutexTypeNormal)); });
}

TEST_F(SyncObjects, MutexOfUnknownTypeIsAFatalError) {
    // An unknown type crashes through the plain fatal path, so the report shows "Fatal Error"
    // rather than the check message.
    expect_crash([] { vesk_mutex_alloc(static_cast<VeskMutexType>(2)); }, "Fatal Error");
}

// `set` returns the bits after setting, and `clear` returns them before clearing. Trace: 0x5, then
// 0x7, then clearing 0x1 leaves 0x6, which the all-wait consumes, leaving 0.
TEST_F(SyncObjects, EventFlagSetClearAndWaitReportTheBits) {
    in_task([] {
        VeskEventFlag* flag = vesk_event_flag_alloc();
        EXPECT_EQ(vesk_event_flag_set(flag, 0x5), 0x5u);
        EXPECT_EQ(vesk_event_flag_set(flag, 0x2), 0x7u);
        EXPECT_EQ(vesk_event_flag_clear(flag, 0x1), 0x7u);
        EXPECT_EQ(vesk_event_flag_wait(flag, 0x6, VeskFlagWaitAll, 0), 0x6u);
        // The wait cleared what it waited for.
        EXPECT_EQ(vesk_event_flag_wait(flag, 0x6, VeskFlagWaitAny, 0), VeskFlagErrorResource);
        EXPECT_EQ(ticks_blocked(
                      [&] { EXPECT_EQ(vesk_event_flag_wait(flag, 0x4, VeskFlagWaitAny, 10), VeskFlagErrorTimeout); }),
                  10u);

        EXPECT_EQ(vesk_event_flag_set(flag, 0x8 | 0x10), 0x18u);
        // 0x9 needs bits 0x8 and 0x1, but only 0x8 is set, so waiting for all fails while waiting
        // for any succeeds.
        EXPECT_EQ(vesk_event_flag_wait(flag, 0x9, VeskFlagWaitAll, 0), VeskFlagErrorResource);
        // The result is every set bit (0x18), not just the bits waited for, and `VeskFlagNoClear`
        // leaves them in place.
        EXPECT_EQ(vesk_event_flag_wait(flag, 0x9, VeskFlagWaitAny | VeskFlagNoClear, 0), 0x18u);
        EXPECT_EQ(vesk_event_flag_clear(flag, 0), 0x18u);
        // After this set all 24 bits are on, 0xFFFFFF. Bit 24 and above are rejected, which the
        // crash test below checks.
        EXPECT_EQ(vesk_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
        vesk_event_flag_free(flag);
    });
}

// The waiter needs both 0x1 and 0x2. Five ticks with only 0x1 set must leave it blocked, and the
// second bit must wake it within one tick.
TEST_F(SyncObjects, EventFlagWaitForAllWakesOnlyWhenEveryBitIsSet) {
    VeskEventFlag* flag = nullptr;
    in_task([&] { flag = vesk_event_flag_alloc(); });
    uint32_t result = 0;
    world.spawn(kServicePriority, [&] { result = vesk_event_flag_wait(flag, 0x3, VeskFlagWaitAll, VeskWaitForever); });
    in_task([&] { vesk_event_flag_set(flag, 0x1); });
    world.run_for(5);
    EXPECT_EQ(result, 0u);
    in_task([&] { vesk_event_flag_set(flag, 0x2); });
    world.run_for(1);
    EXPECT_EQ(result, 0x3u);
    // Zero bits remain, so the satisfied all-wait cleared both bits it waited for.
    in_task([&] { EXPECT_EQ(vesk_event_flag_clear(flag, 0), 0u); });
}

// Bit 0x100 is already set when the waiter starts waiting for 0x1.
TEST_F(SyncObjects, EventFlagSetFromInterruptIsDeferredToTheTimerService) {
    VeskEventFlag* flag = nullptr;
    in_task([&] {
        flag = vesk_event_flag_alloc();
        vesk_event_flag_set(flag, 0x100);
    });
    uint32_t result = 0;
    world.spawn(kServicePriority, [&] { result = vesk_event_flag_wait(flag, 0x1, VeskFlagWaitAny, VeskWaitForever); });
    world.run_for_ns(kMidTickNs);
    in_interrupt([&] {
        // From an interrupt, `set` returns the requested bits, not the group's state, because the
        // change is applied later by the timer service.
        EXPECT_EQ(vesk_event_flag_set(flag, 0x1), 0x1u);
        // The flag is used directly as a FreeRTOS event group handle to read the real bits, which
        // are still only 0x100.
        EXPECT_EQ(xEventGroupGetBitsFromISR(reinterpret_cast<EventGroupHandle_t>(flag)), 0x100u)
            << "an interrupt applied the set itself";
        // `clear` from an interrupt returns the bits as they stand before the deferred clear.
        EXPECT_EQ(vesk_event_flag_clear(flag, 0x100), 0x100u);
    });
    world.run_for(2);
    // The waiter sees both bits, so 0x100 was still set when the deferred set woke it.
    EXPECT_EQ(result, 0x101u);
    // No bits remain: the waiter consumed 0x1 and the deferred clear removed 0x100.
    in_task([&] { EXPECT_EQ(vesk_event_flag_clear(flag, 0), 0u); });
}

TEST_F(SyncObjects, EventFlagBit24Crashes) {
    expect_crash(
        [] {
            VeskEventFlag* flag = vesk_event_flag_alloc();
            // 0x1000000 is bit 24, one past the 24 usable flag bits.
            vesk_event_flag_set(flag, 0x1000000);
        },
        "vesk_check failed");
}

// One case of the null-object suite: the name becomes the test's suffix, and the call must be
// captureless to fit the function pointer.
struct WithoutObject {
    const char* name;
    void (*call)();
};

class OperationWithoutObject : public SyncObjects, public ::testing::WithParamInterface<WithoutObject> {};

TEST_P(OperationWithoutObject, Crashes) {
    expect_crash(GetParam().call, "vesk_check failed");
}

// Each call gets a null object and must stop with the check message. The name generator gives each
// case a readable test name.
INSTANTIATE_TEST_SUITE_P(
    Operations, OperationWithoutObject,
    ::testing::Values(WithoutObject{"MutexAcquire", [] { vesk_mutex_acquire(nullptr, 0); }},
                      WithoutObject{"SemaphoreRelease", [] { vesk_semaphore_release(nullptr); }},
                      WithoutObject{"EventFlagWait", [] { vesk_event_flag_wait(nullptr, 1, VeskFlagWaitAny, 0); }},
                      WithoutObject{"QueuePut", [] { vesk_message_queue_put(nullptr, "x", 0); }},
                      WithoutObject{"StreamBufferSend", [] { vesk_stream_buffer_send(nullptr, "x", 1, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });
