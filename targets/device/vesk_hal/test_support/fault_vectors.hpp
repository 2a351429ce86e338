// Test support: images without the board's vector table (the test images) route the core's
// fault and system exceptions, the clock-security and FPU interrupts to the hardware
// layer's handlers, as the vector table does.
#pragma once

#include <cstdint>

#include "vesk_hal_fault_vectors.h"
#include "vesk_sim.h"

namespace vesk::test {

// After the world exists, before the fault happens.
inline void route_fault_vectors() {
    for(const VeskHalExceptionVector& vector : vesk_hal_fault_vectors) {
        vesk_sim_cpu_set_handler(
            vector.exception, [](void* entry) { reinterpret_cast<void (*)(void)>(entry)(); },
            reinterpret_cast<void*>(vector.entry));
    }
}

} // namespace vesk::test
