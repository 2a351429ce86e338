/*
 * Tests of the event loop run on the simulated board from RuntimeWorld. A loop is allocated in a
 * task or a spawned service thread and subscribed to message queues, stream buffers, semaphores or
 * custom events. The test then checks the order, count and virtual time of the callbacks it sees,
 * either inside the loop's own task or by driving the world from outside with tasks, interrupts
 * and run_for. The crash tests rely on expect_crash running its body in a separate task named
 * "test", so "another thread" there means that task.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_event_loop_timer.h>
#include <vesk/core/vesk_log.h>

#include "runtime_world.hpp"

using namespace vesk::test;

namespace {

// Upper bound on the virtual time between the interrupt and each callback. With ticks of one
// millisecond (the timer tests treat 250 ticks as 250 ms), a callback this soon after an interrupt
// placed mid-tick cannot have waited for the next tick.
constexpr uint64_t kSwitchOnExitNs = 100'000;
// Moves the interrupt away from a tick boundary, so a wake-up caused by the tick cannot be
// mistaken for one caused by the interrupt.
constexpr uint64_t kMidTickNs = 300'000;

// What the callbacks of one loop saw, in order.
struct Seen {
    // Set by each test before subscribing; callbacks use it to stop their own loop.
    VeskEventLoop* loop = nullptr;
    std::vector<std::string> calls;
    std::vector<uint64_t> times_ns;
    uint32_t custom_events = 0;

    // Keeps calls and times_ns index-aligned, one entry per callback.
    void record(const std::string& what) {
        calls.push_back(what);
        times_ns.push_back(vesk_sim_now_ns());
    }
};

// Non-blocking get; an empty queue fails the expectation and yields 0.
uint32_t take(VeskMessageQueue* queue) {
    uint32_t message = 0;
    EXPECT_EQ(vesk_message_queue_get(queue, &message, 0), VeskStatusOk);
    return message;
}

void put(VeskMessageQueue* queue, uint32_t message) {
    EXPECT_EQ(vesk_message_queue_put(queue, &message, 0), VeskStatusOk);
}

// Shared callback that ends the run after one message. The crash tests pass a null context because
// they fail before any callback can run.
void take_and_stop(VeskMessageQueue* queue, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->record("q" + std::to_string(take(queue)));
    vesk_event_loop_stop(seen->loop);
}

class EventLoop : public RuntimeWorld {};

} // namespace

TEST_F(EventLoop, QueueWithAMessageBeforeTheSubscriptionIsServedOnTheFirstRun) {
    in_task([] {
        Seen seen;
        VeskMessageQueue* queue = vesk_message_queue_alloc(4, sizeof(uint32_t));
        put(queue, 42);
        seen.loop = vesk_event_loop_alloc();
        vesk_event_loop_subscribe_message_queue(seen.loop, queue, VeskEventLoopEventIn, take_and_stop, &seen);
        vesk_event_loop_run(seen.loop);
        EXPECT_EQ(seen.calls, std::vector<std::string>{"q42"});
        vesk_event_loop_unsubscribe(seen.loop, queue);
        vesk_event_loop_free(seen.loop);
    });
}

// Static queues are needed because take_one must stay captureless to convert to a callback
// pointer. With three messages in the first queue and one in the second, the expected order 11,
// 21, 12, 13 shows each ready object gets one callback per wake-up. After the second queue is
// drained, the first one is served alone.
TEST_F(EventLoop, ReadyObjectsTakeTurnsOneCallbackPerWakeUp) {
    in_task([] {
        static VeskMessageQueue* first;
        static VeskMessageQueue* second;
        first = vesk_message_queue_alloc(4, sizeof(uint32_t));
        second = vesk_message_queue_alloc(4, sizeof(uint32_t));
        for(uint32_t message : {11, 12, 13}) {
            put(first, message);
        }
        put(second, 21);
        Seen seen;
        seen.loop = vesk_event_loop_alloc();
        // Each callback takes one message only; the loop ends once both are drained.
        auto take_one = [](VeskMessageQueue* queue, void* context) {
            auto* seen = static_cast<Seen*>(context);
            seen->record(std::to_string(take(queue)));
            if(!vesk_message_queue_get_count(first) && !vesk_message_queue_get_count(second)) {
                vesk_event_loop_stop(seen->loop);
            }
        };
        vesk_event_loop_subscribe_message_queue(seen.loop, first, VeskEventLoopEventIn, take_one, &seen);
        vesk_event_loop_subscribe_message_queue(seen.loop, second, VeskEventLoopEventIn, take_one, &seen);
        vesk_event_loop_run(seen.loop);
        EXPECT_EQ(seen.calls, (std::vector<std::string>{"11", "21", "12", "13"}));
        vesk_event_loop_unsubscribe(seen.loop, first);
        vesk_event_loop_unsubscribe(seen.loop, second);
        vesk_event_loop_free(seen.loop);
    });
}

// Freeing the loop at the end without a crash shows the unsubscribe left nothing behind.
// FreeingALoopWithASubscriptionLeftCrashes shows a leftover subscription would fail there.
TEST_F(EventLoop, CallbackThatUnsubscribesAndFreesItsObjectIsNotAskedAgain) {
    in_task([] {
        struct Context {
            Seen seen;
            VeskStreamBuffer* buffer;
        } context{};
        context.buffer = vesk_stream_buffer_alloc(16, 1);
        EXPECT_EQ(vesk_stream_buffer_send(context.buffer, "abcd", 4, 0), 4u);
        context.seen.loop = vesk_event_loop_alloc();
        // Reads one byte, so the buffer would still be ready, then gives the buffer up.
        auto read_and_leave = [](VeskStreamBuffer* buffer, void* pointer) {
            auto* context = static_cast<Context*>(pointer);
            char byte = 0;
            EXPECT_EQ(vesk_stream_buffer_receive(buffer, &byte, 1, 0), 1u);
            context->seen.record(std::string(1, byte));
            vesk_event_loop_unsubscribe(context->seen.loop, buffer);
            vesk_stream_buffer_free(buffer);
            context->buffer = nullptr;
            vesk_event_loop_stop(context->seen.loop);
        };
        vesk_event_loop_subscribe_stream_buffer(context.seen.loop, context.buffer, VeskEventLoopEventIn, read_and_leave,
                                                &context);
        vesk_event_loop_run(context.seen.loop);
        EXPECT_EQ(context.seen.calls, std::vector<std::string>{"a"});
        // Nothing of the subscription is left behind.
        vesk_event_loop_free(context.seen.loop);
    });
}

// A stop requested before run makes that run return without sleeping, so the tick is unchanged,
// and without serving the message that is already waiting.
TEST_F(EventLoop, StopBeforeRunEndsTheRunAndKeepsTheRestOfTheWakeUp) {
    in_task([] {
        Seen seen;
        VeskMessageQueue* queue = vesk_message_queue_alloc(4, sizeof(uint32_t));
        put(queue, 7);
        seen.loop = vesk_event_loop_alloc();
        vesk_event_loop_subscribe_message_queue(seen.loop, queue, VeskEventLoopEventIn, take_and_stop, &seen);
        vesk_event_loop_stop(seen.loop);
        const uint32_t start = vesk_get_tick();
        vesk_event_loop_run(seen.loop);
        EXPECT_EQ(vesk_get_tick(), start);
        EXPECT_TRUE(seen.calls.empty());
        // The waiting subscription was not lost with the stop.
        vesk_event_loop_run(seen.loop);
        EXPECT_EQ(seen.calls, std::vector<std::string>{"q7"});
        vesk_event_loop_unsubscribe(seen.loop, queue);
        vesk_event_loop_free(seen.loop);
    });
}

// The timer is started for 10 ticks and then freed before the loop ever runs, so the loop frees
// with an unprocessed wake-up. Debug level is needed for that log line to appear.
TEST_F(EventLoop, FreeReportsWakeUpsThatWereNotProcessed) {
    in_task([] {
        vesk_log_set_level(VeskLogLevelDebug);
        VeskEventLoop* loop = vesk_event_loop_alloc();
        VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(
            loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr);
        vesk_event_loop_timer_start(timer, 10);
        vesk_event_loop_timer_free(timer);
        vesk_event_loop_free(loop);
        // A loop without leftovers says nothing.
        vesk_event_loop_free(vesk_event_loop_alloc());
    });
    const std::string log = world.log();
    const std::string line = "[D][VeskEventLoop] \033[0mSome events were not processed: 0x4\r\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // find equal to rfind means the line occurs exactly once: the second, empty loop logged
    // nothing.
    EXPECT_EQ(log.find("Some events"), log.rfind("Some events"));
}

// One loop holds all four kinds of subscription. A single interrupt readies them all, and the
// expected order q5, c, bx, s is the order the loop serves them in one wake-up.
TEST_F(EventLoop, InterruptsWakeTheLoopThroughEveryKindOfObject) {
    struct Objects {
        Seen seen;
        VeskMessageQueue* queue;
        VeskStreamBuffer* buffer;
        VeskSemaphore* semaphore;
    } objects{};
    world.spawn(kServicePriority, [&] {
        objects.queue = vesk_message_queue_alloc(2, sizeof(uint32_t));
        objects.buffer = vesk_stream_buffer_alloc(8, 1);
        objects.semaphore = vesk_semaphore_alloc(1, 0);
        objects.seen.loop = vesk_event_loop_alloc();
        vesk_event_loop_subscribe_message_queue(
            objects.seen.loop, objects.queue, VeskEventLoopEventIn,
            [](VeskMessageQueue* queue, void* seen) {
                static_cast<Seen*>(seen)->record("q" + std::to_string(take(queue)));
            },
            &objects.seen);
        vesk_event_loop_subscribe_stream_buffer(
            objects.seen.loop, objects.buffer, VeskEventLoopEventIn,
            [](VeskStreamBuffer* buffer, void* seen) {
                char byte = 0;
                vesk_stream_buffer_receive(buffer, &byte, 1, 0);
                static_cast<Seen*>(seen)->record(std::string("b") + byte);
            },
            &objects.seen);
        vesk_event_loop_subscribe_semaphore(
            objects.seen.loop, objects.semaphore, VeskEventLoopEventIn,
            [](VeskSemaphore* semaphore, void* seen) {
                EXPECT_EQ(vesk_semaphore_acquire(semaphore, 0), VeskStatusOk);
                static_cast<Seen*>(seen)->record("s");
            },
            &objects.seen);
        vesk_event_loop_set_custom_event_callback(
            objects.seen.loop,
            [](uint32_t events, void* seen) {
                static_cast<Seen*>(seen)->custom_events |= events;
                static_cast<Seen*>(seen)->record("c");
            },
            &objects.seen);
        vesk_event_loop_run(objects.seen.loop);
        objects.seen.record("stopped");
    });
    // The first tick lets the service thread subscribe and go to sleep in vesk_event_loop_run
    // before the interrupt fires.
    world.run_for(1);
    world.run_for_ns(kMidTickNs);

    uint64_t interrupt_ns = 0;
    in_interrupt([&] {
        put(objects.queue, 5);
        EXPECT_EQ(vesk_stream_buffer_send(objects.buffer, "x", 1, 0), 1u);
        EXPECT_EQ(vesk_semaphore_release(objects.semaphore), VeskStatusOk);
        vesk_event_loop_set_custom_event(objects.seen.loop, 0x30);
        interrupt_ns = vesk_sim_now_ns();
    });
    world.run_for(2);
    // Each object was readied once, so exactly one callback per object is expected.
    ASSERT_EQ(objects.seen.calls, (std::vector<std::string>{"q5", "c", "bx", "s"}));
    EXPECT_EQ(objects.seen.custom_events, 0x30u);
    for(uint64_t at : objects.seen.times_ns) {
        EXPECT_LT(at - interrupt_ns, kSwitchOnExitNs);
    }

    // A stop from interrupt context ends the run, so the thread's body goes on to record
    // "stopped".
    in_interrupt([&] { vesk_event_loop_stop(objects.seen.loop); });
    world.run_for(1);
    EXPECT_EQ(objects.seen.calls.back(), "stopped");
}

// The buffer is allocated with 4 as its second argument. Two bytes leave it below that level for 5
// ticks with no callback. Two more reach it, and one callback receives all four bytes together.
TEST_F(EventLoop, StreamBufferWakesTheLoopOnlyAtItsTriggerLevel) {
    VeskStreamBuffer* buffer = nullptr;
    Seen seen;
    world.spawn(kServicePriority, [&] {
        buffer = vesk_stream_buffer_alloc(16, 4);
        seen.loop = vesk_event_loop_alloc();
        vesk_event_loop_subscribe_stream_buffer(
            seen.loop, buffer, VeskEventLoopEventIn,
            [](VeskStreamBuffer* buffer, void* context) {
                char bytes[16] = {};
                const size_t count = vesk_stream_buffer_receive(buffer, bytes, sizeof(bytes), 0);
                static_cast<Seen*>(context)->record(std::string(bytes, count));
            },
            &seen);
        vesk_event_loop_run(seen.loop);
    });
    world.run_for(1);
    in_interrupt([&] { EXPECT_EQ(vesk_stream_buffer_send(buffer, "ab", 2, 0), 2u); });
    world.run_for(5);
    EXPECT_TRUE(seen.calls.empty());
    in_interrupt([&] { EXPECT_EQ(vesk_stream_buffer_send(buffer, "cd", 2, 0), 2u); });
    world.run_for(1);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"abcd"});
}

// Both events are raised before the callback exists and before the run. They are ORed together,
// 0x1 | 0x4 = 0x5, and delivered in one call.
TEST_F(EventLoop, CustomEventsRaisedBeforeTheCallbackAreDeliveredOnceTogether) {
    in_task([] {
        Seen seen;
        seen.loop = vesk_event_loop_alloc();
        vesk_event_loop_set_custom_event(seen.loop, 0x1);
        vesk_event_loop_set_custom_event(seen.loop, 0x4);
        vesk_event_loop_set_custom_event_callback(
            seen.loop,
            [](uint32_t events, void* context) {
                auto* seen = static_cast<Seen*>(context);
                seen->custom_events = events;
                seen->record("c");
                vesk_event_loop_stop(seen->loop);
            },
            &seen);
        vesk_event_loop_run(seen.loop);
        EXPECT_EQ(seen.calls, std::vector<std::string>{"c"});
        EXPECT_EQ(seen.custom_events, 0x5u);
        vesk_event_loop_free(seen.loop);
    });
}

// Neither callback takes the message, so the queues stay non-empty. The edge subscription is
// called once for each put (1 call, then 2). The once subscription is called a single time for two
// puts (3 calls in total). The final halted check fails if anything in this test crashed the
// runtime, including the resubscribe, unsubscribes and free after the run.
TEST_F(EventLoop, EdgeSubscriptionIsCalledOncePerNotificationAndOnceSubscriptionOnlyOnce) {
    VeskMessageQueue* edge = nullptr;
    VeskMessageQueue* once = nullptr;
    Seen seen;
    world.spawn(kServicePriority, [&] {
        edge = vesk_message_queue_alloc(4, sizeof(uint32_t));
        once = vesk_message_queue_alloc(4, sizeof(uint32_t));
        seen.loop = vesk_event_loop_alloc();
        // Neither callback takes the message: a level subscription would be called for ever.
        auto record = [](VeskMessageQueue*, void* context) { static_cast<Seen*>(context)->record("called"); };
        vesk_event_loop_subscribe_message_queue(seen.loop, edge, VeskEventLoopEventIn | VeskEventLoopEventFlagEdge,
                                                record, &seen);
        vesk_event_loop_subscribe_message_queue(seen.loop, once, VeskEventLoopEventIn | VeskEventLoopEventFlagOnce,
                                                record, &seen);
        vesk_event_loop_run(seen.loop);
        // The once subscription is gone; the object can be subscribed again.
        vesk_event_loop_subscribe_message_queue(seen.loop, once, VeskEventLoopEventIn, record, &seen);
        vesk_event_loop_unsubscribe(seen.loop, once);
        vesk_event_loop_unsubscribe(seen.loop, edge);
        vesk_event_loop_free(seen.loop);
    });
    world.run_for(1);
    in_task([&] { put(edge, 1); });
    world.run_for(5);
    EXPECT_EQ(seen.calls.size(), 1u);
    in_task([&] { put(edge, 2); });
    world.run_for(5);
    EXPECT_EQ(seen.calls.size(), 2u);
    in_task([&] {
        put(once, 1);
        put(once, 2);
    });
    world.run_for(5);
    EXPECT_EQ(seen.calls.size(), 3u);
    in_task([&] { vesk_event_loop_stop(seen.loop); });
    EXPECT_FALSE(world.halted()) << world.log();
}

TEST_F(EventLoop, OutSubscriptionIsCalledWhenRoomBecomesAvailable) {
    VeskMessageQueue* queue = nullptr;
    Seen seen;
    world.spawn(kServicePriority, [&] {
        // A capacity of one, filled at once, so the Out subscription starts with no room.
        queue = vesk_message_queue_alloc(1, sizeof(uint32_t));
        put(queue, 1);
        seen.loop = vesk_event_loop_alloc();
        vesk_event_loop_subscribe_message_queue(
            seen.loop, queue, VeskEventLoopEventOut,
            [](VeskMessageQueue* queue, void* context) {
                // The callback fills the queue again, so it is not called again until the test
                // takes message 2. That is the second call counted at the end.
                put(queue, 2);
                static_cast<Seen*>(context)->record("room");
            },
            &seen);
        vesk_event_loop_run(seen.loop);
    });
    world.run_for(5);
    EXPECT_TRUE(seen.calls.empty());
    in_task([&] { EXPECT_EQ(take(queue), 1u); });
    world.run_for(1);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"room"});
    in_task([&] { EXPECT_EQ(take(queue), 2u); });
    world.run_for(1);
    EXPECT_EQ(seen.calls.size(), 2u);
}

// Static state is needed because body is a captureless function with static lifetime. While the
// loop runs, it installs a signal handler on the owner thread. The handler reports AboutToExit as
// not handled (false) and handles Exit (true) by ending the run, after which the handler is
// cleared and the body returns.
TEST_F(EventLoop, ExitSignalToTheOwnerThreadStopsTheRun) {
    static VeskThread* owner;
    static bool returned;
    static Body body = [] {
        VeskEventLoop* loop = vesk_event_loop_alloc();
        vesk_event_loop_run(loop);
        // The loop's handler is gone with the run.
        EXPECT_EQ(vesk_thread_get_signal_callback(owner), nullptr);
        vesk_event_loop_free(loop);
        returned = true;
        return int32_t{0};
    };
    in_task([] { owner = start_thread("Owner", &body); });
    world.run_for(5);
    in_task([] {
        VeskThreadSignalCallback handler = vesk_thread_get_signal_callback(owner);
        ASSERT_NE(handler, nullptr);
        void* context = vesk_thread_get_signal_context(owner);
        EXPECT_FALSE(handler(VeskSignalAboutToExit, nullptr, context));
        EXPECT_TRUE(handler(VeskSignalExit, nullptr, context));
    });
    world.run_for(1);
    EXPECT_TRUE(returned);
}

// One loop may hold only one subscription per object, even for a different event kind.
TEST_F(EventLoop, SubscribingTheSameObjectTwiceCrashes) {
    expect_crash(
        [] {
            VeskMessageQueue* queue = vesk_message_queue_alloc(1, 4);
            VeskEventLoop* loop = vesk_event_loop_alloc();
            vesk_event_loop_subscribe_message_queue(loop, queue, VeskEventLoopEventIn, take_and_stop, nullptr);
            vesk_event_loop_subscribe_message_queue(loop, queue, VeskEventLoopEventOut, take_and_stop, nullptr);
        },
        "vesk_check failed");
}

// The first loop and its In subscription are left in place, so the second loop's In subscription
// to the same queue meets it.
TEST_F(EventLoop, AnObjectHasOneInSubscriberInTheWholeSystem) {
    VeskMessageQueue* queue = nullptr;
    in_task([&] {
        queue = vesk_message_queue_alloc(1, 4);
        vesk_event_loop_subscribe_message_queue(vesk_event_loop_alloc(), queue, VeskEventLoopEventIn, take_and_stop,
                                                nullptr);
    });
    expect_crash(
        [&] {
            // The other loop has no subscription of its own to the queue: only the first loop's
            // In subscription stands in the way.
            VeskEventLoop* other = vesk_event_loop_alloc();
            vesk_event_loop_subscribe_message_queue(other, queue, VeskEventLoopEventIn, take_and_stop, nullptr);
        },
        "vesk_check failed");
}

// An event kind outside the known ones is rejected as a fatal error rather than a failed
// vesk_check.
TEST_F(EventLoop, SubscriptionOfAnUnknownEventKindIsAFatalError) {
    expect_crash(
        [] {
            vesk_event_loop_subscribe_message_queue(vesk_event_loop_alloc(), vesk_message_queue_alloc(1, 4),
                                                    VeskEventLoopEventMask, take_and_stop, nullptr);
        },
        "Fatal Error");
}

// The loop is allocated in one task, but the subscribe runs in expect_crash's separate task, which
// is not the owner.
TEST_F(EventLoop, OnlyTheOwnerThreadMaySubscribe) {
    VeskEventLoop* loop = nullptr;
    in_task([&] { loop = vesk_event_loop_alloc(); });
    expect_crash(
        [&] {
            vesk_event_loop_subscribe_message_queue(loop, vesk_message_queue_alloc(1, 4), VeskEventLoopEventIn,
                                                    take_and_stop, nullptr);
        },
        "vesk_check failed");
}

TEST_F(EventLoop, FreeingALoopWithASubscriptionLeftCrashes) {
    expect_crash(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            vesk_event_loop_subscribe_message_queue(loop, vesk_message_queue_alloc(1, 4), VeskEventLoopEventIn,
                                                    take_and_stop, nullptr);
            vesk_event_loop_free(loop);
        },
        "vesk_check failed");
}
