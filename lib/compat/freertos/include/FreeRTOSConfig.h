// Kernel configuration of this system: one Cortex-M33, 1 kHz tick, 32 priorities,
// static allocation only, software timers served by "TimersSrv".
#pragma once

#define configCPU_CLOCK_HZ 160000000u
#define configTICK_RATE_HZ 1000u
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE 128
#define configMAX_TASK_NAME_LEN 32
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configIDLE_SHOULD_YIELD 1
#define configUSE_16_BIT_TICKS 0
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_TASK_STACK_DEPTH 256
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configIDLE_TASK_NAME "(-_-)"
#define configIDLE_TASK_STACK_DEPTH 128
#define configUSE_TICKLESS_IDLE 1
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 2
#define configUSE_TRACE_FACILITY 1
#define configCHECK_FOR_STACK_OVERFLOW 0

// The interrupt controller has 4 priority bits; the kernel's mask sits at priority 5:
// handlers at 5 to 15 may call the interrupt-safe API, those at 0 to 4 must not.
#define configPRIO_BITS 4
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

#ifdef __cplusplus
extern "C" {
#endif
// Every kernel assertion ends here; the core runtime turns it into its crash report.
void vesk_freertos_assert(const char* file, int line);
#ifdef __cplusplus
}
#endif
#define configASSERT(x)                                                                                                \
    do {                                                                                                               \
        if(!(x)) vesk_freertos_assert(__FILE__, __LINE__);                                                             \
    } while(0)
