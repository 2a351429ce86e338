// Host time of the event loop's two hot paths on the simulated board: one message from a
// queue into a loop callback, and one expiry of a loop timer.
#include <benchmark/benchmark.h>

#include <cstdint>

#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_event_loop_timer.h>
#include <vesk/core/vesk_message_queue.h>

#include "../tests/runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

namespace {

// The image's runtime starts once per process, so every benchmark shares one board: a loop
// served by a queue and a loop with a periodic timer of one tick.
struct Board {
    vesk::sim::World world;
    VeskMessageQueue* queue = nullptr;
    uint64_t messages = 0;
    uint64_t expiries = 0;

    Board() {
        world.start(vesk::test::start_runtime);
        world.spawn(16, [this] {
            queue = vesk_message_queue_alloc(4, sizeof(uint32_t));
            VeskEventLoop* loop = vesk_event_loop_alloc();
            vesk_event_loop_subscribe_message_queue(
                loop, queue, VeskEventLoopEventIn,
                [](VeskMessageQueue* queue, void* context) {
                    uint32_t message = 0;
                    vesk_message_queue_get(queue, &message, 0);
                    static_cast<Board*>(context)->messages++;
                },
                this);
            vesk_event_loop_run(loop);
        });
        world.spawn(16, [this] {
            VeskEventLoop* loop = vesk_event_loop_alloc();
            VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(
                loop, [](void* context) { static_cast<Board*>(context)->expiries++; }, VeskEventLoopTimerTypePeriodic,
                this);
            vesk_event_loop_timer_start(timer, 1);
            vesk_event_loop_run(loop);
        });
        world.run_for(2);
    }
};

Board& board() {
    static Board* board = new Board;
    return *board;
}

// The producer runs below the loop's thread: every put switches to the loop, which runs
// the callback and sleeps again before the put returns.
void MessageThroughQueueIntoCallback(benchmark::State& state) {
    Board& b = board();
    const uint64_t before = b.messages;
    // The timing loop itself runs on the simulated CPU; its virtual time is not limited.
    b.world.run_in_task(
        15,
        [&] {
            uint32_t message = 0;
            for(auto _ : state) {
                vesk_message_queue_put(b.queue, &message, 0);
            }
        },
        UINT32_MAX);
    if(b.messages - before != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a message did not reach the callback");
    }
}
BENCHMARK(MessageThroughQueueIntoCallback);

// One tick of virtual time: the tick interrupt, the loop's wake-up and one expiry.
void LoopTimerExpiry(benchmark::State& state) {
    Board& b = board();
    const uint64_t before = b.expiries;
    for(auto _ : state) {
        b.world.run_for(1);
    }
    if(b.expiries - before != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("not one expiry per tick");
    }
}
BENCHMARK(LoopTimerExpiry);

} // namespace

BENCHMARK_MAIN();
