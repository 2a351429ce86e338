// Binary and counting semaphores, mutexes and recursive mutexes.
#pragma once

#include "queue.h"

// Every semaphore and mutex is a queue handle, so each macro below maps onto a queue function and
// deleting a semaphore is vQueueDelete.
typedef QueueHandle_t SemaphoreHandle_t;

// xSemaphoreGive passes this zero wait to xQueueGenericSend, so a give never waits for room.
#define semGIVE_BLOCK_TIME ((TickType_t)0U)

// A queue of length 1 whose items are zero bytes with no storage area, so the only state it
// carries is its count of 0 or 1.
#define xSemaphoreCreateBinaryStatic(buffer)                                                                           \
    xQueueGenericCreateStatic(1, 0, NULL, (buffer), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateCountingStatic(max, initial, buffer)                                                           \
    xQueueCreateCountingSemaphoreStatic((max), (initial), (buffer))
#define xSemaphoreCreateMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buffer))
#define xSemaphoreCreateRecursiveMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buffer))

#define xSemaphoreTake(sem, wait) xQueueSemaphoreTake((sem), (wait))
#define xSemaphoreGive(sem) xQueueGenericSend((QueueHandle_t)(sem), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
#define xSemaphoreTakeRecursive(mutex, wait) xQueueTakeMutexRecursive((mutex), (wait))
#define xSemaphoreGiveRecursive(mutex) xQueueGiveMutexRecursive((mutex))
#define xSemaphoreTakeFromISR(sem, woken) xQueueReceiveFromISR((QueueHandle_t)(sem), NULL, (woken))
#define xSemaphoreGiveFromISR(sem, woken) xQueueGiveFromISR((QueueHandle_t)(sem), (woken))
// The count is the number of items waiting in the queue, e.g. 1 after one give to an empty binary
// semaphore.
#define uxSemaphoreGetCount(sem) uxQueueMessagesWaiting((QueueHandle_t)(sem))
#define uxSemaphoreGetCountFromISR(sem) uxQueueMessagesWaitingFromISR((QueueHandle_t)(sem))
#define xSemaphoreGetMutexHolder(sem) xQueueGetMutexHolder((sem))
#define xSemaphoreGetMutexHolderFromISR(sem) xQueueGetMutexHolderFromISR((sem))
#define vSemaphoreDelete(sem) vQueueDelete((QueueHandle_t)(sem))
