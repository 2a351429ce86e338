// Host time of the three firmware stages (file check, flash write, flash compare) for a
// package whose firmware is one 1 MiB element.

#include <benchmark/benchmark.h>

#include <chrono>

#include <update_task_i.h>

#include "updater_world.hpp"

namespace updater_test {
namespace {

class BenchWorld : public UpdaterWorld {
public:
    BenchWorld() {
        SetUp();
        install(Package{{{kFlashBase + 16 * kPage, element_bytes(1024 * 1024, 7)}}});
    }
    ~BenchWorld() override { TearDown(); }
    void TestBody() override {}

    // Host and virtual seconds of one pass of the firmware stages.
    std::pair<double, double> firmware_stages() {
        double host = 0;
        double virtual_seconds = 0;
        in_app([&](Storage*) {
            UpdateTask* task = update_task_alloc();
            if(!update_task_parse_manifest(task)) std::abort();
            const uint64_t virtual_start = world.now_ns();
            const auto start = std::chrono::steady_clock::now();
            if(!update_task_write_dfu(task)) std::abort();
            host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            virtual_seconds = static_cast<double>(world.now_ns() - virtual_start) / 1e9;
            update_task_free(task);
        });
        return {host, virtual_seconds};
    }
};

void BM_FirmwareStages1MiB(benchmark::State& state) {
    BenchWorld bench;
    double virtual_seconds = 0;
    for(auto _ : state) {
        const auto [host, virtual_time] = bench.firmware_stages();
        state.SetIterationTime(host);
        virtual_seconds = virtual_time;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
    state.counters["virtual_s"] = virtual_seconds;
}
BENCHMARK(BM_FirmwareStages1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace updater_test

BENCHMARK_MAIN();
