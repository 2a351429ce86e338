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

// Copies r0 to r11 and lr of the caller into regs (13 words); the crash path's register
// record. Implemented with the start-up code of the image.
void vesk_cpu_save_registers(volatile uint32_t regs[13]);

#ifdef __cplusplus
}
#endif
