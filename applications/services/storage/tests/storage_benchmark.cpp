// Throughput of a 16 MiB file written and read through the storage API (client thread,
// request queue, service, FAT, driver, card model) against the FAT library alone on the same
// card. Reported: host time per pass (the benchmark's time) and the virtual time the simulated
// device spends (counter "device_ms"), each with its MiB/s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ff.h>

#include "storage_world.hpp"

using namespace storage_test;

namespace {

constexpr size_t kFileSize = 16u << 20;
constexpr size_t kChunk = 32u << 10;

enum class Path { StorageApi, FatAlone };
enum class Direction { Write, Read };

// One pass over the file through the storage API.
bool storage_pass(Direction direction, std::vector<uint8_t>& buffer) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = direction == Direction::Write ? storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)
                                            : storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
    for(size_t done = 0; ok && done < kFileSize; done += kChunk) {
        ok = (direction == Direction::Write ? storage_file_write(file, buffer.data(), kChunk)
                                            : storage_file_read(file, buffer.data(), kChunk)) == kChunk;
    }
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

// The same pass with the FAT library called directly, on the volume the service mounted
// (the service sits idle on its queue meanwhile).
bool fat_pass(Direction direction, std::vector<uint8_t>& buffer) {
    static FIL file;
    bool ok = f_open(&file, "1:/bench.bin",
                     direction == Direction::Write ? FA_WRITE | FA_CREATE_ALWAYS : FA_READ | FA_OPEN_EXISTING) == FR_OK;
    for(size_t done = 0; ok && done < kFileSize; done += kChunk) {
        UINT moved = 0;
        ok = (direction == Direction::Write ? f_write(&file, buffer.data(), kChunk, &moved)
                                            : f_read(&file, buffer.data(), kChunk, &moved)) == FR_OK &&
             moved == kChunk;
    }
    return f_close(&file) == FR_OK && ok;
}

// One simulated board for the whole run (the image's state lives once per process), with
// the storage service started and the file in place.
struct Bench {
    std::string dir;
    vesk::sim::World* world = nullptr;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kChunk, 0x5A);
    bool ready = false;

    Bench() {
        char pattern[] = "/tmp/storage_bench_XXXXXX";
        dir = mkdtemp(pattern);
        const std::string card = dir + "/card.img";
        const CommandResult made = run_command(std::string(STORAGE_CARD_IMAGE_TOOL) + " " + card + " 321 524288");
        if(made.status != 0 || !vesk::sim::sdmmc::insert_card(vesk::sim::CardKind::Sdhc, card)) return;
        world = new vesk::sim::World();
        route_card_interrupt();
        world->start(start_system);
        world->run_in_task(VeskThreadPriorityNormal, [&] { ready = storage_pass(Direction::Write, buffer); });
    }

    ~Bench() {
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_File16MiB(benchmark::State& state, Path path, Direction direction) {
    Bench& b = bench();
    if(!b.ready) {
        state.SkipWithError("no card with the file");
        return;
    }
    double device_ns = 0;
    bool ok = true;
    for(auto _ : state) {
        const uint64_t start_ns = b.world->now_ns();
        const auto start = std::chrono::steady_clock::now();
        b.world->run_in_task(VeskThreadPriorityNormal, [&] {
            ok = path == Path::StorageApi ? storage_pass(direction, b.buffer) : fat_pass(direction, b.buffer);
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        device_ns += static_cast<double>(b.world->now_ns() - start_ns);
        if(!ok) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    const double device_ms = device_ns / 1e6 / static_cast<double>(state.iterations());
    state.counters["device_ms"] = device_ms;
    state.counters["device_MiBps"] = 16.0 / (device_ms / 1000.0);
}

} // namespace

BENCHMARK_CAPTURE(BM_File16MiB, write_storage_api, Path::StorageApi, Direction::Write)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_File16MiB, write_fat_alone, Path::FatAlone, Direction::Write)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_File16MiB, read_storage_api, Path::StorageApi, Direction::Read)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_File16MiB, read_fat_alone, Path::FatAlone, Direction::Read)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
