// Core registers and special instructions of the simulated Cortex-M33, under their usual
// names. WFI with PRIMASK set halts the simulated CPU for good (the crash path's final
// loop); so does a breakpoint.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t value);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
uint32_t __get_IPSR(void);
void __WFI(void);
void __DSB(void);
void __ISB(void);
void __DMB(void);
void __NOP(void);
void vesk_cpu_breakpoint(void);
// The host's stacks belong to the simulator: setting the main stack pointer does nothing.
static inline void __set_MSP(uint32_t top) {
    (void)top;
}
#define __BKPT(value) vesk_cpu_breakpoint()

// Leaves this image for another: main stack pointer `stack_top`, then a jump to `entry`.
// The host has no other image: the simulator records the jump and the CPU halts there.
__attribute__((noreturn)) void vesk_cpu_jump(uint32_t stack_top, uint32_t entry);

// Copies the pseudo registers r0 to r11 and lr of the failing point into regs (13 words).
void vesk_cpu_save_registers(volatile uint32_t regs[13]);
// The crash path's entry for vesk_crash: the image's C entry.
#define VESK_CPU_CRASH(message) __vesk_crash_implementation(message)

#ifdef __cplusplus
}
#endif
