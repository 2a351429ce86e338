// Programming throughput of the flash driver on the controller model, in virtual time,
// beside the rate the model's timings allow (one page erase and 64 burst windows per page).
#include <benchmark/benchmark.h>

#include "flash_world.hpp"

using namespace vesk::test;

static void BM_FlashProgramPages(benchmark::State& state) {
    FlashWorld board;
    const std::vector<uint8_t> data = pattern(kFlashPage, 1);
    uint64_t virtual_ns = 0;
    uint64_t bytes = 0;
    uint8_t page = 0;
    for(auto _ : state) {
        const uint64_t start = vesk_sim_now_ns();
        board.run([&] { vesk_hal_flash_program_page(page, data.data(), kFlashPage); });
        virtual_ns += vesk_sim_now_ns() - start;
        bytes += kFlashPage;
        page++;
    }
    VeskSimFlashTimings timings{};
    vesk_sim_flash_get_timings(&timings);
    const double modelled_ns_per_page = static_cast<double>(timings.erase_ns + 64 * timings.burst_ns);
    state.counters["virtual_bytes_per_s"] = static_cast<double>(bytes) * 1e9 / static_cast<double>(virtual_ns);
    state.counters["modelled_bytes_per_s"] = kFlashPage * 1e9 / modelled_ns_per_page;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FlashProgramPages)->Iterations(64);

BENCHMARK_MAIN();
