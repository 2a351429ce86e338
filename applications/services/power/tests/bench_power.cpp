// Host time the power service costs per virtual minute of a device that does nothing else:
// a charger reading every second, the CC poll twice a second, with a fixed 9 V contract and
// then with a PPS contract and its keep-alive every 10 s. The same board idle before the
// service starts is the baseline. One board for all three (one simulated world per process).

#include <benchmark/benchmark.h>

#include <chrono>

#include "power_world.hpp"

namespace {

constexpr uint32_t kMinuteMs = 60000;

// Host milliseconds of one virtual minute.
double minute(vesk::test::PowerWorld& board) {
    const auto start = std::chrono::steady_clock::now();
    board.run_ms(kMinuteMs);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_PowerServicePerVirtualMinute(benchmark::State& state) {
    vesk::test::PowerWorld board;
    board.start_board();
    board.run_ms(1000);
    double idle = 0, fixed = 0, pps = 0;
    for(int i = 0; i < 3; i++) idle += minute(board) / 3;

    board.start_service();
    board.run_ms(5000);
    for(int i = 0; i < 3; i++) fixed += minute(board) / 3;

    // The source now offers 9 V only as a PPS range and starts over.
    const uint32_t objects[] = {0x0A01912C, 0xC0DC213C};
    vesk_sim_usb_pd_source_set_capabilities(objects, 2);
    vesk_sim_usb_pd_source_hard_reset();
    board.run_ms(5000);
    VeskSimUsbPdContract contract{};
    vesk_sim_usb_pd_source_contract(&contract);
    if(!contract.pps) state.SkipWithError("no PPS contract");

    for(auto _ : state) {
        const double ms = minute(board);
        pps += ms;
        state.SetIterationTime(ms / 1000);
    }
    state.counters["idle_ms_per_min"] = idle;
    state.counters["fixed_ms_per_min"] = fixed;
    state.counters["pps_ms_per_min"] = pps / static_cast<double>(state.iterations());
}

BENCHMARK(BM_PowerServicePerVirtualMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
