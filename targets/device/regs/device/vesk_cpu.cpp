// The crash path's register record on the real core.

#include <stdint.h>

#include "vesk_cpu.h"

// r0 to r11 and lr as the caller left them (this function touches none of them before
// storing).
extern "C" __attribute__((naked)) void vesk_cpu_save_registers([[maybe_unused]] volatile uint32_t regs[13]) {
    __asm volatile("stmia r0, {r0-r11}\n"
                   "str lr, [r0, #48]\n"
                   "bx lr\n");
}

// Reached from VESK_CPU_CRASH with the message in r12: masks interrupts, records the message
// and r0 to r11 and lr of the failing point, prints the report, then loads r0 to r11 back so
// that a debugger sees the failing point's values, and halts for good. One word of the
// current stack lends a scratch register for the first store.
extern "C" __attribute__((naked, noreturn)) void vesk_cpu_crash_entry(void) {
    __asm volatile("cpsid i\n"
                   "push {r0}\n"
                   "ldr r0, =__vesk_check_message\n"
                   "str r12, [r0]\n"
                   "ldr r12, =__vesk_check_registers\n"
                   "pop {r0}\n"
                   "stmia r12, {r0-r11}\n"
                   "str lr, [r12, #48]\n"
                   "bl vesk_crash_report\n"
                   "mov lr, r0\n"
                   "ldr r12, =__vesk_check_registers\n"
                   "cmp lr, #0\n"
                   "ldmia r12, {r0-r11}\n"
                   "beq 2f\n"
                   "1: bkpt 0\n"
                   "wfi\n"
                   "b 1b\n"
                   "2: wfi\n"
                   "b 2b\n"
                   ".ltorg\n");
}
