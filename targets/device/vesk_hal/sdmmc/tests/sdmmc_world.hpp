// A simulated board running the SD/MMC driver: the core runtime with its log on the log
// port, and one test thread that runs a body; a card image file for the slot.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <vesk.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal.h>
#include <vesk_hal_serial.h>

#include "board_interrupts.hpp"
#include "vesk_hal_clock.h"
#include "vesk_hal_sdmmc.h"
#include "vesk_hal_sdmmc_platform.h"
#include "vesk_sim.h"
#include "vesk_sim_run.h"
#include "vesk_sim_sdmmc.hpp"

extern "C" {
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);
}

namespace sdmmc_test {

// A sparse card image in a temporary file, removed at the end of the test.
class CardImage {
public:
    explicit CardImage(uint64_t bytes) {
        char name[] = "/tmp/sdmmc_card_XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if(fd >= 0) {
            if(ftruncate(fd, static_cast<off_t>(bytes)) != 0) path_.clear();
            close(fd);
        }
    }
    ~CardImage() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

    std::vector<uint8_t> read(uint64_t block, uint32_t count) const {
        std::vector<uint8_t> data(size_t{count} * 512);
        const int fd = open(path_.c_str(), O_RDONLY);
        if(pread(fd, data.data(), data.size(), static_cast<off_t>(block * 512)) < 0) data.clear();
        close(fd);
        return data;
    }
    void write(uint64_t block, const std::vector<uint8_t>& data) const {
        const int fd = open(path_.c_str(), O_WRONLY);
        if(pwrite(fd, data.data(), data.size(), static_cast<off_t>(block * 512)) < 0) perror("pwrite");
        close(fd);
    }

private:
    std::string path_;
};

inline std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    for(size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + seed + i / 512);
    return data;
}

// Boots the board with the test body on a thread; run() drives virtual time until the body
// has returned.
class SdmmcWorld {
public:
    // have_rtos: completion through a kernel event flag instead of the polled word.
    explicit SdmmcWorld(std::function<void()> body, bool have_rtos = false)
        : body_(std::move(body)), have_rtos_(have_rtos) {
        vesk_sim_world_create();
        vesk_sim_cpu_set_handler(
            14, [](void*) { xPortPendSVHandler(); }, nullptr);
        vesk_sim_cpu_set_handler(
            15, [](void*) { xPortSysTickHandler(); }, nullptr);
        vesk::test::route_board_interrupts();
        vesk_sim_boot(&SdmmcWorld::entry, this);
    }

    // Runs until the body is done (or max_ms of virtual time); whether it finished.
    bool run(uint64_t max_ms = 60000) {
        const uint64_t cycles = max_ms * (vesk_sim_core_clock_hz() / 1000u);
        vesk_sim_run(
            vesk_sim_now_cycles() + cycles, false, [](void* self) { return static_cast<SdmmcWorld*>(self)->done_; },
            this);
        return done_;
    }
    void run_ms(uint64_t ms) {
        vesk_sim_run(vesk_sim_now_cycles() + ms * (vesk_sim_core_clock_hz() / 1000u), false, nullptr, nullptr);
    }

    static std::string log() {
        size_t length = 0;
        const char* text = vesk_sim_log_text(&length);
        return std::string(text, length);
    }

private:
    static int32_t thread_body(void* context) {
        auto* self = static_cast<SdmmcWorld*>(context);
        vesk_hal_clock_init();
        vesk_hal_sdmmc_init(self->have_rtos_);
        self->body_();
        self->done_ = true;
        return 0;
    }
    static int32_t scrubber(void*) { vesk_background(); }
    static void entry(void* context) {
        vesk_init();
        vesk_hal_init_early();
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
        VeskThread* init = vesk_thread_alloc_ex("Init", 4096, scrubber, nullptr);
        vesk_thread_set_priority(init, VeskThreadPriorityInit);
        vesk_thread_start(init);
        VeskThread* thread = vesk_thread_alloc_ex("StorageSrv", 8192, thread_body, context);
        vesk_thread_set_priority(thread, static_cast<VeskThreadPriority>(16));
        vesk_thread_start(thread);
        vesk_run();
    }

    std::function<void()> body_;
    bool have_rtos_;
    volatile bool done_ = false;
};

} // namespace sdmmc_test
