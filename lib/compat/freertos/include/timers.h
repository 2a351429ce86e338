// Software timers and pended function calls, served by the timer service task.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handle: struct tmrTimerControl is never defined in this header, so callers can only hand
// the pointer back to the functions below.
typedef struct tmrTimerControl* TimerHandle_t;
// The callback receives the handle of its own timer, so one callback can serve several timers and
// tell them apart through pvTimerGetTimerID.
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
// Event groups pend set_bits_callback and clear_bits_callback through this type, with the group as
// pvParameter1 and the event bits as ulParameter2.
typedef void (*PendedFunction_t)(void* pvParameter1, uint32_t ulParameter2);

// Command IDs 1 to 5 are the task forms. Only these block, for as long as the caller's
// xTicksToWait allows.
#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)
// Interrupt forms take IDs 6 to 9, so comparing a command against this value separates them from
// task forms. No delete command exists among them.
#define tmrFIRST_FROM_ISR_COMMAND ((BaseType_t)6)
#define tmrCOMMAND_START_FROM_ISR ((BaseType_t)6)
#define tmrCOMMAND_RESET_FROM_ISR ((BaseType_t)7)
#define tmrCOMMAND_STOP_FROM_ISR ((BaseType_t)8)
#define tmrCOMMAND_CHANGE_PERIOD_FROM_ISR ((BaseType_t)9)

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks, BaseType_t xAutoReload,
                                 void* pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer);
// Every macro below funnels into this call. xOptionalValue carries the tick count for start and
// reset, the new period for a period change, and 0 for stop and delete. Task forms pass NULL as
// the woken pointer, and interrupt forms pass a wait of 0.
BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, BaseType_t xCommandID, TickType_t xOptionalValue,
                                BaseType_t* pxHigherPriorityTaskWoken, TickType_t xTicksToWait);
void* pvTimerGetTimerID(TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
const char* pcTimerGetName(TimerHandle_t xTimer);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);
void vTimerSetReloadMode(TimerHandle_t xTimer, BaseType_t xAutoReload);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait);
// Never waits. pxHigherPriorityTaskWoken reports whether queuing the call woke a more urgent task.
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken);
// Called once by the scheduler start.
BaseType_t xTimerCreateTimerTask(void);

// The tick count is read when the macro expands in the caller, not later when the command is
// served.
#define xTimerStart(t, wait) xTimerGenericCommand((t), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (wait))
#define xTimerStop(t, wait) xTimerGenericCommand((t), tmrCOMMAND_STOP, 0U, NULL, (wait))
#define xTimerChangePeriod(t, period, wait) xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD, (period), NULL, (wait))
#define xTimerDelete(t, wait) xTimerGenericCommand((t), tmrCOMMAND_DELETE, 0U, NULL, (wait))
#define xTimerReset(t, wait) xTimerGenericCommand((t), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (wait))
// Interrupt forms read the tick count through the interrupt-safe call.
#define xTimerStartFromISR(t, woken)                                                                                   \
    xTimerGenericCommand((t), tmrCOMMAND_START_FROM_ISR, xTaskGetTickCountFromISR(), (woken), 0U)
#define xTimerStopFromISR(t, woken) xTimerGenericCommand((t), tmrCOMMAND_STOP_FROM_ISR, 0, (woken), 0U)
#define xTimerChangePeriodFromISR(t, period, woken)                                                                    \
    xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD_FROM_ISR, (period), (woken), 0U)
#define xTimerResetFromISR(t, woken)                                                                                   \
    xTimerGenericCommand((t), tmrCOMMAND_RESET_FROM_ISR, xTaskGetTickCountFromISR(), (woken), 0U)

#ifdef __cplusplus
}
#endif
