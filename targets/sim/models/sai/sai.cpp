// SAI1 as a register file behind its bus clock: block A's enable bit reads back as written
// (or stays set when the test makes the block refuse to stop), nothing is clocked out. A
// reset of the peripheral, or of the board, clears it.

#include <array>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/sai/vesk_hal_sai_regs.h"
#include "../gpio/register_lanes.hpp"
#include "../rcc/clock_gate.hpp"
#include "vesk_sim.h"
#include "vesk_sim_sai.h"

namespace {

struct Model {
    std::array<uint32_t, VESK_SAI_SIZE / 4> regs{};
    bool stuck = false;
};

Model model;
vesk::sim::ClockGate gate(VESK_RCC_APB2ENR, VESK_RCC_APB2RSTR, 21);

bool running() {
    return gate.running();
}

// A reset of the peripheral since the last access puts the registers back.
void follow_resets() {
    if(gate.reset_asserted()) model.regs.fill(0);
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    follow_resets();
    if(!running()) return 0;
    return vesk::sim::lane_read(model.regs[offset / 4], offset, size);
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    follow_resets();
    if(!running()) return;
    uint32_t& reg = model.regs[offset / 4];
    reg = vesk::sim::lane_merge(reg, offset, value, size);
    if((offset & ~3u) == VESK_SAI_ACR1 && model.stuck) reg |= VESK_SAI_ACR1_SAIEN;
}

void attach() {
    model = Model{};
    gate.forget_resets();
    vesk_sim_bus_map("SAI1", VESK_SAI1_BASE, VESK_SAI_SIZE, read, write, nullptr);
    vesk_sim_on_reset([](void*) { model.regs.fill(0); }, nullptr);
}

} // namespace

extern "C" {

uint32_t vesk_sim_sai_register(uint32_t offset) {
    follow_resets();
    return offset < VESK_SAI_SIZE ? model.regs[offset / 4] : 0;
}

void vesk_sim_sai_set_stuck(bool stuck) {
    model.stuck = stuck;
    if(stuck) model.regs[VESK_SAI_ACR1 / 4] |= VESK_SAI_ACR1_SAIEN;
}

} // extern "C"

VESK_SIM_MODEL(sai, attach)
