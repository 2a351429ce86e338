// The kernel's port to the Cortex-M33 (privileged, TrustZone unused, single-precision FPU):
// tasks run on the process stack; PendSV saves r4-r11 and EXC_RETURN (and s16-s31 first
// when the task used the FPU) on the task's stack and restores the next task's; SVC starts
// the first task from the frame pxPortInitialiseStack laid out.
#include "FreeRTOS.h"
#include "task.h"
#include "vesk_core_regs.h"

extern "C" void* volatile pxCurrentTCB;

namespace {

constexpr uint32_t kInitialXpsr = 0x01000000u; // Thumb state

// EXC_RETURN of a task: thread mode, process stack, no floating-point frame, standard
// stacking. Its security bits must name the state the core runs in: a core whose
// TrustZone is disabled (or absent) runs Non-secure, an emulated board may boot Secure.
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFBCu;
constexpr uint32_t kExcReturnSecure = (1u << 6) | (1u << 0); // S and ES
constexpr uint32_t kTtSecure = 1u << 22;

// Code runs in Secure state only from Secure memory, and the TT instruction reports an
// address as Secure only to Secure code: asking about our own code tells the state.
uint32_t exc_return_for_tasks() {
    uint32_t response;
    __asm volatile("tt %0, %1" : "=r"(response) : "r"(&exc_return_for_tasks));
    return (response & kTtSecure) != 0 ? kExcReturnThreadPsp | kExcReturnSecure : kExcReturnThreadPsp;
}

} // namespace

extern "C" {

StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, StackType_t* pxStackBase, TaskFunction_t pxCode,
                                   void* pvParameters) {
    (void)pxStackBase;
    // pxTopOfStack is 8-byte aligned and stays unused, so the task starts on an aligned stack.
    StackType_t* sp = pxTopOfStack;
    // The frame an exception return pops...
    *--sp = kInitialXpsr;
    *--sp = reinterpret_cast<StackType_t>(pxCode) & ~1u;
    *--sp = reinterpret_cast<StackType_t>(&vPortTaskExitError);
    *--sp = 0;                                           // r12
    *--sp = 0;                                           // r3
    *--sp = 0;                                           // r2
    *--sp = 0;                                           // r1
    *--sp = reinterpret_cast<StackType_t>(pvParameters); // r0
    // ...below it what the switch code restores by hand, in its order: r4-r11 at the
    // lowest addresses, EXC_RETURN above them.
    *--sp = exc_return_for_tasks();
    for(int r = 11; r >= 4; --r) *--sp = 0;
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
