// Handler slots are written in thread context and read by the interrupt entries: the pair is
// stored before the interrupt is enabled (with a barrier between), and an interrupt is
// disabled before its slot is emptied, so an entry never sees half a slot.

#include "vesk_hal_interrupt.h"

#include <vesk_core_regs.h>
#include <vesk_cpu.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>

#include "vesk_hal_interrupt_vectors.h"
#include "vesk_hal_syscfg_regs.h"

#define TAG "VeskHalInterrupt"

namespace {

struct Slot {
    VeskHalInterruptISR isr;
    void* context;
};

Slot slots[VeskHalInterruptIdMax];

constexpr int32_t kTampIrqn = 4;
constexpr int32_t kFpuIrqn = 95;
constexpr uint32_t kLowestPriority = 15;
constexpr uint32_t kShcsrFaultsEnabled = (1u << 16) | (1u << 17) | (1u << 18); // memory, bus, usage

bool is_priority(VeskHalInterruptPriority priority) {
    return (priority >= VeskHalInterruptPriorityLowest && priority <= VeskHalInterruptPriorityHighest) ||
           priority == VeskHalInterruptPriorityKamiSama;
}

uint32_t hardware_priority(VeskHalInterruptPriority priority) {
    return static_cast<uint32_t>(10 - static_cast<int32_t>(priority));
}

} // namespace

extern "C" {

void vesk_hal_interrupt_init(void) {
    NVIC_SetPriority(kTampIrqn, 0);
    NVIC_EnableIRQ(kTampIrqn);
    NVIC_SetPriority(VESK_EXCEPTION_PENDSV - VESK_EXCEPTION_FIRST_IRQ, kLowestPriority);
    // Floating-point exceptions are reported in the status register, not by interrupt.
    vesk_mmio_modify32(VESK_SYSCFG_BASE + VESK_SYSCFG_FPUIMR, VESK_SYSCFG_FPUIMR_ALL, 0);
    NVIC_SetPriority(kFpuIrqn, kLowestPriority);
    NVIC_EnableIRQ(kFpuIrqn);
    vesk_mmio_modify32(VESK_SCB_SHCSR, 0, kShcsrFaultsEnabled);
    VESK_LOG_I(TAG, "Init OK");
}

void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId id, VeskHalInterruptPriority priority, VeskHalInterruptISR isr,
                                   void* context) {
    vesk_check(id < VeskHalInterruptIdMax);
    vesk_check(is_priority(priority));
    const int32_t irqn = vesk_hal_interrupt_irqn[id];
    if(isr != nullptr) {
        vesk_check(slots[id].isr == nullptr);
    } else {
        NVIC_DisableIRQ(irqn);
        NVIC_ClearPendingIRQ(irqn);
    }
    slots[id].isr = isr;
    slots[id].context = context;
    __DMB();
    if(isr != nullptr) {
        NVIC_ClearPendingIRQ(irqn);
        NVIC_SetPriority(irqn, hardware_priority(priority));
        NVIC_EnableIRQ(irqn);
    }
}

void vesk_hal_interrupt_set_isr(VeskHalInterruptId id, VeskHalInterruptISR isr, void* context) {
    const VeskHalInterruptPriority priority =
        vesk_kernel_is_running() ? VeskHalInterruptPriorityNormal : VeskHalInterruptPriorityKamiSama;
    vesk_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

void vesk_hal_interrupt_dispatch(VeskHalInterruptId id) {
    const Slot& slot = slots[id];
    vesk_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

} // extern "C"
