// Whole update runs in-process, as fast as they go without the live view: the sample package
// with every stage (as scripts/run.sh makes it) and one with many resource files. Reports the
// virtual time per host CPU second (the target is at least 200) and the image heap's peak use
// (at most 15 % of the heap). The card is made once; each run starts on a fresh copy of it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host_run.hpp"
#include "volume.hpp"
#include "simulator.hpp"
#include "vesk_sim_sdmmc.hpp"

namespace {

namespace fs = std::filesystem;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<uint8_t> pattern(size_t size, unsigned step) {
    std::vector<uint8_t> out(size);
    for(size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * step + 3);
    return out;
}

// A card image's pages reach the disk before a clock starts: hundreds of megabytes written back
// while a run is measured slow it down, and that is not the run's cost.
void reach_disk(const fs::path& file) {
    if(const int fd = open(file.c_str(), O_RDONLY); fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The package folder for `files` resource files spread over folders, on a fresh card made by
// one run of the simulator; returns the card (empty on failure).
fs::path make_card(const std::string& name, size_t files) {
    const fs::path dir = fs::temp_directory_path() / ("tambrel_bench_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    package_builder::write_file(dir / "in/firmware.bin", pattern(48 * 1024, 7));
    package_builder::write_file(dir / "in/updater.bin", pattern(16 * 1024, 13));
    package_builder::write_file(dir / "in/radio.bin", pattern(24 * 1024, 5));
    package_builder::write_file(dir / "in/app.bin", pattern(32 * 1024, 11));
    for(size_t i = 0; i < files; ++i) {
        const fs::path file = dir / "res" / ("folder" + std::to_string(i % 8)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        package_builder::write_file(file, pattern(files > 10 ? 700 : 2000 + 1500 * i, 3 + static_cast<unsigned>(i)));
    }
    const std::string in = (dir / "in").string();
    const host_run::Result built =
        host_run::run({PACKAGE_BUILDER_EXE, "--out", (dir / "package").string(), "--name", "Sample update", "--stage",
                       in + "/updater.bin", "--element", "0x08000000:" + in + "/firmware.bin", "--sil-radio-fw",
                       in + "/radio.bin", "--sil-fw", in + "/app.bin", "--resources", (dir / "res").string()},
                      "");
    if(built.status != 0) return {};
    std::error_code ignored;
    fs::remove(dir / "pristine.img", ignored);
    package_builder::make_card_with_folder((dir / "pristine.img").string(), dir / "package");
    reach_disk(dir / "pristine.img");
    return dir / "pristine.img";
}

// `max_seconds` short of the whole run measures what a boot costs before the run (a world, the
// image's fresh copy, the card's mount): the run ends at the time limit then.
void whole_run(benchmark::State& state, const std::string& name, size_t files, double max_seconds = 120) {
    const fs::path pristine = make_card(name, files);
    if(pristine.empty()) {
        state.SkipWithError("the package builder failed");
        return;
    }
    const fs::path card = pristine.parent_path() / "card.img";
    tambrel_sim::Options options;
    options.card = card.string();
    options.no_view = true;
    options.max_seconds = max_seconds;
    const int expected = max_seconds < 120 ? tambrel_sim::kExitTimeLimit : tambrel_sim::kExitSuccess;
    double virtual_seconds = 0, spent = 0;
    tambrel_sim::RunResult result;
    for(auto _ : state) {
        fs::copy_file(pristine, card, fs::copy_options::overwrite_existing);
        reach_disk(card);
        // The log port's lines go nowhere; the summary line stays on stderr.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const double start = cpu_seconds();
        result = tambrel_sim::run_simulation(options);
        const double cpu = cpu_seconds() - start;
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(null);
        if(result.status != expected) {
            state.SkipWithError("the run did not succeed");
            return;
        }
        state.SetIterationTime(cpu);
        spent += cpu;
        virtual_seconds += result.virtual_seconds;
    }
    // The card file is closed here rather than by the next benchmark's first run: freeing the
    // blocks of a card image its next card making deleted is the kernel's work, not a run's.
    vesk::sim::sdmmc::eject_card();
    state.counters["virtual_s"] = virtual_seconds / static_cast<double>(state.iterations());
    state.counters["virtual_per_cpu_s"] = spent > 0 ? virtual_seconds / spent : 0;
    state.counters["heap_peak_bytes"] = static_cast<double>(result.heap_peak);
    state.counters["heap_peak_pct"] =
        result.heap_total ? 100.0 * static_cast<double>(result.heap_peak) / static_cast<double>(result.heap_total) : 0;
}

void BM_SampleRun(benchmark::State& state) {
    whole_run(state, "sample", 6);
}
void BM_ManyResourceFiles(benchmark::State& state) {
    whole_run(state, "many_files", 200);
}
void BM_FirstMillisecondOfTheSampleRun(benchmark::State& state) {
    whole_run(state, "sample", 6, 0.001);
}

} // namespace

BENCHMARK(BM_SampleRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ManyResourceFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstMillisecondOfTheSampleRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
