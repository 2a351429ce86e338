// Base definitions of the kernel: types, constants, the port interface and the
// storage types of statically created objects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
typedef void (*TaskFunction_t)(void*);

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portSTACK_GROWTH (-1)
#define portBYTE_ALIGNMENT 8

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)
#define pdMS_TO_TICKS(ms) ((TickType_t)(((TickType_t)(ms) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000u))
#define pdTICKS_TO_MS(t) ((TickType_t)(((TickType_t)(t) * (TickType_t)1000u) / (TickType_t)configTICK_RATE_HZ))

// Tick count the kernel starts from; tests move it close to the wrap-around.
#ifndef configINITIAL_TICK_COUNT
#define configINITIAL_TICK_COUNT 0
#endif

// ---- port interface (implemented once per target) ----
// Critical sections and interrupt masks are shared by every target: they raise the
// core's BASEPRI to configMAX_SYSCALL_INTERRUPT_PRIORITY.
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
BaseType_t xPortIsInsideInterrupt(void);
// Per target: first task, context switch, task stacks, tick timer, idle sleep.
BaseType_t xPortStartScheduler(void);
void vPortStartFirstTask(void);
void vPortEndScheduler(void);
// Where a task function that returns ends up.
void vPortTaskExitError(void);
void vPortYield(void);
StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, StackType_t* pxStackBase, TaskFunction_t pxCode,
                                   void* pvParameters);
void vPortReleaseTaskStack(StackType_t* pxTopOfStack);
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
void xPortSysTickHandler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);
// Application hook of the tickless idle: waits for the next interrupt or returns at once.
void vApplicationSleep(TickType_t xExpectedIdleTime);
// Application hook called whenever a task is switched in (and once at scheduler start),
// e.g. to move the stack guard to the new task's stack.
void vApplicationTaskSwitchedIn(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(x)                                                                                       \
    do {                                                                                                               \
        if((x) != pdFALSE) vPortYield();                                                                               \
    } while(0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portSUPPRESS_TICKS_AND_SLEEP(x) vPortSuppressTicksAndSleep(x)

// ---- storage of statically created objects ----
// Opaque room for the kernel's private records (the kernel checks at compile time that
// each record fits); the handle of a statically created object is its storage's address.
typedef struct xSTATIC_TCB {
    void* pvDummy[22];
    char ucDummyName[configMAX_TASK_NAME_LEN];
    uint32_t ulDummy[2 * configTASK_NOTIFICATION_ARRAY_ENTRIES + 4];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[22];
    uint32_t ulDummy[2];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[6];
    uint32_t ulDummy[2];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[8];
    uint32_t ulDummy[2];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy[11];
    uint32_t ulDummy[2];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
