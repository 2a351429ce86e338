// Host time to skip 30 s of virtual time while every task is blocked.
#include <benchmark/benchmark.h>

#include "kernel_test_support.hpp"

namespace {

void idle_30s(benchmark::State& state) {
    static vesk::sim::World world;
    static bool started = [] {
        world.spawn(5, [] {
            for(;;) vTaskDelay(10000);
        });
        world.start();
        world.run_for(1);
        return true;
    }();
    (void)started;
    for(auto _ : state) world.run_for(30000);
}
BENCHMARK(idle_30s)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
