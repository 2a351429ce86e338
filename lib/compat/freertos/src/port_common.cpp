// The parts of the port every target shares: the nesting critical section and the
// interrupt mask on the core's BASEPRI, the yield through PendSV and the SysTick tick.
// Context switching and task stacks are the target's.
#include "FreeRTOS.h"
#include "task.h"
#include "vesk_core_regs.h"

namespace {
// Until the scheduler starts, critical sections leave interrupts masked (the count never
// drops to zero), so no tick reaches a kernel that is not running yet.
UBaseType_t critical_nesting = 0xAAAAAAAAu;
} // namespace

extern "C" {

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t previous = __get_BASEPRI();
    __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    __DSB();
    __ISB();
    return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    __set_BASEPRI(ulNewMaskValue);
}

BaseType_t xPortIsInsideInterrupt(void) {
    return __get_IPSR() != 0 ? pdTRUE : pdFALSE;
}

void vPortEnterCritical(void) {
    portDISABLE_INTERRUPTS();
    ++critical_nesting;
    // The thread form only; interrupts use the mask-saving form.
    if(critical_nesting == 1) configASSERT(__get_IPSR() == 0);
}

void vPortExitCritical(void) {
    configASSERT(critical_nesting != 0);
    --critical_nesting;
    if(critical_nesting == 0) portENABLE_INTERRUPTS();
}

void vPortYield(void) {
    vesk_mmio_write32(VESK_SCB_ICSR, VESK_SCB_ICSR_PENDSVSET);
    __DSB();
    __ISB();
}

void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    if(xTaskIncrementTick() != pdFALSE) vPortYield();
    vPortSetBASEPRI(mask);
}

BaseType_t xPortStartScheduler(void) {
    // PendSV and SysTick at the lowest priority: a switch never preempts an interrupt.
    NVIC_SetPriority(VESK_EXCEPTION_PENDSV - 16, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    NVIC_SetPriority(VESK_EXCEPTION_SYSTICK - 16, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    vesk_mmio_write32(VESK_SYSTICK_CTRL, 0);
    vesk_mmio_write32(VESK_SYSTICK_LOAD, configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1);
    vesk_mmio_write32(VESK_SYSTICK_VAL, 0);
    vesk_mmio_write32(VESK_SYSTICK_CTRL,
                      VESK_SYSTICK_CTRL_CLKSOURCE | VESK_SYSTICK_CTRL_TICKINT | VESK_SYSTICK_CTRL_ENABLE);
    vesk_mmio_write32(VESK_SCB_ICSR, VESK_SCB_ICSR_PENDSVCLR);
    critical_nesting = 0;
    vPortStartFirstTask();
    return pdFALSE;
}

void vPortEndScheduler(void) {
    configASSERT(false);
}

void vPortTaskExitError(void) {
    // A task function must never return.
    configASSERT(false);
    for(;;) {
        __WFI();
    }
}

// Defaults of the application hooks for images that have no use for them.
__attribute__((weak)) void vApplicationTaskSwitchedIn(void) {}
__attribute__((weak)) void vApplicationSleep(TickType_t xExpectedIdleTime) {
    (void)xExpectedIdleTime;
}

} // extern "C"
