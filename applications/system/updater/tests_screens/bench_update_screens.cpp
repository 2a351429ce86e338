// Host time of a whole update run (a 1 MiB firmware element and the resources) from the
// start of the updater to the device reset: without screens (the update task alone, as the
// updater was before it had screens) and with them (display services, GUI and the updater
// service drawing every report). The difference is what rendering costs the run. The
// simulated board runs on the benchmark's thread, so the time taken is that thread's CPU
// time; on a shared machine even that varies from run to run, so `min_ms`, the least
// disturbed run, is the figure to compare.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>

#include "updater_screens_world.hpp"

namespace updater_screens_test {
namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class RunBench : public UpdaterScreens {
public:
    explicit RunBench(bool with_screens) : with_screens_(with_screens) {
        SetUp();
        install(updater_test::Package{
            {{updater_test::kFlashBase + 16 * updater_test::kPage, updater_test::element_bytes(1024 * 1024, 7)}},
            "",
            false,
            false,
            true});
        if(with_screens_) start_gui();
    }
    ~RunBench() override { TearDown(); }
    void TestBody() override {}

    // Host CPU and virtual seconds from the start of the run to the reset that ends it.
    std::pair<double, double> run() {
        const uint64_t virtual_start = world.now_ns();
        const double start = thread_seconds();
        if(with_screens_) {
            start_updater_service();
        } else {
            start_task();
        }
        const VeskSimStop stop = world.run_for(600000);
        const double host = thread_seconds() - start;
        if(stop != VeskSimStopReset) {
            fprintf(stderr, "the run did not end in a reset (stop %d):\n%s\n", stop, world.log().c_str());
            std::abort();
        }
        return {host, static_cast<double>(world.now_ns() - virtual_start) / 1e9};
    }

    size_t front_frames() const { return frames.front.size(); }
    size_t back_frames() const { return frames.back.size(); }

private:
    bool with_screens_;
};

void run_benchmark(benchmark::State& state, bool with_screens) {
    double virtual_seconds = 0;
    double min_seconds = 1e9;
    size_t front = 0, back = 0;
    for(auto _ : state) {
        state.PauseTiming();
        RunBench bench(with_screens);
        state.ResumeTiming();
        const auto [host, virtual_time] = bench.run();
        state.SetIterationTime(host);
        min_seconds = std::min(min_seconds, host);
        virtual_seconds = virtual_time;
        front = bench.front_frames();
        back = bench.back_frames();
    }
    state.counters["min_ms"] = min_seconds * 1e3;
    state.counters["virtual_s"] = virtual_seconds;
    state.counters["front_frames"] = static_cast<double>(front);
    state.counters["back_frames"] = static_cast<double>(back);
}

void BM_UpdateRunWithoutScreens(benchmark::State& state) {
    run_benchmark(state, false);
}
BENCHMARK(BM_UpdateRunWithoutScreens)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_UpdateRunWithScreens(benchmark::State& state) {
    run_benchmark(state, true);
}
BENCHMARK(BM_UpdateRunWithScreens)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace
} // namespace updater_screens_test

BENCHMARK_MAIN();
