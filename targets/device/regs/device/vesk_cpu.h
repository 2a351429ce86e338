// Core registers and special instructions of the Cortex-M33, under their usual names.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline void __disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}
static inline void __enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}
static inline uint32_t __get_PRIMASK(void) {
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v)::"memory");
    return v;
}
static inline void __set_PRIMASK(uint32_t v) {
    __asm volatile("msr primask, %0" ::"r"(v) : "memory");
}
static inline uint32_t __get_BASEPRI(void) {
    uint32_t v;
    __asm volatile("mrs %0, basepri" : "=r"(v)::"memory");
    return v;
}
static inline void __set_BASEPRI(uint32_t v) {
    __asm volatile("msr basepri, %0" ::"r"(v) : "memory");
}
static inline uint32_t __get_IPSR(void) {
    uint32_t v;
    __asm volatile("mrs %0, ipsr" : "=r"(v)::"memory");
    return v;
}
static inline void __WFI(void) {
    __asm volatile("wfi" ::: "memory");
}
static inline void __DSB(void) {
    __asm volatile("dsb 0xF" ::: "memory");
}
static inline void __ISB(void) {
    __asm volatile("isb 0xF" ::: "memory");
}
static inline void __DMB(void) {
    __asm volatile("dmb 0xF" ::: "memory");
}
static inline void __NOP(void) {
    __asm volatile("nop");
}
static inline void __set_MSP(uint32_t top) {
    __asm volatile("msr msp, %0" ::"r"(top) : "memory");
}
#define __BKPT(value) __asm volatile("bkpt " #value)

// Leaves this image for another: BASEPRI and CONTROL cleared, the main stack pointer set to
// `stack_top`, then a branch to `entry` (which does not come back).
static inline void vesk_cpu_jump(uint32_t stack_top, uint32_t entry) {
    __asm volatile("msr basepri, %0\n"
                   "msr control, %0\n"
                   "isb 0xF\n"
                   "msr msp, %1\n"
                   "bx %2\n"
                   :
                   : "r"(0u), "r"(stack_top), "r"(entry | 1u)
                   : "memory");
}

// Copies r0 to r11 and lr of the caller into regs (13 words); the crash path's register
// record.
void vesk_cpu_save_registers(volatile uint32_t regs[13]);

// The crash path's entry for vesk_crash: takes the message in r12 (see VESK_CPU_CRASH).
__attribute__((noreturn)) void vesk_cpu_crash_entry(void);

// Enters the crash path with r0 to r11 as the failing code has them: only r12 (the message)
// and lr (the return address, so the failing point) change on the way in.
#define VESK_CPU_CRASH(message)                                                                                        \
    do {                                                                                                               \
        register const char* vesk_crash_message_ __asm("r12") = (message);                                             \
        __asm volatile("bl vesk_cpu_crash_entry" : : "r"(vesk_crash_message_) : "memory");                             \
        __builtin_unreachable();                                                                                       \
    } while(0)

#ifdef __cplusplus
}
#endif
