// A simulated board with the runtime up (port clocks and pin lines enabled, crash reports on
// the log port) whose pin lines reach the driver's line handler; test bodies run in a task.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime_boot.hpp"
#include "table_rows.hpp"
#include "vesk_core_regs.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_gpio_regs.h"
#include "vesk_hal_resources.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_harness.hpp"
#include "vesk_sim_rcc.h"

namespace vesk::test {

constexpr GpioPin make_pin(GpioPort port, uint32_t number) {
    return {port, static_cast<uint16_t>(1u << number)};
}

inline uint8_t port_of(const GpioPin& pin) {
    return static_cast<uint8_t>(pin.port);
}

inline uint8_t number_of(const GpioPin& pin) {
    return static_cast<uint8_t>(__builtin_ctz(pin.pin));
}

inline uint32_t exti_irqn(uint32_t line) {
    return static_cast<uint32_t>(VESK_EXTI0_IRQN) + line;
}

// The model's view of one register of the pin's port.
inline uint32_t port_register(const GpioPin& pin, uint32_t offset) {
    return vesk_sim_gpio_register(port_of(pin), offset);
}

inline void drive_from_outside(const GpioPin& pin, VeskSimGpioExternal external) {
    vesk_sim_gpio_set_external(port_of(pin), number_of(pin), external);
}

class GpioWorld {
public:
    GpioWorld() {
        for(uint32_t line = 0; line < VESK_GPIO_PINS_PER_PORT; line++) {
            vesk_sim_cpu_set_handler(VESK_EXCEPTION_FIRST_IRQ + exti_irqn(line), line_entry,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(line)));
        }
        handler_runs().fill(0);
        world.start([] { start_runtime(); });
    }

    // Runs `body` in a task; false if it did not return (a crash, or a reset).
    bool run(const std::function<void()>& body, uint32_t max_ms = 2000) { return world.run_in_task(10, body, max_ms); }

    // How often each line's interrupt entry ran.
    static std::array<uint32_t, VESK_GPIO_PINS_PER_PORT>& handler_runs() {
        static std::array<uint32_t, VESK_GPIO_PINS_PER_PORT> runs{};
        return runs;
    }

    // Whether the board halted with a crash report carrying this message.
    bool crashed_with(const std::string& message) const {
        const std::string log = world.log();
        const size_t head = log.find("[CRASH]");
        return world.halted() && head != std::string::npos && log.find(message, head) != std::string::npos;
    }

    vesk::sim::World world;

private:
    static void line_entry(void* context) {
        const auto line = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
        handler_runs()[line]++;
        vesk_hal_gpio_exti_irq_handler(line);
    }
};

} // namespace vesk::test
