// A simulated board with the runtime up (crash reports on the log port) on which the
// flash driver's tests run their calls in a task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime_boot.hpp"
#include "vesk_hal_flash.h"
#include "vesk_hal_flash_regs.h"
#include "vesk_sim_flash.h"
#include "vesk_sim_harness.hpp"

namespace vesk::test {

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashPage = 8192;

class FlashWorld {
public:
    // `configure` runs on the fresh board before anything of the image does.
    explicit FlashWorld(const std::function<void()>& configure = {}) {
        if(configure) configure();
        world.start([] { start_runtime(); });
    }

    // Runs `body` in a task; false if it did not return (a crash, or a reset).
    bool run(const std::function<void()>& body, uint32_t max_ms = 20000) { return world.run_in_task(10, body, max_ms); }

    static uint8_t* page(uint32_t number) { return vesk_sim_flash_contents(nullptr) + number * kFlashPage; }

    static VeskSimFlashStats stats() {
        VeskSimFlashStats s{};
        vesk_sim_flash_get_stats(&s);
        return s;
    }

    static uint32_t control() { return vesk_sim_flash_register(VESK_FLASH_NSCR); }

    // Whether the log holds a crash report with this message.
    bool crashed_with(const std::string& message) const {
        const std::string log = world.log();
        const size_t head = log.find("[CRASH]");
        return world.halted() && head != std::string::npos &&
               log.find(message + "\r\n\tr0 : ", head) != std::string::npos;
    }

    vesk::sim::World world;
};

inline std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> data(length);
    for(size_t i = 0; i < length; i++) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return data;
}

} // namespace vesk::test
