/*
 * Wraps the FreeRTOS scheduler for the rest of the core: it tests for interrupt or masked context,
 * reads the tick, delays, and enters or leaves critical sections. Most calls first ask
 * vesk_kernel_is_irq_or_masked which part of the kernel API is allowed, and take the FromISR
 * variant there. A critical section returns an info record from enter that must be passed
 * unchanged to exit, so exit undoes the same one of three mechanisms. The idle and timer tasks
 * take their static memory from the memory pool when the scheduler starts.
 */
#include "vesk_kernel.h"

#include <FreeRTOS.h>
#include <vesk_cpu.h>
#include <task.h>
#include <vesk_hal_cortex.h>

#include "vesk_check.h"
#include "vesk_common_defines.h"
#include "vesk_memmgr.h"

extern "C" {

// Handler mode always counts. PRIMASK or BASEPRI only count once the scheduler has started, so
// masked setup code before that still takes the plain thread path.
bool vesk_kernel_is_irq_or_masked(void) {
    if(__get_IPSR() != 0) return true;
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && (__get_PRIMASK() != 0 || __get_BASEPRI() != 0);
}

bool vesk_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t vesk_get_tick(void) {
    return vesk_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

// One tick per millisecond: the value passes through unchanged.
uint32_t vesk_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

// Must run in a thread other than the idle task. Zero yields to other ready tasks instead of
// delaying.
void vesk_delay_tick(uint32_t ticks) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vesk_delay_ms(uint32_t milliseconds) {
    if(!vesk_kernel_is_irq_or_masked() && vesk_kernel_is_running()) {
        // The extra tick makes sure at least `milliseconds` whole milliseconds pass.
        const uint32_t ticks = vesk_ms_to_ticks(milliseconds);
        // Example: 5 ms gives 6 ticks, because the current tick may already be nearly over. The
        // top two values pass unchanged, so the sum cannot wrap.
        vesk_delay_tick(ticks > 0 && ticks < 0xFFFFFFFEu ? ticks + 1 : ticks);
        return;
    }
    // Busy-wait fallback for interrupt context, masked interrupts or no scheduler: 1000 µs for
    // each millisecond.
    for(uint32_t i = 0; i < milliseconds; i++) vesk_delay_us(1000);
}

void vesk_delay_us(uint32_t microseconds) {
    vesk_hal_cortex_delay_us(microseconds);
}

// The mechanism chosen here is recorded: the FromISR form saves the mask state in isrm, a running
// kernel uses its nesting critical section, and otherwise interrupts are simply disabled.
__VeskCriticalInfo __vesk_critical_enter(void) {
    __VeskCriticalInfo info = {};
    info.from_isr = vesk_kernel_is_irq_or_masked();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if(info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __vesk_critical_exit(__VeskCriticalInfo info) {
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}

} // extern "C"

// Memory of the kernel's own tasks, asked for when the scheduler starts.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configIDLE_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *stack_words = configIDLE_TASK_STACK_DEPTH;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *stack_words = configTIMER_TASK_STACK_DEPTH;
}
