// The Cortex-M33's own peripherals (interrupt controller, system control block, SysTick,
// cycle counter, debug unit, MPU): addresses, bits and the usual helper functions, all over
// the register-access layer.
#pragma once

#include <stdint.h>

#include "vesk_cpu.h"
#include "vesk_mmio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Absolute addresses in the core's private peripheral area. ISER, ICER, ISPR, ICPR and IABR are
// each the first word of a bank with one bit per device interrupt, and IPR and SHPR are byte
// arrays of priorities; the helpers below index into them.
enum {
    VESK_SYSTICK_CTRL = 0xE000E010u,
    VESK_SYSTICK_LOAD = 0xE000E014u,
    VESK_SYSTICK_VAL = 0xE000E018u,
    VESK_SYSTICK_CALIB = 0xE000E01Cu,
    VESK_NVIC_ISER = 0xE000E100u,
    VESK_NVIC_ICER = 0xE000E180u,
    VESK_NVIC_ISPR = 0xE000E200u,
    VESK_NVIC_ICPR = 0xE000E280u,
    VESK_NVIC_IABR = 0xE000E300u,
    VESK_NVIC_IPR = 0xE000E400u,
    VESK_SCB_CPUID = 0xE000ED00u,
    VESK_SCB_ICSR = 0xE000ED04u,
    VESK_SCB_VTOR = 0xE000ED08u,
    VESK_SCB_AIRCR = 0xE000ED0Cu,
    VESK_SCB_SCR = 0xE000ED10u,
    VESK_SCB_CCR = 0xE000ED14u,
    VESK_SCB_SHPR = 0xE000ED18u,
    VESK_SCB_SHCSR = 0xE000ED24u,
    VESK_SCB_CFSR = 0xE000ED28u,
    VESK_SCB_HFSR = 0xE000ED2Cu,
    VESK_SCB_MMFAR = 0xE000ED34u,
    VESK_SCB_BFAR = 0xE000ED38u,
    VESK_SCB_CPACR = 0xE000ED88u,
    VESK_MPU_TYPE = 0xE000ED90u,
    VESK_MPU_CTRL = 0xE000ED94u,
    VESK_MPU_RNR = 0xE000ED98u,
    VESK_MPU_RBAR = 0xE000ED9Cu,
    VESK_MPU_RLAR = 0xE000EDA0u,
    VESK_MPU_MAIR0 = 0xE000EDC0u,
    VESK_MPU_MAIR1 = 0xE000EDC4u,
    VESK_DEBUG_DHCSR = 0xE000EDF0u,
    VESK_DEBUG_DEMCR = 0xE000EDFCu,
    VESK_DWT_CTRL = 0xE0001000u,
    VESK_DWT_CYCCNT = 0xE0001004u,
};

enum {
    VESK_SCB_ICSR_PENDSVSET = 1u << 28,
    VESK_SCB_ICSR_PENDSVCLR = 1u << 27,
    VESK_SCB_ICSR_PENDSTSET = 1u << 26,
    VESK_SCB_ICSR_PENDSTCLR = 1u << 25,
    // VECTACTIVE is a 9-bit field mask, not a single bit: ICSR & 0x1FF gives the number of the
    // exception now active, and 0 in thread mode.
    VESK_SCB_ICSR_VECTACTIVE = 0x1FFu,
    // AIRCR ignores a write unless the upper half carries this key, so SYSRESETREQ only works when
    // ORed with it.
    VESK_SCB_AIRCR_VECTKEY = 0x05FAu << 16,
    VESK_SCB_AIRCR_SYSRESETREQ = 1u << 2,
    VESK_SYSTICK_CTRL_ENABLE = 1u << 0,
    VESK_SYSTICK_CTRL_TICKINT = 1u << 1,
    VESK_SYSTICK_CTRL_CLKSOURCE = 1u << 2,
    VESK_SYSTICK_CTRL_COUNTFLAG = 1u << 16,
    VESK_DEBUG_DHCSR_C_DEBUGEN = 1u << 0,
    VESK_DEBUG_DEMCR_TRCENA = 1u << 24,
    VESK_DWT_CTRL_CYCCNTENA = 1u << 0,
};

