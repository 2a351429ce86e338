// Allocation state lives in RAM and is changed only inside critical sections, so drivers on
// different threads may allocate and free at the same time.

#include "vesk_hal_dma.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>

#include "clock/vesk_hal_bus.h"
#include "vesk_hal_gpdma_regs.h"
#include "vesk_hal_interrupt.h"

namespace {

// The channels handed out, from the highest down.
constexpr uint32_t kAllocatable = VESK_GPDMA_FIRST_2D_CHANNEL;

// Holds allocation state for all 16 channels, though only 0 to 11 are handed out. Entries 12 to 15
// stay unallocated, so the checks crash on them as not allocated.
VeskHalGpdmaChannel vesk_hal_gpdma_channel[VESK_GPDMA_CHANNELS];

uint32_t channel_reg(uint32_t channel, uint32_t offset) {
    return VESK_GPDMA1_BASE + vesk_gpdma_channel(channel) + offset;
}

// Relies on the channel interrupt ids being consecutive from channel 0.
VeskHalInterruptId interrupt_of(uint32_t channel) {
    return static_cast<VeskHalInterruptId>(VeskHalInterruptIdGPDMA1Channel0 + channel);
}

// The channel back to its reset state: stopped (suspended first when it runs), reset, its
// registers cleared and its flags cleared.
void reset_channel(uint32_t channel) {
    // An enabled channel is suspended first, and the loop spins until SUSPF shows, before the
    // reset bit is set.
    if(vesk_mmio_read32(channel_reg(channel, VESK_GPDMA_CCR)) & VESK_GPDMA_CCR_EN) {
        vesk_mmio_modify32(channel_reg(channel, VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_SUSP);
        while(!(vesk_mmio_read32(channel_reg(channel, VESK_GPDMA_CSR)) & VESK_GPDMA_CSR_SUSPF)) {}
    }
    vesk_mmio_modify32(channel_reg(channel, VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_RESET);
    // Clearing CCR after the reset also drops every interrupt enable the former user set.
    constexpr uint32_t kCleared[] = {VESK_GPDMA_CLBAR, VESK_GPDMA_CCR,  VESK_GPDMA_CTR1, VESK_GPDMA_CTR2,
                                     VESK_GPDMA_CBR1,  VESK_GPDMA_CSAR, VESK_GPDMA_CDAR, VESK_GPDMA_CLLR};
    for(uint32_t offset : kCleared) vesk_mmio_write32(channel_reg(channel, offset), 0);
    if(channel >= VESK_GPDMA_FIRST_2D_CHANNEL) {
        vesk_mmio_write32(channel_reg(channel, VESK_GPDMA_CTR3), 0);
        vesk_mmio_write32(channel_reg(channel, VESK_GPDMA_CBR2), 0);
    }
    // Writing all seven flag bits to CFCR clears any event left pending.
    vesk_mmio_write32(channel_reg(channel, VESK_GPDMA_CFCR), VESK_GPDMA_CSR_FLAGS);
}

// The range check comes first so the array is never indexed past its 16 entries.
void check_allocated(uint32_t channel) {
    if(channel >= VESK_GPDMA_CHANNELS) vesk_crash("Invalid GPDMA channel");
    if(!vesk_hal_gpdma_channel[channel].allocated) vesk_crash("GPDMA channel is not allocated");
}

} // namespace

extern "C" {

void vesk_hal_dma_init_early(void) {
    vesk_hal_bus_enable(VeskHalBusGPDMA1);
    vesk_hal_bus_enable(VeskHalBusLPDMA1);
}

void vesk_hal_dma_deinit_early(void) {
    vesk_hal_bus_disable(VeskHalBusGPDMA1);
    vesk_hal_bus_disable(VeskHalBusLPDMA1);
}

bool vesk_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    vesk_check(gpdma_channel != nullptr);
    vesk::CriticalSection critical;
    // Counts down from 11: the decrement in the condition runs before each body, so the loop also
    // visits 0 and stops after it.
    for(uint32_t channel = kAllocatable; channel-- > 0;) {
        VeskHalGpdmaChannel& entry = vesk_hal_gpdma_channel[channel];
        if(entry.allocated) continue;
        entry.allocated = true;
        entry.interrupt_id = interrupt_of(channel);
        // The old handler is removed before the reset, so nothing a previous user installed runs
        // for this channel again.
        vesk_hal_interrupt_set_isr(interrupt_of(channel), nullptr, nullptr);
        reset_channel(channel);
        *gpdma_channel = channel;
        return true;
    }
    return false;
}

void vesk_hal_dma_free_gpdma_channel(uint32_t gpdma_channel) {
    vesk::CriticalSection critical;
    check_allocated(gpdma_channel);
    vesk_hal_gpdma_channel[gpdma_channel].allocated = false;
    reset_channel(gpdma_channel);
    vesk_hal_interrupt_set_isr(interrupt_of(gpdma_channel), nullptr, nullptr);
}

// No critical section here; the shared checks crash on a free or out-of-range channel.
uint32_t vesk_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel) {
    check_allocated(gpdma_channel);
    return vesk_hal_gpdma_channel[gpdma_channel].interrupt_id;
}

} // extern "C"
