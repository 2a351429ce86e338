/*
 * Tests of loop timers on the event loop's own thread. Timers owns a loop and heap-allocated named
 * records that are passed as timer contexts. Each expiry appends the timer's name and the tick
 * counted from the start of Timers::run, then optionally runs a follow-up action such as stopping
 * the loop or freeing another timer. Every LoopTimers case runs twice, from tick 0 and from a tick
 * near the counter's wrap. LoopTimerMisuse collects the calls that must end in a failed check.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_event_loop_timer.h>

#include "runtime_world.hpp"

using namespace vesk::test;

namespace {

using Fired = std::vector<std::pair<std::string, uint32_t>>;

// A loop in the test task with named timers; every expiry is recorded with its tick
// relative to the start of the run.
struct Timers {
    // Allocated when Timers is constructed, so the constructing task owns the loop.
    VeskEventLoop* loop = vesk_event_loop_alloc();
    uint32_t start_tick = 0;
    Fired fired;

    // Heap-allocated so its address, handed to the timer as context, stays valid while the vector
    // grows.
    struct Timer {
        Timers* owner;
        std::string name;
        void (*then)(Timers&);
        VeskEventLoopTimer* handle;
    };
    std::vector<Timer*> timers;

    // Deletes only the bookkeeping records; each test frees the loop itself.
    ~Timers() {
        for(Timer* timer : timers) {
            delete timer;
        }
    }

    // `then` runs in the callback after the expiry is recorded.
    VeskEventLoopTimer* add(const std::string& name, VeskEventLoopTimerType type, void (*then)(Timers&) = nullptr) {
        auto* timer = new Timer{this, name, then, nullptr};
        timer->handle = vesk_event_loop_timer_alloc(
            loop,
            [](void* context) {
                auto* timer = static_cast<Timer*>(context);
                // Unsigned subtraction keeps the offset right across a wrap: starting at
                // 0xFFFFFFF0, an expiry at tick 0x10 records 0x20 = 32.
                timer->owner->fired.emplace_back(timer->name, vesk_get_tick() - timer->owner->start_tick);
                if(timer->then) {
                    timer->then(*timer->owner);
                }
            },
            type, timer);
        timers.push_back(timer);
        return timer->handle;
    }

    // Returns the first timer with that name, or nullptr if none has it.
    VeskEventLoopTimer* handle(const std::string& name) const {
        for(Timer* timer : timers) {
            if(timer->name == name) {
                return timer->handle;
            }
        }
        return nullptr;
    }

    void run() {
        // Taken just before the run, so the recorded ticks count from the moment the loop starts
        // serving timers.
        start_tick = vesk_get_tick();
        vesk_event_loop_run(loop);
    }

    // Static with the `then` signature, so it can be passed directly as a timer's follow-up
    // action.
    static void stop(Timers& timers) { vesk_event_loop_stop(timers.loop); }
};

// Every timing case runs from tick 0 and from just before the tick counter wraps.
class LoopTimers : public RuntimeWorld, public ::testing::WithParamInterface<TickType_t> {
protected:
    TickType_t initial_tick() const override { return GetParam(); }
};

// 0xFFFFFF00 is 256 ticks before the counter wraps, so every case whose run lasts beyond that
// crosses the wrap. Any nonzero parameter is named NearWrap.
INSTANTIATE_TEST_SUITE_P(StartTicks, LoopTimers, ::testing::Values(TickType_t{0}, TickType_t{0xFFFFFF00}),
                         [](const auto& info) { return info.param ? std::string("NearWrap") : std::string("AtZero"); });

class LoopTimerMisuse : public RuntimeWorld {};

} // namespace

// The two 50-tick timers fire in the order they were started, and the 100-tick one stops the loop.
TEST_P(LoopTimers, TimersStartedTogetherFireByRemainingTime) {
    in_task([] {
        Timers timers;
        vesk_event_loop_timer_start(timers.add("100", VeskEventLoopTimerTypeOnce, Timers::stop), 100);
        vesk_event_loop_timer_start(timers.add("50", VeskEventLoopTimerTypeOnce), 50);
        vesk_event_loop_timer_start(timers.add("also 50", VeskEventLoopTimerTypeOnce), 50);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"50", 50}, {"also 50", 50}, {"100", 100}}));
        vesk_event_loop_free(timers.loop);
    });
}

// "busy" fires at 0 and holds the thread until tick 250. The periodic timer then fires once at 250
// for its missed periods at 100 and 200, and next at 300 rather than 350, keeping its phase. On
// its second firing (the third record) it frees itself from its own callback and stops the loop.
TEST_P(LoopTimers, PeriodicTimerThatFellBehindSkipsMissedPeriodsAndKeepsItsPhase) {
    in_task([] {
        Timers timers;
        auto stop_second_time = [](Timers& timers) {
            if(timers.fired.size() == 3) {
                vesk_event_loop_timer_free(timers.handle("periodic"));
                Timers::stop(timers);
            }
        };
        vesk_event_loop_timer_start(timers.add("periodic", VeskEventLoopTimerTypePeriodic, stop_second_time), 100);
        // Keeps the loop thread busy for the first 250 ms.
        vesk_event_loop_timer_start(
            timers.add("busy", VeskEventLoopTimerTypeOnce, [](Timers&) { vesk_delay_tick(250); }), 0);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"busy", 0}, {"periodic", 250}, {"periodic", 300}}));
        vesk_event_loop_free(timers.loop);
    });
}

// The second start replaces the first one's 30 ticks. The interval read back afterwards is also
// 30.
TEST_P(LoopTimers, SecondStartBeforeTheLoopRunsReplacesTheFirst) {
    in_task([] {
        Timers timers;
        VeskEventLoopTimer* timer = timers.add("once", VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(timer, 100);
        vesk_event_loop_timer_start(timer, 30);
        vesk_event_loop_timer_start(timers.add("end", VeskEventLoopTimerTypeOnce, Timers::stop), 200);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"once", 30}, {"end", 200}}));
        EXPECT_EQ(vesk_event_loop_timer_get_interval(timer), 30u);
        vesk_event_loop_free(timers.loop);
    });
}

// The periodic timer fires at 10 and 20. It is freed by another timer's callback at 25, so nothing
// from it appears at 30 or later.
TEST_P(LoopTimers, FreedRunningTimerLeavesTheListAndIsNotCalledAgain) {
    in_task([] {
        Timers timers;
        vesk_event_loop_timer_start(timers.add("periodic", VeskEventLoopTimerTypePeriodic), 10);
        vesk_event_loop_timer_start(
            timers.add("free", VeskEventLoopTimerTypeOnce,
                       [](Timers& timers) { vesk_event_loop_timer_free(timers.handle("periodic")); }),
            25);
        vesk_event_loop_timer_start(timers.add("end", VeskEventLoopTimerTypeOnce, Timers::stop), 100);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"periodic", 10}, {"periodic", 20}, {"free", 25}, {"end", 100}}));
        vesk_event_loop_free(timers.loop);
    });
}

// At tick 30, "long" has 100 - 30 = 70 ticks left, and "stopped" is stopped before its tick 50.
// After "long" fires, its remaining time reads 0.
TEST_P(LoopTimers, StoppedTimerDoesNotFireAndRemainingTimeCountsDown) {
    in_task([] {
        Timers timers;
        vesk_event_loop_timer_start(timers.add("stopped", VeskEventLoopTimerTypeOnce), 50);
        vesk_event_loop_timer_start(timers.add("long", VeskEventLoopTimerTypeOnce), 100);
        vesk_event_loop_timer_start(
            timers.add("check", VeskEventLoopTimerTypeOnce,
                       [](Timers& timers) {
                           EXPECT_EQ(vesk_event_loop_timer_get_remaining_time(timers.handle("long")), 70u);
                           vesk_event_loop_timer_stop(timers.handle("stopped"));
                       }),
            30);
        vesk_event_loop_timer_start(timers.add("end", VeskEventLoopTimerTypeOnce, Timers::stop), 200);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"check", 30}, {"long", 100}, {"end", 200}}));
        EXPECT_EQ(vesk_event_loop_timer_get_remaining_time(timers.handle("long")), 0u);
        vesk_event_loop_free(timers.loop);
    });
}

// A restart before the loop has run keeps the started interval: "idle" fires at 300 and 600,
// "once" at 450. The periodic "idle" is freed before the loop because an active timer makes the
// loop's free fail.
TEST_P(LoopTimers, RestartKeepsTheIntervalOfAQueuedStart) {
    in_task([] {
        Timers timers;
        // Started and restarted before it ever ran: the queued interval stays.
        VeskEventLoopTimer* idle = timers.add("idle", VeskEventLoopTimerTypePeriodic);
        vesk_event_loop_timer_start(idle, 300);
        vesk_event_loop_timer_restart(idle);
        VeskEventLoopTimer* once = timers.add("once", VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(once, 450);
        vesk_event_loop_timer_restart(once);
        vesk_event_loop_timer_start(timers.add("end", VeskEventLoopTimerTypeOnce, Timers::stop), 700);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"idle", 300}, {"once", 450}, {"idle", 600}, {"end", 700}}));
        vesk_event_loop_timer_free(idle);
        vesk_event_loop_free(timers.loop);
    });
}

// A restart at tick 150 moves the periodic timer's next expiry to 150 + 100 = 250, then 350.
TEST_P(LoopTimers, RestartOfARunningTimerStartsItsPeriodAgainFromNow) {
    in_task([] {
        Timers timers;
        VeskEventLoopTimer* periodic = timers.add("periodic", VeskEventLoopTimerTypePeriodic);
        vesk_event_loop_timer_start(periodic, 100);
        vesk_event_loop_timer_start(
            timers.add("restart", VeskEventLoopTimerTypeOnce,
                       [](Timers& timers) { vesk_event_loop_timer_restart(timers.handle("periodic")); }),
            150);
        vesk_event_loop_timer_start(timers.add("end", VeskEventLoopTimerTypeOnce, Timers::stop), 400);
        timers.run();
        EXPECT_EQ(timers.fired,
                  (Fired{{"periodic", 100}, {"restart", 150}, {"periodic", 250}, {"periodic", 350}, {"end", 400}}));
        vesk_event_loop_timer_free(periodic);
        vesk_event_loop_free(timers.loop);
    });
}

// The tick callback gets a null context, so it reaches the Timers through a static pointer. It
// fires at 1000, 2000 and 3000 even while the periodic timer expires every 10 ticks.
TEST_P(LoopTimers, TickKeepsItsCadenceBesideABusyTimer) {
    in_task([] {
        Timers timers;
        static Timers* self;
        self = &timers;
        vesk_event_loop_tick_set(
            timers.loop, 1000, [](void*) { self->fired.emplace_back("tick", vesk_get_tick() - self->start_tick); },
            nullptr);
        VeskEventLoopTimer* busy = vesk_event_loop_timer_alloc(
            timers.loop, [](void*) {}, VeskEventLoopTimerTypePeriodic, nullptr);
        vesk_event_loop_timer_start(busy, 10);
        vesk_event_loop_timer_start(timers.add("end", VeskEventLoopTimerTypeOnce, Timers::stop), 3500);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"tick", 1000}, {"tick", 2000}, {"tick", 3000}, {"end", 3500}}));
        vesk_event_loop_timer_free(busy);
        vesk_event_loop_free(timers.loop);
    });
}

// A once timer of zero fires without any tick passing.
TEST_P(LoopTimers, OnceTimerOfZeroFiresOnTheFirstTurn) {
    in_task([] {
        Timers timers;
        vesk_event_loop_timer_start(timers.add("now", VeskEventLoopTimerTypeOnce, Timers::stop), 0);
        timers.run();
        EXPECT_EQ(timers.fired, (Fired{{"now", 0}}));
        vesk_event_loop_free(timers.loop);
    });
}

// Unlike a once timer, a periodic timer cannot have an interval of zero.
TEST_F(LoopTimerMisuse, PeriodicTimerOfZeroIsAFailedCheck) {
    expect_crash(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            vesk_event_loop_timer_start(vesk_event_loop_timer_alloc(
                                            loop, [](void*) {}, VeskEventLoopTimerTypePeriodic, nullptr),
                                        0);
        },
        "vesk_check failed");
}

// A periodic timer has no interval to restart with until it has been started.
TEST_F(LoopTimerMisuse, RestartOfAPeriodicTimerNeverStartedIsAFailedCheck) {
    expect_crash(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            vesk_event_loop_timer_restart(vesk_event_loop_timer_alloc(
                loop, [](void*) {}, VeskEventLoopTimerTypePeriodic, nullptr));
        },
        "vesk_check failed");
}

TEST_F(LoopTimerMisuse, TickWithCallbackAndNoIntervalCrashes) {
    expect_crash(
        [] {
            vesk_event_loop_tick_set(
                vesk_event_loop_alloc(), 0, [](void*) {}, nullptr);
        },
        "vesk_check failed");
}

// Any request on a freed timer fails the check.
TEST_F(LoopTimerMisuse, RequestAfterFreeCrashes) {
    expect_crash(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(
                loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr);
            vesk_event_loop_timer_free(timer);
            vesk_event_loop_timer_start(timer, 10);
        },
        "vesk_check failed");
}

TEST_F(LoopTimerMisuse, FreeingALoopWithAnActiveTimerCrashes) {
    expect_crash(
        [] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            vesk_event_loop_timer_start(vesk_event_loop_timer_alloc(
                                            loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr),
                                        10);
            vesk_event_loop_free(loop);
        },
        "vesk_check failed");
}

// The timer's loop belongs to the first task, so starting it from expect_crash's task fails the
// check.
TEST_F(LoopTimerMisuse, TimerOfAnotherThreadsLoopCrashes) {
    VeskEventLoopTimer* timer = nullptr;
    in_task([&] {
        timer = vesk_event_loop_timer_alloc(
            vesk_event_loop_alloc(), [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr);
    });
    expect_crash([&] { vesk_event_loop_timer_start(timer, 10); }, "vesk_check failed");
}