// Fault enables (SHCSR) and fault status (CFSR = MMFSR in byte 0, BFSR in byte 1, UFSR in the
// upper half; HFSR). Status bits are cleared by writing 1 to them.
enum {
    VESK_SCB_SHCSR_MEMFAULTENA = 1u << 16,
    VESK_SCB_SHCSR_BUSFAULTENA = 1u << 17,
    VESK_SCB_SHCSR_USGFAULTENA = 1u << 18,
    VESK_SCB_CFSR_IACCVIOL = 1u << 0,
    VESK_SCB_CFSR_DACCVIOL = 1u << 1,
    VESK_SCB_CFSR_MUNSTKERR = 1u << 3,
    VESK_SCB_CFSR_MSTKERR = 1u << 4,
    VESK_SCB_CFSR_MLSPERR = 1u << 5,
    VESK_SCB_CFSR_MMARVALID = 1u << 7,
    VESK_SCB_CFSR_IBUSERR = 1u << 8,
    VESK_SCB_CFSR_PRECISERR = 1u << 9,
    VESK_SCB_CFSR_IMPRECISERR = 1u << 10,
    VESK_SCB_CFSR_UNSTKERR = 1u << 11,
    VESK_SCB_CFSR_STKERR = 1u << 12,
    VESK_SCB_CFSR_LSPERR = 1u << 13,
    VESK_SCB_CFSR_BFARVALID = 1u << 15,
    VESK_SCB_CFSR_UNDEFINSTR = 1u << 16,
    VESK_SCB_CFSR_INVSTATE = 1u << 17,
    VESK_SCB_CFSR_INVPC = 1u << 18,
    VESK_SCB_CFSR_NOCP = 1u << 19,
    VESK_SCB_CFSR_STKOF = 1u << 20,
    VESK_SCB_CFSR_UNALIGNED = 1u << 24,
    VESK_SCB_CFSR_DIVBYZERO = 1u << 25,
    VESK_SCB_HFSR_VECTTBL = 1u << 1,
    VESK_SCB_HFSR_FORCED = 1u << 30,
};

// Exception numbers of the core; device interrupt n is exception 16 + n.
enum {
    VESK_EXCEPTION_NMI = 2,
    VESK_EXCEPTION_HARDFAULT = 3,
    VESK_EXCEPTION_MEMMANAGE = 4,
    VESK_EXCEPTION_BUSFAULT = 5,
    VESK_EXCEPTION_USAGEFAULT = 6,
    VESK_EXCEPTION_SECUREFAULT = 7,
    VESK_EXCEPTION_SVCALL = 11,
    VESK_EXCEPTION_DEBUGMON = 12,
    VESK_EXCEPTION_PENDSV = 14,
    VESK_EXCEPTION_SYSTICK = 15,
    // Device interrupts start 16 exceptions in, so interrupt n is exception n + 16.
    // NVIC_SetPriority and NVIC_GetPriority undo this offset for negative irqn.
    VESK_EXCEPTION_FIRST_IRQ = 16,
};

// Only the top 4 bits of each 8-bit priority byte are used. Priorities therefore run from 0 to 15
// and are stored shifted left by 8 - 4 = 4.
#define VESK_NVIC_PRIO_BITS 4

