// Host time of the event loop's two hot paths on the simulated board: one message from a
// queue into a loop callback, and one expiry of a loop timer.
#include <benchmark/benchmark.h>

#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_event_loop_timer.h>
#include <vesk/core/vesk_message_queue.h>

#include "../tests/runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

namespace {

struct Loop {
    VeskEventLoop* loop = nullptr;
    VeskMessageQueue* queue = nullptr;
    uint64_t calls = 0;
};

// The producer runs below the loop's thread: every put switches to the loop, which runs
// the callback and sleeps again before the put returns.
void MessageThroughQueueIntoCallback(benchmark::State& state) {
    vesk::sim::World world;
    world.start(vesk::test::start_runtime);
    Loop loop;
    world.spawn(16, [&] {
        loop.queue = vesk_message_queue_alloc(4, sizeof(uint32_t));
        loop.loop = vesk_event_loop_alloc();
        vesk_event_loop_subscribe_message_queue(
            loop.loop, loop.queue, VeskEventLoopEventIn,
            [](VeskMessageQueue* queue, void* context) {
                uint32_t message = 0;
                vesk_message_queue_get(queue, &message, 0);
                static_cast<Loop*>(context)->calls++;
            },
            &loop);
        vesk_event_loop_run(loop.loop);
    });
    world.run_in_task(15, [&] {
        uint32_t message = 0;
        for(auto _ : state) {
            vesk_message_queue_put(loop.queue, &message, 0);
        }
    });
    if(loop.calls != state.iterations()) {
        state.SkipWithError("a message did not reach the callback");
    }
}
BENCHMARK(MessageThroughQueueIntoCallback);

// A periodic timer of one tick in the loop; every expiry costs one tick of virtual time.
void LoopTimerExpiry(benchmark::State& state) {
    vesk::sim::World world;
    world.start(vesk::test::start_runtime);
    Loop loop;
    world.spawn(16, [&] {
        loop.loop = vesk_event_loop_alloc();
        VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(
            loop.loop, [](void* context) { static_cast<Loop*>(context)->calls++; }, VeskEventLoopTimerTypePeriodic,
            &loop);
        vesk_event_loop_timer_start(timer, 1);
        vesk_event_loop_run(loop.loop);
    });
    world.run_for(1);
    for(auto _ : state) {
        const uint64_t before = loop.calls;
        world.run_until([&] { return loop.calls != before; }, 10);
    }
}
BENCHMARK(LoopTimerExpiry);

} // namespace

BENCHMARK_MAIN();
