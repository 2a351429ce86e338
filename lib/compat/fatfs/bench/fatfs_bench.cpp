// Throughput of the FAT library on an image in memory: 64 MiB written and read
// sequentially, and 2,000 small files created in one folder, on FAT32 and exFAT.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ff.h"
#include "host_disk.h"

namespace {

// The image is 128 MiB, twice the big file, so the 64 MiB file fits alongside the file system's
// own structures.
constexpr size_t kImageBytes = 128u << 20;
constexpr size_t kBigFile = 64u << 20;
// The big file is written and read in 32 KiB calls, 2048 per pass.
constexpr UINT kChunk = 32 * 1024;

// Allocated once on first use and shared by every benchmark, so the 128 MiB buffer is not rebuilt
// for each run.
std::vector<uint8_t>& image() {
    static std::vector<uint8_t> img(kImageBytes);
    return img;
}

FATFS g_fs;

// Zeroes the whole image, attaches it as the disk, formats it in the given format as a single
// volume without a partition table (FM_SFD), and mounts it at once; returns true only when both
// format and mount succeed.
bool fresh_volume(BYTE fmt) {
    auto& img = image();
    std::fill(img.begin(), img.end(), 0);
    fat_host::attach_memory(img.data(), img.size());
    VolToPart[0] = {0, 0};
    MKFS_PARM opt = {static_cast<BYTE>(fmt | FM_SFD), 0, 0, 0, 0};
    // Work area for f_mkfs, sized to the largest sector size the library is built for.
    BYTE work[FF_MAX_SS];
    return f_mkfs("0:", &opt, work, sizeof work) == FR_OK && f_mount(&g_fs, "0:", 1) == FR_OK;
}

bool write_big(const std::vector<uint8_t>& chunk) {
    FIL f;
    if(f_open(&f, "0:/big.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    UINT bw;
    for(size_t done = 0; done < kBigFile; done += kChunk) {
        // A short write, where bw is below 32768 (for example on a full volume), also counts as
        // failure.
        if(f_write(&f, chunk.data(), kChunk, &bw) != FR_OK || bw != kChunk) return false;
    }
    return f_close(&f) == FR_OK;
}

void BM_SequentialWrite64MiB(benchmark::State& state) {
    const BYTE fmt = static_cast<BYTE>(state.range(0));
    std::vector<uint8_t> chunk(kChunk, 0xA5);
    for(auto _ : state) {
        // Formatting is kept out of the timed region, so only the 2048 writes and the close are
        // measured.
        state.PauseTiming();
        if(!fresh_volume(fmt)) state.SkipWithError("format");
        state.ResumeTiming();
        if(!write_big(chunk)) state.SkipWithError("write");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFile));
}

void BM_SequentialRead64MiB(benchmark::State& state) {
    const BYTE fmt = static_cast<BYTE>(state.range(0));
    std::vector<uint8_t> chunk(kChunk, 0x5A);
    // The file is written once, before the loop, and each iteration reads all of it again.
    if(!fresh_volume(fmt) || !write_big(chunk)) state.SkipWithError("setup");
    for(auto _ : state) {
        FIL f;
        UINT br;
        if(f_open(&f, "0:/big.bin", FA_READ) != FR_OK) state.SkipWithError("open");
        for(size_t done = 0; done < kBigFile; done += kChunk) {
            if(f_read(&f, chunk.data(), kChunk, &br) != FR_OK || br != kChunk) state.SkipWithError("read");
        }
        f_close(&f);
        // Keeps the compiler from dropping reads whose data is never used.
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFile));
}

void BM_Create2000SmallFiles(benchmark::State& state) {
    const BYTE fmt = static_cast<BYTE>(state.range(0));
    std::vector<uint8_t> data(1024, 0x3C);
    for(auto _ : state) {
        state.PauseTiming();
        if(!fresh_volume(fmt) || f_mkdir("0:/small") != FR_OK) state.SkipWithError("format");
        state.ResumeTiming();
        // Names are padded to four digits, for example "small file number 0042.dat"; such long
        // names need long-name directory entries.
        for(int i = 0; i < 2000; i++) {
            char name[64];
            snprintf(name, sizeof name, "0:/small/small file number %04d.dat", i);
            FIL f;
            UINT bw;
            // FA_CREATE_NEW fails when the name already exists, so a volume that was not fresh
            // would stop the loop early.
            if(f_open(&f, name, FA_WRITE | FA_CREATE_NEW) != FR_OK || f_write(&f, data.data(), 1024, &bw) != FR_OK ||
               f_close(&f) != FR_OK) {
                state.SkipWithError("create");
                break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2000));
}

} // namespace

// Each Arg passes a format code that the benchmark reads back with state.range(0); the 64 MiB runs
// use 3 fixed iterations, and the file creation uses 1.
BENCHMARK(BM_SequentialWrite64MiB)->Arg(FM_FAT32)->Arg(FM_EXFAT)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SequentialRead64MiB)->Arg(FM_FAT32)->Arg(FM_EXFAT)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Create2000SmallFiles)->Arg(FM_FAT32)->Arg(FM_EXFAT)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