// Device interrupts are irqn >= 0; the core's configurable exceptions are negative
// (exception number - 16), as in the usual interrupt enumerations.
static inline void NVIC_EnableIRQ(int32_t irqn) {
    // The word is irqn / 32 and the bit is irqn % 32, so irqn 48 writes bit 16 of the word at ISER
    // + 4. Writing 1 sets only that enable and zero bits change nothing, so no read-modify-write
    // is needed. Only irqn >= 0 is meant here; only the priority helpers take negative numbers.
    vesk_mmio_write32(VESK_NVIC_ISER + 4u * ((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
}
static inline void NVIC_DisableIRQ(int32_t irqn) {
    // ICER is write-1-to-clear, with the same word and bit layout as ISER.
    vesk_mmio_write32(VESK_NVIC_ICER + 4u * ((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
    // The DSB and ISB make the disable take effect before the caller goes on, so the interrupt
    // cannot be taken after this returns.
    __DSB();
    __ISB();
}
static inline uint32_t NVIC_GetEnableIRQ(int32_t irqn) {
    // Shifts the interrupt's bit down to bit 0 and returns 0 or 1.
    return (vesk_mmio_read32(VESK_NVIC_ISER + 4u * ((uint32_t)irqn >> 5)) >> ((uint32_t)irqn & 31u)) & 1u;
}
static inline void NVIC_SetPendingIRQ(int32_t irqn) {
    vesk_mmio_write32(VESK_NVIC_ISPR + 4u * ((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
}
static inline void NVIC_ClearPendingIRQ(int32_t irqn) {
    vesk_mmio_write32(VESK_NVIC_ICPR + 4u * ((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
}
static inline uint32_t NVIC_GetPendingIRQ(int32_t irqn) {
    return (vesk_mmio_read32(VESK_NVIC_ISPR + 4u * ((uint32_t)irqn >> 5)) >> ((uint32_t)irqn & 31u)) & 1u;
}
static inline uint32_t NVIC_GetActive(int32_t irqn) {
    // IABR reports 1 while the interrupt's handler is running or has been preempted.
    return (vesk_mmio_read32(VESK_NVIC_IABR + 4u * ((uint32_t)irqn >> 5)) >> ((uint32_t)irqn & 31u)) & 1u;
}
// priority: 0 (most urgent) to 15.
static inline void NVIC_SetPriority(int32_t irqn, uint32_t priority) {
    // Priority 5 becomes 5 << 4 = 0x50. Bits shifted past bit 7 are dropped, so 17 stores 0x10 and
    // reads back as 1.
    uint8_t value = (uint8_t)((priority << (8u - VESK_NVIC_PRIO_BITS)) & 0xFFu);
    if(irqn >= 0) {
        // Device interrupts have one byte each, at IPR + irqn.
        vesk_mmio_write8(VESK_NVIC_IPR + (uint32_t)irqn, value);
    } else {
        // SHPR starts at exception 4, hence the - 4. For SysTick, irqn -1 is exception 15, which
        // is byte 11: 0xE000ED18 + 11 = 0xE000ED23.
        vesk_mmio_write8(VESK_SCB_SHPR + (uint32_t)(irqn + 16) - 4u, value);
    }
}
static inline uint32_t NVIC_GetPriority(int32_t irqn) {
    uint8_t value = irqn >= 0 ? vesk_mmio_read8(VESK_NVIC_IPR + (uint32_t)irqn)
                              : vesk_mmio_read8(VESK_SCB_SHPR + (uint32_t)(irqn + 16) - 4u);
    // Shifts back down, so 0x50 reads as 5; the unused low four bits are discarded.
    return (uint32_t)value >> (8u - VESK_NVIC_PRIO_BITS);
}
static inline void NVIC_SystemReset(void) {
    // Completes every outstanding memory write before the reset request, so none is lost.
    __DSB();
    vesk_mmio_write32(VESK_SCB_AIRCR, VESK_SCB_AIRCR_VECTKEY | VESK_SCB_AIRCR_SYSRESETREQ);
    // Makes sure the AIRCR write has reached the core; the loop below then waits for the reset, so
    // this function never returns.
    __DSB();
    for(;;) {
        __NOP();
    }
}

#ifdef __cplusplus
}
#endif
