// GPDMA1 as far as its users set channels up today: every channel's registers, the reset
// that puts a channel back, suspension of a running channel (SUSPF), the event flags with
// their clear register and the channel interrupts as a level, the masked interrupt status.
// Transfers themselves are not moved yet: a model that needs them extends this one.

#include <array>
#include <cstdint>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/dma/vesk_hal_gpdma_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_rcc.h"
#include "../rcc/clock_gate.hpp"

namespace {

constexpr uint32_t kChannelWords = 0x80u / 4;
constexpr uint32_t kIrqn[VESK_GPDMA_CHANNELS] = {29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87};

struct Channel {
    std::array<uint32_t, kChannelWords> regs{};
    uint32_t resets = 0;
};

struct Model {
    std::array<uint32_t, 0x50u / 4> global{};
    std::array<Channel, VESK_GPDMA_CHANNELS> channels{};
};

Model model;
vesk::sim::ClockGate gate(VESK_RCC_AHB1ENR, VESK_RCC_AHB1RSTR, 0);

uint32_t& reg(uint32_t channel, uint32_t offset) {
    return model.channels[channel].regs[offset / 4];
}

void clear_channel(uint32_t channel) {
    const uint32_t resets = model.channels[channel].resets;
    model.channels[channel] = Channel{};
    model.channels[channel].resets = resets;
    reg(channel, VESK_GPDMA_CSR) = VESK_GPDMA_CSR_IDLEF;
}

void update_irq(uint32_t channel) {
    const bool raised = reg(channel, VESK_GPDMA_CSR) & reg(channel, VESK_GPDMA_CCR) & VESK_GPDMA_CCR_IE_ALL;
    raised ? vesk_sim_irq_raise(kIrqn[channel]) : vesk_sim_irq_clear(kIrqn[channel]);
}

void reset_all(void*) {
    model.global.fill(0);
    for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) {
        clear_channel(c);
        vesk_sim_irq_clear(kIrqn[c]);
    }
    gate.forget_resets();
}

bool running() {
    if(!gate.running()) return false;
    if(gate.reset_asserted()) reset_all(nullptr);
    return true;
}

void write_ccr(uint32_t channel, uint32_t value) {
    if(value & VESK_GPDMA_CCR_RESET) {
        model.channels[channel].resets++;
        clear_channel(channel);
        return;
    }
    const uint32_t old = reg(channel, VESK_GPDMA_CCR);
    reg(channel, VESK_GPDMA_CCR) = value;
    uint32_t& csr = reg(channel, VESK_GPDMA_CSR);
    if(value & VESK_GPDMA_CCR_EN) {
        csr &= ~VESK_GPDMA_CSR_IDLEF;
        // Nothing is moved, so a suspension takes effect at once.
        if((value & VESK_GPDMA_CCR_SUSP) && !(old & VESK_GPDMA_CCR_SUSP)) {
            csr |= VESK_GPDMA_CSR_SUSPF | VESK_GPDMA_CSR_IDLEF;
        }
    } else {
        csr |= VESK_GPDMA_CSR_IDLEF;
    }
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    if(!running()) return 0;
    uint32_t value = 0;
    if(offset < 0x50u) {
        if(offset / 4 == VESK_GPDMA_MISR / 4) {
            for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) {
                if(reg(c, VESK_GPDMA_CSR) & reg(c, VESK_GPDMA_CCR) & VESK_GPDMA_CCR_IE_ALL) value |= 1u << c;
            }
        } else {
            value = model.global[offset / 4];
        }
    } else {
        const uint32_t channel = (offset - 0x50u) / 0x80u;
        if(channel >= VESK_GPDMA_CHANNELS) return 0;
        value = reg(channel, (offset - vesk_gpdma_channel(channel)) & ~3u);
    }
    return vesk::sim::lane_read(value, offset, size);
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(!running()) return;
    if(offset < 0x50u) {
        model.global[offset / 4] = vesk::sim::lane_merge(model.global[offset / 4], offset, value, size);
        return;
    }
    const uint32_t channel = (offset - 0x50u) / 0x80u;
    if(channel >= VESK_GPDMA_CHANNELS) return;
    const uint32_t local = (offset - vesk_gpdma_channel(channel)) & ~3u;
    const uint32_t merged = vesk::sim::lane_merge(reg(channel, local), offset, value, size);
    switch(local) {
    case VESK_GPDMA_CCR:
        write_ccr(channel, merged);
        break;
    case VESK_GPDMA_CFCR:
        reg(channel, VESK_GPDMA_CSR) &= ~(merged & VESK_GPDMA_CSR_FLAGS);
        break;
    case VESK_GPDMA_CSR:
        break;
    case VESK_GPDMA_CTR3:
    case VESK_GPDMA_CBR2:
        if(channel >= VESK_GPDMA_FIRST_2D_CHANNEL) reg(channel, local) = merged;
        break;
    default:
        reg(channel, local) = merged;
        break;
    }
    update_irq(channel);
}

void attach() {
    model = Model{};
    reset_all(nullptr);
    vesk_sim_bus_map("GPDMA1", VESK_GPDMA1_BASE, VESK_GPDMA_SIZE, read, write, nullptr);
    vesk_sim_on_reset(reset_all, nullptr);
}

} // namespace

extern "C" {

uint32_t vesk_sim_gpdma_register(uint32_t channel, uint32_t offset) {
    return channel < VESK_GPDMA_CHANNELS && offset < 0x80u ? reg(channel, offset & ~3u) : 0;
}

uint32_t vesk_sim_gpdma_channel_resets(uint32_t channel) {
    return channel < VESK_GPDMA_CHANNELS ? model.channels[channel].resets : 0;
}

void vesk_sim_gpdma_raise(uint32_t channel, uint32_t flags) {
    if(channel >= VESK_GPDMA_CHANNELS) return;
    reg(channel, VESK_GPDMA_CSR) |= flags & VESK_GPDMA_CSR_FLAGS;
    update_irq(channel);
}

} // extern "C"

VESK_SIM_MODEL(gpdma, attach)
