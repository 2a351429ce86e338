// The system configuration controller as a register file with its reset values; it
// answers only while its bus clock runs and it is out of reset.

#include <array>
#include <cstdint>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/interrupt/vesk_hal_syscfg_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_rcc.h"
#include "../rcc/clock_gate.hpp"
#include "vesk_sim_syscfg.h"

namespace {

std::array<uint32_t, VESK_SYSCFG_SIZE / 4> regs{};
vesk::sim::ClockGate gate(VESK_RCC_APB3ENR, VESK_RCC_APB3RSTR, 1);

void reset(void*) {
    regs.fill(0);
    regs[VESK_SYSCFG_FPUIMR / 4] = VESK_SYSCFG_FPUIMR_RESET;
    gate.forget_resets();
}

bool running() {
    if(!gate.running()) return false;
    if(gate.reset_asserted()) reset(nullptr);
    return true;
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    return running() ? vesk::sim::lane_read(regs[offset / 4], offset, size) : 0;
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(running()) regs[offset / 4] = vesk::sim::lane_merge(regs[offset / 4], offset, value, size);
}

void attach() {
    reset(nullptr);
    vesk_sim_bus_map("SYSCFG", VESK_SYSCFG_BASE, VESK_SYSCFG_SIZE, read, write, nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

extern "C" uint32_t vesk_sim_syscfg_register(uint32_t offset) {
    return offset < VESK_SYSCFG_SIZE ? regs[offset / 4] : 0;
}

VESK_SIM_MODEL(syscfg, attach)
