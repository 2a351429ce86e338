// The kernel's port to the Cortex-M33 (privileged, no TrustZone, single-precision FPU):
// tasks run on the process stack; PendSV saves r4-r11 (and s16-s31 when the task used the
// FPU) on the task's stack and restores the next task's; SVC starts the first task.
#include "FreeRTOS.h"
#include "task.h"
#include "vesk_core_regs.h"

extern "C" void* volatile pxCurrentTCB;

namespace {

constexpr uint32_t kInitialXpsr = 0x01000000u;        // Thumb state
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu; // thread mode, process stack, no FPU frame

} // namespace

extern "C" {

StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, StackType_t* pxStackBase, TaskFunction_t pxCode,
                                   void* pvParameters) {
    (void)pxStackBase;
    StackType_t* sp = pxTopOfStack + 1;
    // The frame an exception return pops, then what PendSV restores by hand.
    *--sp = kInitialXpsr;
    *--sp = reinterpret_cast<StackType_t>(pxCode) & ~1u;
    *--sp = reinterpret_cast<StackType_t>(&vPortTaskExitError);
    *--sp = 0;                                           // r12
    *--sp = 0;                                           // r3
    *--sp = 0;                                           // r2
    *--sp = 0;                                           // r1
    *--sp = reinterpret_cast<StackType_t>(pvParameters); // r0
    for(int r = 11; r >= 4; --r) *--sp = 0;
    *--sp = kExcReturnThreadPsp;
    return sp;
}

void vPortReleaseTaskStack(StackType_t* pxTopOfStack) {
    (void)pxTopOfStack;
}

__attribute__((naked)) void vPortStartFirstTask(void) {
    __asm volatile("ldr r0, =0xE000ED08 \n" // the main stack starts again from the vector table's value
                   "ldr r0, [r0]        \n"
                   "ldr r0, [r0]        \n"
                   "msr msp, r0         \n"
                   "cpsie i             \n"
                   "cpsie f             \n"
                   "dsb                 \n"
                   "isb                 \n"
                   "svc 0               \n"
                   "nop                 \n"
                   ".ltorg              \n");
}

__attribute__((naked)) void vPortSVCHandler(void) {
    __asm volatile("ldr r3, =pxCurrentTCB   \n"
                   "ldr r1, [r3]            \n"
                   "ldr r0, [r1]            \n"
                   "ldmia r0!, {r4-r11, lr} \n"
                   "msr psp, r0             \n"
                   "isb                     \n"
                   "mov r0, #0              \n"
                   "msr basepri, r0         \n"
                   "bx lr                   \n"
                   ".ltorg                  \n");
}

__attribute__((naked)) void xPortPendSVHandler(void) {
    __asm volatile("mrs r0, psp                \n"
                   "isb                        \n"
                   "ldr r3, =pxCurrentTCB      \n"
                   "ldr r2, [r3]               \n"
                   "tst lr, #0x10              \n"
                   "it eq                      \n"
                   "vstmdbeq r0!, {s16-s31}    \n"
                   "stmdb r0!, {r4-r11, lr}    \n"
                   "str r0, [r2]               \n"
                   "mov r0, %0                 \n"
                   "msr basepri, r0            \n"
                   "dsb                        \n"
                   "isb                        \n"
                   "bl vTaskSwitchContext      \n"
                   "mov r0, #0                 \n"
                   "msr basepri, r0            \n"
                   "ldr r3, =pxCurrentTCB      \n"
                   "ldr r1, [r3]               \n"
                   "ldr r0, [r1]               \n"
                   "ldmia r0!, {r4-r11, lr}    \n"
                   "tst lr, #0x10              \n"
                   "it eq                      \n"
                   "vldmiaeq r0!, {s16-s31}    \n"
                   "msr psp, r0                \n"
                   "isb                        \n"
                   "bx lr                      \n"
                   ".ltorg                     \n" ::"i"(configMAX_SYSCALL_INTERRUPT_PRIORITY));
}

// The core keeps ticking; the application's hook waits for the next interrupt (or not).
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    vApplicationSleep(xExpectedIdleTime);
}

} // extern "C"
