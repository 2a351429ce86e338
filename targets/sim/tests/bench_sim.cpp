// Host cost of the simulated core's hot paths: a register access (with and without a run
// condition, as tests run), and a polling loop that waits for a model's event.
#include <benchmark/benchmark.h>

#include <time.h>

#include "vesk_mmio.h"
#include "vesk_sim.h"
#include "vesk_sim_run.h"

namespace {

constexpr uint32_t kRegister = 0x40010000u;
constexpr int kAccesses = 1000000;

struct Model {
    uint32_t value = 0;
};
Model model;

void map_model() {
    vesk_sim_world_create();
    // A handful of neighbours, as a board has them, so the lookup is not trivially the only one.
    for(uint32_t i = 0; i < 24; ++i) {
        vesk_sim_bus_map(
            "other", 0x40000000u + i * 0x400u, 0x400u, [](void*, uint32_t, unsigned) -> uint32_t { return 0; }, nullptr,
            nullptr);
    }
    vesk_sim_bus_map(
        "model", kRegister, 0x400u, [](void* m, uint32_t, unsigned) { return static_cast<Model*>(m)->value++; },
        [](void* m, uint32_t, uint32_t v, unsigned) { static_cast<Model*>(m)->value = v; }, &model);
}

// CPU seconds of this thread: the machine is shared, wall time says little.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Host nanoseconds per register access of `body`'s loop.
template <typename Run>
void per_access(benchmark::State& state, Run run) {
    double total = 0;
    for(auto _ : state) {
        map_model();
        vesk_sim_boot(
            [](void*) {
                for(int i = 0; i < kAccesses; ++i) (void)vesk_mmio_read32(kRegister);
            },
            nullptr);
        const double start = cpu_seconds();
        run();
        const double spent = cpu_seconds() - start;
        state.SetIterationTime(spent);
        total += spent;
    }
    state.counters["ns_per_access"] = total * 1e9 / (static_cast<double>(state.iterations()) * kAccesses);
    vesk_sim_world_create();
}

void BM_RegisterAccess(benchmark::State& state) {
    per_access(state, [] { (void)vesk_sim_run(UINT64_MAX, false, nullptr, nullptr); });
}
BENCHMARK(BM_RegisterAccess)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RegisterAccessWithCondition(benchmark::State& state) {
    static bool never = false;
    per_access(state, [] {
        (void)vesk_sim_run(
            UINT64_MAX, false, [](void* flag) { return *static_cast<bool*>(flag); }, &never);
    });
}
BENCHMARK(BM_RegisterAccessWithCondition)->UseManualTime()->Unit(benchmark::kMillisecond);

// A status register that turns ready when a model's action fires 10 ms later; the CPU polls.
// One world waits for many such events in a row: a world's creation leaves work to the host
// kernel (its stacks unmapped, their address ranges flushed) that would otherwise land in
// the few microseconds measured and swamp them.
constexpr int kPolls = 1000;
uint32_t ready = 0;

void BM_PollingLoop10ms(benchmark::State& state) {
    double total = 0;
    for(auto _ : state) {
        vesk_sim_world_create();
        ready = 0;
        vesk_sim_bus_map(
            "status", kRegister, 4, [](void*, uint32_t, unsigned) { return ready; }, nullptr, nullptr);
        vesk_sim_boot(
            [](void*) {
                for(int i = 0; i < kPolls; ++i) {
                    ready = 0;
                    vesk_sim_schedule_ns(
                        10000000, [](void*) { ready = 1; }, nullptr);
                    while(vesk_mmio_read32(kRegister) == 0) {}
                }
            },
            nullptr);
        const double start = cpu_seconds();
        (void)vesk_sim_run(UINT64_MAX, false, nullptr, nullptr);
        const double spent = cpu_seconds() - start;
        state.SetIterationTime(spent);
        total += spent;
    }
    state.counters["us_per_poll"] = total * 1e6 / (static_cast<double>(state.iterations()) * kPolls);
    vesk_sim_world_create();
}
BENCHMARK(BM_PollingLoop10ms)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
