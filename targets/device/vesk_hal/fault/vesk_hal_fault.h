#pragma once
// The core's fault and system exceptions: the fault handlers that decode the fault status
// into readable lines before the crash report, the clock-failure handlers, and the memory
// protection unit (null-pointer trap and per-thread stack guard).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exception entries the vector table points at.
void vesk_hal_fault_nmi_handler(void);        // HSE clock security: reset
void vesk_hal_fault_hard_handler(void);       // crash "HardFault"
void vesk_hal_fault_mem_manage_handler(void); // decoded, crash "MemManage"
void vesk_hal_fault_bus_handler(void);        // decoded, crash "BusFault"
void vesk_hal_fault_usage_handler(void);      // decoded, crash "UsageFault"
void vesk_hal_fault_debug_mon_handler(void);  // returns at once
void vesk_hal_fault_fpu_handler(void);        // crash "FpuFault" (device interrupt FPU)
void vesk_hal_fault_tamp_handler(void);       // LSE clock security (device interrupt TAMP)

// MPU regions of this system.
typedef enum {
    VeskHalMpuRegionNULL = 0,
    VeskHalMpuRegionStack = 1,
} VeskHalMpuRegion;

// MPU on with the default map for privileged code; region 0 traps writes and instruction
// fetches in the first 1 MB (null pointers); logs "Init OK".
void vesk_hal_mpu_init(void);
// `address` and `size` multiples of 32 (crash otherwise). No access: writes and fetches
// fault, privileged reads pass. Read only: writes fault.
void vesk_hal_mpu_protect_no_access(VeskHalMpuRegion region, uint32_t address, uint32_t size);
void vesk_hal_mpu_protect_read_only(VeskHalMpuRegion region, uint32_t address, uint32_t size);
// The 32-byte read-only guard of the running thread's stack, at `stack` rounded up to 64.
void vesk_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
