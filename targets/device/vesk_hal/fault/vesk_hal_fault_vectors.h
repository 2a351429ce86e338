#pragma once
// Where the fault and system exception entries sit in the vector table, by exception number
// (core exceptions below 16, device interrupt n at 16 + n). C++ only: the vector table and
// the tests' routing build from it.

#include <stdint.h>

#include "vesk_hal_fault.h"

struct VeskHalExceptionVector {
    uint32_t exception;
    void (*entry)(void);
};

inline constexpr uint32_t vesk_hal_fault_tamp_irqn = 4;
inline constexpr uint32_t vesk_hal_fault_fpu_irqn = 95;

inline constexpr VeskHalExceptionVector vesk_hal_fault_vectors[] = {
    {2, vesk_hal_fault_nmi_handler},
    {3, vesk_hal_fault_hard_handler},
    {4, vesk_hal_fault_mem_manage_handler},
    {5, vesk_hal_fault_bus_handler},
    {6, vesk_hal_fault_usage_handler},
    {12, vesk_hal_fault_debug_mon_handler},
    {16 + vesk_hal_fault_tamp_irqn, vesk_hal_fault_tamp_handler},
    {16 + vesk_hal_fault_fpu_irqn, vesk_hal_fault_fpu_handler},
};
