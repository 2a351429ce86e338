// A simulated board with a card image in its slot and the storage service running, the way
// the image starts it; test bodies run as application threads that use the storage API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <storage.h>
#include <tambrel.h>
#include <vesk.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal.h>
#include <vesk_hal_sdmmc.h>
#include <vesk_hal_serial.h>

#include "board_interrupts.hpp"
#include "host_run.hpp"
#include "storage_boot.hpp"
#include "vesk_sim.h"
#include "vesk_sim_harness.hpp"
#include "vesk_sim_sdmmc.hpp"

namespace storage_test {

// Runs a shell command; its exit status and everything it printed.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult run_command(const std::string& command) {
    const host_run::Result result = host_run::run_shell(command);
    return {result.status, result.output};
}

// Up to `size` bytes of a host file from its start. Also called on a simulated task, whose
// host stack is only a few times its declared one: the buffer is not on the stack.
inline std::string read_host_file(const std::string& path, size_t size = SIZE_MAX) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if(!file) return bytes;
    std::vector<char> buffer(1 << 16);
    size_t count;
    while(bytes.size() < size &&
          (count = fread(buffer.data(), 1, std::min(buffer.size(), size - bytes.size()), file)) > 0) {
        bytes.append(buffer.data(), count);
    }
    fclose(file);
    return bytes;
}

// The card's interrupt, as the image's vector table routes it (these images carry no table).
inline void route_card_interrupt() {
    vesk::test::route_board_interrupts();
}

using AppBody = std::function<void(Storage*)>;

inline int32_t app_thread(void* context) {
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    (*static_cast<AppBody*>(context))(storage);
    vesk_record_close(RECORD_STORAGE);
    return 0;
}

class StorageWorld : public ::testing::Test {
protected:
    static constexpr uint32_t kCardMiB = 321; // partition 1 of 256 MiB, partition 2 of about 64 MiB
    static constexpr uint32_t kBackupSectors = 0x80000;
    // The partition table and the start of the backup partition, where its file system keeps
    // its tables, directories and first clusters.
    static constexpr size_t kBackupRegionBytes = (2048 + 16384) * 512ull;

    void SetUp() override {
        char pattern[] = "/tmp/storage_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        card_ = dir_ + "/card.img";
    }

    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // A card laid out like the device's, with /bkp/backup.txt and /ext/hello.txt on it.
    void make_card(uint32_t total_mib = kCardMiB, uint32_t backup_sectors = kBackupSectors) {
        const CommandResult made = run_command(std::string(STORAGE_CARD_IMAGE_TOOL) + " " + card_ + " " +
                                               std::to_string(total_mib) + " " + std::to_string(backup_sectors));
        ASSERT_EQ(made.status, 0) << made.output;
    }

    // A card that was never partitioned: all zeros.
    void make_blank_card(uint64_t bytes) { std::filesystem::resize_file(make_empty_file(card_), bytes); }

    // `faults` (optional) sets the inserted card's faults before the board starts.
    void boot(vesk::sim::CardKind kind = vesk::sim::CardKind::Sdhc,
              const std::function<void(vesk::sim::CardFaults&)>& faults = {}) {
        ASSERT_TRUE(vesk::sim::sdmmc::insert_card(kind, card_));
        if(faults) faults(vesk::sim::sdmmc::faults());
        route_card_interrupt();
        world.start(start_system);
    }

    // Runs `body` in an application thread with the given appid and waits for it to end.
    void in_app(AppBody body, const char* appid = "tests", uint32_t max_ms = 600000) {
        bool done = false;
        AppBody wrapped = [&](Storage* storage) {
            body(storage);
            done = true;
        };
        ASSERT_TRUE(world.run_in_task(
            VeskThreadPriorityNormal,
            [&] {
                // Test bodies are host code with gtest's assertions and big buffers: a roomy stack
                // (the simulator holds every task to its declared size times a factor).
                VeskThread* thread = vesk_thread_alloc_ex("test_app", 32768, app_thread, &wrapped);
                vesk_thread_set_appid(thread, appid);
                vesk_thread_start(thread);
                vesk_thread_join(thread);
                vesk_thread_free(thread);
            },
            max_ms))
            << "stop " << world.last_stop() << "\n"
            << world.log();
        ASSERT_TRUE(done) << world.log();
        ASSERT_FALSE(world.halted()) << world.log();
    }

    vesk::sim::World world;
    std::string dir_;
    std::string card_;

private:
    static std::string make_empty_file(const std::string& name) {
        std::ofstream(name, std::ios::binary | std::ios::trunc);
        return name;
    }
};

} // namespace storage_test
