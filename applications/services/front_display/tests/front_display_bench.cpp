// Host cost of the front display: a virtual second of a lit matrix with the scan running and
// no new frames (the models must not pay per scan line), and encoding one frame into the
// LED drivers' stream.
#include <benchmark/benchmark.h>

#include <time.h>

#include <front_display_driver_i.h>

#include "front_world.hpp"

namespace {

// CPU seconds of this thread: the machine is shared, wall time says little.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The tests' board outside a test: storage, the power stand-in and the front display, lit
// with one frame.
class LitBoard : public front_test::FrontWorld {
public:
    LitBoard() {
        SetUp();
        start();
        draw(front_test::test_frame(1));
        run_to_frames(12);
        world.run_for(1);
    }
    ~LitBoard() override { TearDown(); }
    void TestBody() override {}
    vesk::sim::World& board() { return world; }
};

void IdleLitFrontDisplaySecond(benchmark::State& state) {
    LitBoard lit;
    const uint64_t changes = vesk_sim_led_chain_changes();
    const uint64_t started_ns = lit.board().now_ns();
    for(auto _ : state) {
        const double start = cpu_seconds();
        lit.board().run_for(1000);
        state.SetIterationTime(cpu_seconds() - start);
    }
    state.counters["virtual_s"] = static_cast<double>(lit.board().now_ns() - started_ns) * 1e-9;
    if(lit.board().halted()) state.SkipWithError(lit.board().log().c_str());
    if(vesk_sim_led_chain_changes() != changes || !front_test::matrix_lit()) state.SkipWithError("the picture changed");
}
BENCHMARK(IdleLitFrontDisplaySecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void EncodeFrontFrame(benchmark::State& state) {
    LitBoard lit;
    const std::vector<uint8_t> frame = front_test::test_frame(2);
    for(auto _ : state) {
        front_display_driver_encode_frame(frame.data());
        benchmark::DoNotOptimize(front_display_driver_get()->spi_buf);
    }
}
BENCHMARK(EncodeFrontFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
