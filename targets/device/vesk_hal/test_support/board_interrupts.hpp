// Test support: images without the board's vector table (the test images) route the driver
// interrupts to the same entries the vector table uses, and the tick to the layer's tick
// entry (which leaves a kernel that is not running yet alone).
#pragma once

#include <cstdint>

#include "vesk_core_regs.h"
#include "vesk_hal_interrupt_vectors.h"
#include "vesk_sim.h"

extern "C" void VeskSysTick_Handler(void);

namespace vesk::test {

// After the world exists, before it runs.
inline void route_board_interrupts() {
    for(const VeskHalInterruptVector& vector : vesk_hal_interrupt_vectors) {
        if(vector.entry == nullptr) continue;
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_FIRST_IRQ + static_cast<uint32_t>(vector.irqn),
            [](void* entry) { reinterpret_cast<void (*)(void)>(entry)(); }, reinterpret_cast<void*>(vector.entry));
    }
    vesk_sim_cpu_set_handler(
        VESK_EXCEPTION_SYSTICK, [](void*) { VeskSysTick_Handler(); }, nullptr);
}

} // namespace vesk::test
