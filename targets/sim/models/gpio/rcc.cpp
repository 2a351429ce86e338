// The clock controller as a plain register file with its reset values: enough for the
// port clocks the pin model checks and for drivers that switch their clocks on. Nothing
// here runs oscillators or derives frequencies.

#include <array>

#include "../../../device/vesk_hal/gpio/vesk_hal_gpio_regs.h"
#include "register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpio.h"

namespace {

struct ResetValue {
    uint32_t offset;
    uint32_t value;
};

// MSIS and MSIK on and ready; the memories' and the flash interface's clocks on.
constexpr ResetValue kResetValues[] = {
    {0x000u, 0x00000035u}, // CR
    {0x088u, 0xD0000100u}, // AHB1ENR
    {VESK_RCC_AHB2ENR1, 0xC0000000u},
    {0x094u, 0x80000000u}, // AHB3ENR
};

std::array<uint32_t, VESK_RCC_SIZE / 4> regs{};

void reset(void*) {
    regs.fill(0);
    for(const ResetValue& r : kResetValues) regs[r.offset / 4] = r.value;
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    return vesk::sim::lane_read(regs[offset / 4], offset, size);
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    regs[offset / 4] = vesk::sim::lane_merge(regs[offset / 4], offset, value, size);
}

void attach() {
    reset(nullptr);
    vesk_sim_bus_map("RCC", VESK_RCC_BASE, VESK_RCC_SIZE, read, write, nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

extern "C" uint32_t vesk_sim_rcc_register(uint32_t offset) {
    return offset < VESK_RCC_SIZE ? regs[offset / 4] : 0;
}

VESK_SIM_MODEL(rcc, attach)
