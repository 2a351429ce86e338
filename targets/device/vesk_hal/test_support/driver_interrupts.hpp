// Test support: images without the board's vector table (the test images) route the driver
// interrupts to the same entries the vector table uses.
#pragma once

#include <cstdint>

#include "vesk_core_regs.h"
#include "vesk_hal_interrupt_vectors.h"
#include "vesk_sim.h"

namespace vesk::test {

// Before the world starts: every driver interrupt with an entry reaches it.
inline void route_driver_interrupts() {
    for(const VeskHalInterruptVector& vector : vesk_hal_interrupt_vectors) {
        if(vector.entry == nullptr) continue;
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_FIRST_IRQ + static_cast<uint32_t>(vector.irqn),
            [](void* entry) { reinterpret_cast<void (*)(void)>(entry)(); }, reinterpret_cast<void*>(vector.entry));
    }
}

} // namespace vesk::test
