// Host time of one task-switch round trip: two tasks pass a message back and forth
// through two queues.
#include <benchmark/benchmark.h>

#include "kernel_test_support.hpp"
#include "queue.h"

namespace {

// Measures the host time of simulated round trips. The first task sends a counter on ping and
// waits for its echo on pong, the second echoes each value back, and each completed exchange
// increments rounds. The world, queues and tasks are function statics built once, so repeated
// benchmark runs continue the same simulation. Each iteration runs the world until kBatch more
// rounds complete.
uint64_t rounds = 0;

void round_trip(benchmark::State& state) {
    static vesk::sim::World world;
    static StaticQueue_t ping_storage, pong_storage;
    static uint8_t ping_items[4], pong_items[4];
    // One-entry queues of 4-byte items, the size of the uint32_t values the tasks pass.
    static QueueHandle_t ping = xQueueCreateStatic(1, 4, ping_items, &ping_storage);
    static QueueHandle_t pong = xQueueCreateStatic(1, 4, pong_items, &pong_storage);
    // Tasks are spawned and the world started only on the first call.
    static bool started = [] {
        world.spawn(5, [] {
            for(uint32_t i = 0;; ++i) {
                xQueueSend(ping, &i, portMAX_DELAY);
                uint32_t back;
                xQueueReceive(pong, &back, portMAX_DELAY);
                ++rounds;
            }
        });
        world.spawn(5, [] {
            for(;;) {
                uint32_t v;
                xQueueReceive(ping, &v, portMAX_DELAY);
                xQueueSend(pong, &v, portMAX_DELAY);
            }
        });
        world.start();
        return true;
    }();
    (void)started;
    constexpr uint64_t kBatch = 1000;
    // rounds keeps counting across runs, so targets start from its current value.
    uint64_t target = rounds;
    for(auto _ : state) {
        target += kBatch;
        // Drives the simulation until the batch is done, so the timed loop covers exactly kBatch
        // round trips.
        world.run_until([&] { return rounds >= target; });
    }
    // Seconds per round trip (the rate inverted).
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(round_trip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
