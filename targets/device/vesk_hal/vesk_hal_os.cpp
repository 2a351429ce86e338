// The kernel's tick entry and idle hook.

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_cpu.h>

extern "C" {

void VeskSysTick_Handler(void) {
    // Ticks before the scheduler starts would advance a kernel that is not running yet.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

// Tickless idle: no deeper sleep mode exists in this system, so the core waits for the
// next interrupt.
void vApplicationSleep(TickType_t expected_idle_time) {
    (void)expected_idle_time;
    __WFI();
}

} // extern "C"
