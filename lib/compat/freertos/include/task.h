// Tasks, scheduler control, direct notifications and critical sections.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// For a task made by xTaskCreateStatic the handle is the address of its StaticTask_t buffer, so
// that buffer must outlive every use of the handle.
typedef struct tskTaskControlBlock* TaskHandle_t;

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

// Chooses how the notify calls combine ulValue with the target slot; eIncrement ignores ulValue,
// which is why the Give macros below pass 0.
typedef enum { eNoAction = 0, eSetBits, eIncrement, eSetValueWithOverwrite, eSetValueWithoutOverwrite } eNotifyAction;

// State kept between vTaskSetTimeOutState, called once when a wait begins, and each later
// xTaskCheckForTimeOut, so it must be set before the first check.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

#define tskIDLE_PRIORITY ((UBaseType_t)0)
// Values returned by xTaskGetSchedulerState; SUSPENDED equals pdFALSE (0), so the result is not a
// plain running/not-running boolean.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)
// Notification indices run 0 to 2 because configTASK_NOTIFICATION_ARRAY_ENTRIES is 3; every
// unindexed macro below uses slot 0.
#define tskDEFAULT_INDEX_TO_NOTIFY 0

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// Returns the previous BASEPRI, which must be handed to taskEXIT_CRITICAL_FROM_ISR so nested
// sections in interrupts restore the mask they found.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
// Both only move BASEPRI: handlers at priorities 0 to 4 keep running while disabled, and enabling
// writes 0, unmasking everything even if a mask was raised earlier.
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// Creation and deletion
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer);
void vTaskDelete(TaskHandle_t xTaskToDelete);

// Delays
void vTaskDelay(TickType_t xTicksToDelay);
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
// Drops the result of xTaskDelayUntil, so the caller cannot tell whether the task actually waited.
#define vTaskDelayUntil(prev, inc) ((void)xTaskDelayUntil((prev), (inc)))
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);

// Priorities and states
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
// For handlers at priorities 5 to 15, the ones allowed to call the kernel; handlers at 0 to 4 must
// not.
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

// Scheduler
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

// Information
TickType_t xTaskGetTickCount(void);
// TickType_t is 32 bits, so at 1 kHz the count wraps after 4294967296 ticks, about 49.7 days;
// compare tick values by subtraction, not by ordering.
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
// Lowest address of the task's stack buffer.
uint8_t* pxTaskGetStackStart(TaskHandle_t xTask);
// Valid indices are 0 to 2, as configNUM_THREAD_LOCAL_STORAGE_POINTERS is 3.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

// Direct notifications (indexed; the unindexed forms use index 0)
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
// A needed switch is reported through *pxHigherPriorityTaskWoken; pass it to portYIELD_FROM_ISR at
// the end of the handler, which calls vPortYield only when the value is not pdFALSE.
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotify(t, v, a) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL)
#define xTaskNotifyAndQueryIndexed(t, i, v, a, p) xTaskGenericNotify((t), (i), (v), (a), (p))
#define xTaskNotifyAndQuery(t, v, a, p) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p))
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyFromISR(t, v, a, w) xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL, (w))
#define xTaskNotifyAndQueryIndexedFromISR(t, i, v, a, p, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), (p), (w))
#define xTaskNotifyAndQueryFromISR(t, v, a, p, w)                                                                      \
    xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p), (w))
// An eIncrement notify with value 0; paired with ulTaskNotifyTake on the same index, the slot
// works as a counting semaphore.
#define xTaskNotifyGiveIndexed(t, i) xTaskGenericNotify((t), (i), 0, eIncrement, NULL)
#define xTaskNotifyGive(t) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, 0, eIncrement, NULL)
#define vTaskNotifyGiveIndexedFromISR(t, i, w) vTaskGenericNotifyGiveFromISR((t), (i), (w))
#define vTaskNotifyGiveFromISR(t, w) vTaskGenericNotifyGiveFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (w))
#define xTaskNotifyWaitIndexed(i, e, x, p, t) xTaskGenericNotifyWait((i), (e), (x), (p), (t))
#define xTaskNotifyWait(e, x, p, t) xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (e), (x), (p), (t))
#define ulTaskNotifyTakeIndexed(i, c, t) ulTaskGenericNotifyTake((i), (c), (t))
#define ulTaskNotifyTake(c, t) ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (c), (t))
#define xTaskNotifyStateClearIndexed(t, i) xTaskGenericNotifyStateClear((t), (i))
#define xTaskNotifyStateClear(t) xTaskGenericNotifyStateClear((t), tskDEFAULT_INDEX_TO_NOTIFY)
#define ulTaskNotifyValueClearIndexed(t, i, b) ulTaskGenericNotifyValueClear((t), (i), (b))
#define ulTaskNotifyValueClear(t, b) ulTaskGenericNotifyValueClear((t), tskDEFAULT_INDEX_TO_NOTIFY, (b))

// Timeouts of blocking calls built outside the kernel
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);

// Called by the port
BaseType_t xTaskIncrementTick(void);
void vTaskSwitchContext(void);
// Advances the tick count by xTicksToJump in one step, for ticks skipped while the tickless idle
// slept.
void vTaskStepTick(TickType_t xTicksToJump);
// Before the scheduler starts: the tick count to start from (tests start near the wrap).
void vTaskSetTickCount(TickType_t xTickCount);

// Application hooks the kernel calls at scheduler start
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
// With dynamic allocation off, the kernel takes the timer task's buffers from this hook and the
// idle task's from the one above; the configured depths are 256 and 128.
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif
