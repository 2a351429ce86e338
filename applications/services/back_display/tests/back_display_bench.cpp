// Host cost of converting one of the GUI's grey frames into the panel controller's 4-bit
// format.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <back_display_i.h>

namespace {

void ConvertBackFrame(benchmark::State& state) {
    std::vector<uint8_t> frame(160 * 80);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> converted(frame.size() / 2);
    for(auto _ : state) {
        buffer_l8_to_l4(converted.data(), frame.data());
        benchmark::DoNotOptimize(converted.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ConvertBackFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
