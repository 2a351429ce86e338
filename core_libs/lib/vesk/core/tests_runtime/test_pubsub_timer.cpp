/*
 * Runs the pub/sub and software-timer runtime against a simulated FreeRTOS world: `in_task` runs a
 * body as a task, `world.spawn` adds tasks at chosen priorities, and `run_for` advances simulated
 * ticks. Pub/sub callbacks all go through `deliver`, which appends to the shared `deliveries`
 * vector, so each test can check the order and payload of every call afterwards. Timer callbacks
 * go through `record_expiry`, which logs the tick relative to `TimerLog::start_tick`, the calling
 * thread's name and its priority. Each timer test therefore sets `start_tick` after allocating the
 * timer and before starting it.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <task.h>

#include <vesk/core/vesk_pubsub.h>
#include <vesk/core/vesk_timer.h>

#include "runtime_world.hpp"

using namespace vesk::test;

namespace {

// One subscriber call: the name passed as the subscription's context, and the exact message
// pointer the publish handed over.
struct Delivery {
    std::string subscriber;
    const void* message;
};

// Global because a pub/sub callback gets only its context pointer, and that pointer already
// carries the subscriber's name.
std::vector<Delivery> deliveries;

// Reads the context as a C string naming the subscriber, so one function can serve every
// subscription.
void deliver(const void* message, void* context) {
    deliveries.push_back({static_cast<const char*>(context), message});
}

// Where and when a software timer's callback ran.
struct Expiry {
    // Ticks since `TimerLog::start_tick`, not absolute ticks, so expected values do not depend on
    // when the world started.
    uint32_t tick;
    std::string thread;
    UBaseType_t priority;
};

// `start_tick` must be set before the timer is started, or every logged tick is offset by the
// setup time.
struct TimerLog {
    uint32_t start_tick = 0;
    std::vector<Expiry> expiries;

    // Keeps only the ticks, so a test can compare the whole expiry sequence with one equality.
    std::vector<uint32_t> ticks() const {
        std::vector<uint32_t> result;
        for(const Expiry& expiry : expiries) {
            result.push_back(expiry.tick);
        }
        return result;
    }
};

void record_expiry(void* context) {
    auto* log = static_cast<TimerLog*>(context);
    // A null task handle means the calling task, which shows whether the callback ran in the timer
    // service thread and at what priority.
    log->expiries.push_back({vesk_get_tick() - log->start_tick, pcTaskGetName(nullptr), uxTaskPriorityGet(nullptr)});
}

class PubSub : public RuntimeWorld {};
class SoftwareTimer : public RuntimeWorld {};

} // namespace

// Trace: A, B and C subscribe in turn, the first publish reaches C, B, A, then B leaves and the
// second publish reaches C, A, five calls in all.
TEST_F(PubSub, PublishCallsTheNewestSubscriberFirst) {
    deliveries.clear(); // one binary runs every test
    in_task([] {
        VeskPubSub* pubsub = vesk_pubsub_alloc();
        vesk_pubsub_subscribe(pubsub, deliver, const_cast<char*>("A"));
        VeskPubSubSubscription* b = vesk_pubsub_subscribe(pubsub, deliver, const_cast<char*>("B"));
        vesk_pubsub_subscribe(pubsub, deliver, const_cast<char*>("C"));
        const int message = 1;
        vesk_pubsub_publish(pubsub, &message);
        vesk_pubsub_unsubscribe(pubsub, b);
        const int second = 2;
        vesk_pubsub_publish(pubsub, &second);
        ASSERT_EQ(deliveries.size(), 5u);
        const std::vector<std::string> order = {"C", "B", "A", "C", "A"};
        for(size_t i = 0; i < order.size(); i++) {
            EXPECT_EQ(deliveries[i].subscriber, order[i]);
            // The first three calls carry `&message` and the last two carry `&second`, which shows
            // the pointer is passed through rather than copied.
            EXPECT_EQ(deliveries[i].message, i < 3 ? static_cast<const void*>(&message) : &second);
        }
    });
}

TEST_F(PubSub, SubscribingWaitsForARunningPublish) {
    deliveries.clear(); // one binary runs every test
    // Static so the captureless lambdas below can reach it.
    static VeskPubSub* pubsub;
    in_task([] { pubsub = vesk_pubsub_alloc(); });
    in_task([] {
        vesk_pubsub_subscribe(
            pubsub, [](const void*, void*) { vesk_delay_tick(50); }, nullptr);
    });
    const uint32_t published_at = 10;
    world.spawn(kServicePriority, [] { vesk_pubsub_publish(pubsub, nullptr); });
    uint32_t subscribed_after = 0;
    // One level above the publisher, so this task runs as soon as its 10-tick delay ends, while
    // the publish is still inside the slow callback.
    world.spawn(kServicePriority + 1, [&] {
        vesk_delay_tick(published_at);
        const uint32_t start = vesk_get_tick();
        vesk_pubsub_subscribe(pubsub, deliver, const_cast<char*>("late"));
        subscribed_after = vesk_get_tick() - start;
    });
    world.run_for(100);
    // A subscribe at tick 10 that waits for the publish to end at tick 50 blocks at least 40
    // ticks. One tick is allowed for the boundary, giving 39.
    EXPECT_GE(subscribed_after, 50 - published_at - 1);
    // The late subscriber was not handed the message of the publish that was already running.
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(PubSub, UnsubscribingTwiceCrashes) {
    expect_crash(
        [] {
            VeskPubSub* pubsub = vesk_pubsub_alloc();
            VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(pubsub, deliver, nullptr);
            vesk_pubsub_unsubscribe(pubsub, subscription);
            vesk_pubsub_unsubscribe(pubsub, subscription);
        },
        "vesk_check failed");
}

// A 100-tick period over 350 ticks gives expiries at 100, 200 and 300. Running 300 more ticks
// after the stop must add none.
TEST_F(SoftwareTimer, PeriodicTimerRunsInTheTimerServiceUntilStopped) {
    TimerLog log;
    VeskTimer* timer = nullptr;
    in_task([&] {
        timer = vesk_timer_alloc(record_expiry, VeskTimerTypePeriodic, &log);
        log.start_tick = vesk_get_tick();
        EXPECT_EQ(vesk_timer_start(timer, 100), VeskStatusOk);
    });
    world.run_for(350);
    in_task([&] { EXPECT_EQ(vesk_timer_stop(timer), VeskStatusOk); });
    world.run_for(300);
    EXPECT_EQ(log.ticks(), (std::vector<uint32_t>{100, 200, 300}));
    for(const Expiry& expiry : log.expiries) {
        // The callback runs in the timer service thread at priority 2, not in the task that
        // started the timer.
        EXPECT_EQ(expiry.thread, "TimersSrv");
        EXPECT_EQ(expiry.priority, 2u);
    }
}

// The first start sets a due time of 100. The restart at tick 50 replaces it with 50 + 100 = 150,
// and a once timer fires only that one time.
TEST_F(SoftwareTimer, OnceTimerStartedTwiceRunsOncePeriodAfterTheSecondStart) {
    TimerLog log;
    VeskTimer* timer = nullptr;
    in_task([&] {
        timer = vesk_timer_alloc(record_expiry, VeskTimerTypeOnce, &log);
        log.start_tick = vesk_get_tick();
        vesk_timer_start(timer, 100);
        vesk_delay_tick(50);
        vesk_timer_start(timer, 100);
    });
    world.run_for(400);
    EXPECT_EQ(log.ticks(), std::vector<uint32_t>{150});
}

// A period of zero must not spin or halt the world. The callback runs one tick after the start.
TEST_F(SoftwareTimer, ZeroTicksRunsAtTheNextTick) {
    TimerLog log;
    in_task([&] {
        VeskTimer* timer = vesk_timer_alloc(record_expiry, VeskTimerTypeOnce, &log);
        log.start_tick = vesk_get_tick();
        EXPECT_EQ(vesk_timer_start(timer, 0), VeskStatusOk);
    });
    world.run_for(10);
    EXPECT_FALSE(world.halted()) << world.log();
    EXPECT_EQ(log.ticks(), std::vector<uint32_t>{1});
}

// The timer is due at tick 100, but the callback cannot run until the busy thread gives up the CPU
// at tick 250.
TEST_F(SoftwareTimer, CallbackWaitsWhileServiceThreadsAreBusy) {
    TimerLog log;
    in_task([&] {
        VeskTimer* timer = vesk_timer_alloc(record_expiry, VeskTimerTypeOnce, &log);
        log.start_tick = vesk_get_tick();
        vesk_timer_start(timer, 100);
    });
    // A service thread computes without blocking from 50 ms to 250 ms after the start.
    world.spawn(kServicePriority, [] {
        vesk_delay_tick(50);
        vesk_delay_us(200'000);
    });
    world.run_for(400);
    ASSERT_EQ(log.expiries.size(), 1u);
    EXPECT_GE(log.expiries[0].tick, 250u);
}

// Static so the captureless timer callback can reach it. `refused` counts the starts that the full
// command queue turned away.
TEST_F(SoftwareTimer, StopFromItsCallbackWithAFullCommandQueueNeitherAssertsNorDeadlocks) {
    struct Context {
        TimerLog log;
        VeskTimer* self;
        // Enough timers that at least one start from inside the callback is refused, which the
        // test requires.
        std::array<VeskTimer*, 40> others;
        int refused;
    };
    static Context context{};
    TimerLog others_log;
    in_task([&] {
        for(VeskTimer*& other : context.others) {
            other = vesk_timer_alloc(record_expiry, VeskTimerTypeOnce, &others_log);
        }
        context.self = vesk_timer_alloc(
            [](void*) {
                record_expiry(&context.log);
                // Fill the timer service's command queue from inside the service, then stop.
                for(VeskTimer* other : context.others) {
                    // Every start is sent from inside the timer service, which cannot drain its
                    // own queue meanwhile, so later starts fail with `VeskStatusErrorResource`
                    // instead of blocking.
                    context.refused += vesk_timer_start(other, 1000) == VeskStatusErrorResource;
                }
                // The stop must still report `VeskStatusOk` with the queue full, and the periodic
                // timer must not fire again.
                EXPECT_EQ(vesk_timer_stop(context.self), VeskStatusOk);
            },
            VeskTimerTypePeriodic, nullptr);
        // Both logs are measured from the same tick, so the others' 1000-tick expiries land within
        // the 1200-tick run.
        context.log.start_tick = others_log.start_tick = vesk_get_tick();
        vesk_timer_start(context.self, 10);
    });
    world.run_for(1200);
    EXPECT_FALSE(world.halted()) << world.log();
    EXPECT_EQ(context.log.ticks(), std::vector<uint32_t>{10});
    EXPECT_GT(context.refused, 0);
    // Each accepted start fires exactly once, and each refused one never does.
    EXPECT_EQ(others_log.expiries.size(), context.others.size() - context.refused);

    // A new start overrides the stop that could not be sent at once.
    in_task([&] {
        context.log.start_tick = vesk_get_tick();
        // After 15 ticks a 10-tick period yields exactly one more expiry at offset 10, so the
        // earlier stop no longer applies.
        EXPECT_EQ(vesk_timer_start(context.self, 10), VeskStatusOk);
    });
    world.run_for(15);
    EXPECT_EQ(context.log.ticks(), (std::vector<uint32_t>{10, 10}));
}

TEST_F(SoftwareTimer, StartWithWaitForeverCrashes) {
    // `VeskWaitForever` is not accepted as a timer period and stops with the check message.
    expect_crash([] { vesk_timer_start(vesk_timer_alloc([](void*) {}, VeskTimerTypeOnce, nullptr), VeskWaitForever); },
                 "vesk_check failed");
}
