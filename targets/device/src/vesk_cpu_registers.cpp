// The crash path's register record on the real core: r0 to r11 and lr as the caller left
// them (this function itself touches none of them before storing).

#include <stdint.h>

#include <vesk_cpu.h>

extern "C" __attribute__((naked)) void vesk_cpu_save_registers([[maybe_unused]] volatile uint32_t regs[13]) {
    __asm volatile("str r1, [r0, #4]\n"
                   "str r2, [r0, #8]\n"
                   "str r3, [r0, #12]\n"
                   "str r4, [r0, #16]\n"
                   "str r5, [r0, #20]\n"
                   "str r6, [r0, #24]\n"
                   "str r7, [r0, #28]\n"
                   "str r8, [r0, #32]\n"
                   "str r9, [r0, #36]\n"
                   "str r10, [r0, #40]\n"
                   "str r11, [r0, #44]\n"
                   "str lr, [r0, #48]\n"
                   "str r0, [r0, #0]\n"
                   "bx lr\n");
}
