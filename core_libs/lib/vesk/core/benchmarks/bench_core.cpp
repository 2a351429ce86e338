// Host time of the image heap's malloc/free pairs and of one log line, measured inside the
// simulated board (the image's code runs on the simulated CPU's thread of control).

#include <benchmark/benchmark.h>

#include <functional>

#include <FreeRTOS.h>
#include <vesk.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>

#include "vesk_sim.h"
#include "vesk_sim_run.h"

namespace {

// Runs `body` as the image's start-up code, before the scheduler.
void run_in_image(const std::function<void()>& body) {
    vesk_sim_world_create();
    vesk_sim_boot([](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
                  const_cast<std::function<void()>*>(&body));
    vesk_sim_run(vesk_sim_now_cycles() + vesk_sim_core_clock_hz(), false, nullptr, nullptr);
}

void BM_MallocFreePair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    run_in_image([&] {
        vesk_init();
        // Some live blocks in front, as in a running system.
        for(int i = 0; i < 32; i++) benchmark::DoNotOptimize(pvPortMalloc(48));
        for(auto _ : state) {
            void* block = pvPortMalloc(size);
            benchmark::DoNotOptimize(block);
            vPortFree(block);
        }
    });
}
BENCHMARK(BM_MallocFreePair)->RangeMultiplier(4)->Range(16, 4096);

void discard(const uint8_t*, size_t, void*) {}

// One line through the log with a handler that takes the bytes (no serial wire time).
void BM_LogLine(benchmark::State& state) {
    run_in_image([&] {
        vesk_init();
        vesk_log_add_handler(VeskLogHandler{discard, nullptr});
        for(auto _ : state) {
            vesk_log_print_format(VeskLogLevelInfo, "Tambrel", "Boot mode %d", 0);
        }
    });
}
BENCHMARK(BM_LogLine);

// A message above the threshold costs only the level comparison.
void BM_LogLineFiltered(benchmark::State& state) {
    run_in_image([&] {
        vesk_init();
        for(auto _ : state) {
            vesk_log_print_format(VeskLogLevelDebug, "Tambrel", "Boot mode %d", 0);
        }
    });
}
BENCHMARK(BM_LogLineFiltered);

} // namespace

BENCHMARK_MAIN();
