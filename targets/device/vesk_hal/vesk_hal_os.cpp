// The kernel's tick entry, idle hook and context-switch hook.

#include "vesk_hal_os.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_cpu.h>

#include <vesk/core/vesk_log.h>

#include "fault/vesk_hal_fault.h"
#include "vesk_hal_power.h"

#define TAG "VeskHalOs"

extern "C" {

void vesk_hal_os_init(void) {
    VESK_LOG_I(TAG, "Init OK");
}

void vesk_hal_os_tick(void) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void VeskSysTick_Handler(void) {
    vesk_hal_os_tick();
}

// Tickless idle: while the power layer does not allow sleep the core waits for the next
// interrupt; when it allows sleep the hook returns at once (no deeper sleep mode exists).
void vApplicationSleep(TickType_t expected_idle_time) {
    (void)expected_idle_time;
    if(!vesk_hal_power_sleep_available()) __WFI();
}

// The stack guard follows the thread that runs (and is placed once before the first one).
void vApplicationTaskSwitchedIn(void) {
    vesk_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(pxTaskGetStackStart(xTaskGetCurrentTaskHandle())));
}

} // extern "C"
