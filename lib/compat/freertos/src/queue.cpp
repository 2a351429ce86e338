// Queues, semaphores and mutexes. A blocking call waits on the object's event lists with
// the scheduler suspended and the queue locked; interrupts that change a locked queue
// only count their changes, and unlocking wakes the tasks for them.
#include <string.h>

#include "kernel_internal.h"
#include "queue.h"
#include "semphr.h"

using namespace vesk::kernel;

namespace {

// Lock counters: -1 means unlocked, 0 means locked with no change yet, and n > 0 means locked with
// n changes made by interrupts that unlock must act on.
constexpr int8_t kUnlocked = -1;
constexpr int8_t kLockedUnmodified = 0;

} // namespace

// A ring of length slots of item_size bytes starting at head. Semaphores and mutexes have
// item_size 0 and use only messages_waiting as a count. write_to is the next slot to fill.
struct QueueDefinition {
    int8_t* head;
    int8_t* write_to;
    int8_t* read_from; // last item read; the next read takes the one after it
    // For mutexes, mutex_holder is the task that took it (null when free), and recursive_count
    // counts its recursive takes.
    TaskHandle_t mutex_holder;
    UBaseType_t recursive_count;
    // Tasks blocked because the queue is full, or on receive because it is empty or the mutex is
    // taken.
    List waiting_to_send;
    List waiting_to_receive;
    UBaseType_t messages_waiting;
    UBaseType_t length;
    UBaseType_t item_size;
    // rx_lock counts receives made by interrupts during a lock, each owing a wake to one sender.
    // tx_lock counts sends, each owing a wake to one receiver.
    int8_t rx_lock;
    int8_t tx_lock;
    uint8_t type;
};
typedef QueueDefinition Queue_t;

static_assert(sizeof(Queue_t) <= sizeof(StaticQueue_t), "StaticQueue_t too small");

namespace {

bool is_mutex(const Queue_t* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// One past the last slot. Example: length 4 with 8-byte items gives head + 32.
int8_t* tail(Queue_t* q) {
    return q->head + q->length * q->item_size;
}

// Moves a counter only from unlocked to 0, so a count already gathered survives.
void lock(Queue_t* q) {
    taskENTER_CRITICAL();
    if(q->rx_lock == kUnlocked) q->rx_lock = kLockedUnmodified;
    if(q->tx_lock == kUnlocked) q->tx_lock = kLockedUnmodified;
    taskEXIT_CRITICAL();
}

// Called with the scheduler suspended.
void unlock(Queue_t* q) {
    taskENTER_CRITICAL();
    // Wakes one receiver per counted send and stops early when none wait. Example: tx_lock 3 with
    // one waiter wakes one task. missed_yield defers the switch, because the scheduler is
    // suspended.
    for(int8_t n = q->tx_lock; n > kLockedUnmodified; --n) {
        if(q->waiting_to_receive.empty()) break;
        if(remove_from_event_list(&q->waiting_to_receive) != pdFALSE) missed_yield();
    }
    q->tx_lock = kUnlocked;
    for(int8_t n = q->rx_lock; n > kLockedUnmodified; --n) {
        if(q->waiting_to_send.empty()) break;
        if(remove_from_event_list(&q->waiting_to_send) != pdFALSE) missed_yield();
    }
    q->rx_lock = kUnlocked;
    taskEXIT_CRITICAL();
}

// Rechecks made by block_once after locking, when the state may have changed since the caller's
// critical section.
bool is_empty(Queue_t* q) {
    taskENTER_CRITICAL();
    bool empty = q->messages_waiting == 0;
    taskEXIT_CRITICAL();
    return empty;
}

bool is_full(Queue_t* q) {
    taskENTER_CRITICAL();
    bool full = q->messages_waiting == q->length;
    taskEXIT_CRITICAL();
    return full;
}

// Returns true when giving a mutex back lowered the holder's priority.
bool copy_in(Queue_t* q, const void* item, BaseType_t position) {
    bool disinherited = false;
    UBaseType_t waiting = q->messages_waiting;
    if(q->item_size == 0) {
        if(is_mutex(q)) {
            disinherited = priority_disinherit(q->mutex_holder) != pdFALSE;
            q->mutex_holder = nullptr;
        }
    } else if(position == queueSEND_TO_BACK) {
        memcpy(q->write_to, item, q->item_size);
        q->write_to += q->item_size;
        if(q->write_to >= tail(q)) q->write_to = q->head;
    } else {
        // Front and overwrite writes go into the slot of the last read and step read_from back, so
        // the new item is the next one read. Example: length 3, 4-byte items, fresh queue. The
        // item is written at head + 8, read_from moves to head + 4, and copy_out advances back to
        // head + 8.
        memcpy(q->read_from, item, q->item_size);
        q->read_from -= q->item_size;
        if(q->read_from < q->head) q->read_from = tail(q) - q->item_size;
        // Overwriting a one-slot queue that holds an item keeps the count at 1.
        if(position == queueOVERWRITE && waiting > 0) --waiting; // replaces the only item
    }
    q->messages_waiting = waiting + 1;
    return disinherited;
}

// Advances first, since read_from marks the last item read. Item-less queues copy nothing.
void copy_out(Queue_t* q, void* buffer) {
    if(q->item_size == 0) return;
    q->read_from += q->item_size;
    if(q->read_from >= tail(q)) q->read_from = q->head;
    memcpy(buffer, q->read_from, q->item_size);
}

void reset_queue(Queue_t* q, bool new_queue) {
    taskENTER_CRITICAL();
    q->write_to = q->head;
    q->messages_waiting = 0;
    // Set to the last slot so that the first read wraps to head.
    q->read_from = q->head + (q->length - 1) * q->item_size;
    q->rx_lock = kUnlocked;
    q->tx_lock = kUnlocked;
    if(new_queue) {
        list_init(&q->waiting_to_send);
        list_init(&q->waiting_to_receive);
    } else if(!q->waiting_to_send.empty()) {
        if(remove_from_event_list(&q->waiting_to_send) != pdFALSE) portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
}

// One round of a blocking call that found the queue full (or empty): waits on `list`
// while `unusable` still holds after locking. False once the timeout has expired.
template <typename Unusable, typename BeforeWait>
bool block_once(Queue_t* q, List* list, TimeOut_t* timeout, TickType_t* ticks, Unusable unusable,
                BeforeWait before_wait) {
    vTaskSuspendAll();
    lock(q);
    if(xTaskCheckForTimeOut(timeout, ticks) != pdFALSE) {
        unlock(q);
        (void)xTaskResumeAll();
        return false;
    }
    if(unusable(q)) {
        before_wait();
        place_on_event_list(list, *ticks);
        unlock(q);
        if(xTaskResumeAll() == pdFALSE) portYIELD_WITHIN_API();
    } else {
        unlock(q);
        (void)xTaskResumeAll();
    }
    return true;
}

// Wakes one waiter of `list` from an interrupt, or counts the change when locked.
void isr_wake(Queue_t* q, List* list, int8_t* lock_count, BaseType_t* woken) {
    // When unlocked, wakes one waiter directly. woken is set only when remove_from_event_list
    // reports a more urgent task. When locked, the change is counted for unlock, and the assert
    // keeps the int8_t counter from overflowing.
    if(*lock_count == kUnlocked) {
        if(!list->empty() && remove_from_event_list(list) != pdFALSE && woken != nullptr) *woken = pdTRUE;
    } else {
        configASSERT(*lock_count < INT8_MAX);
        *lock_count = static_cast<int8_t>(*lock_count + 1);
    }
    (void)q;
}

} // namespace

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                        StaticQueue_t* pxStaticQueue, uint8_t ucQueueType) {
    configASSERT(uxQueueLength > 0);
    configASSERT(pxStaticQueue != nullptr);
    // Storage must be given exactly when items have a size.
    configASSERT(!(pucQueueStorage != nullptr && uxItemSize == 0));
    configASSERT(!(pucQueueStorage == nullptr && uxItemSize != 0));
    auto* q = reinterpret_cast<Queue_t*>(pxStaticQueue);
    // Zeroing leaves mutex_holder null and recursive_count 0 for every type.
    memset(static_cast<void*>(q), 0, sizeof(*q));
    // Item-less queues point at themselves so head is never none.
    q->head = uxItemSize == 0 ? reinterpret_cast<int8_t*>(q) : reinterpret_cast<int8_t*>(pucQueueStorage);
    q->length = uxQueueLength;
    q->item_size = uxItemSize;
    q->type = ucQueueType;
    reset_queue(q, true);
    return q;
}

// One slot with no item size. A count of 1 marks the mutex free, and a take drops it to 0.
QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t q = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    q->mutex_holder = nullptr;
    q->recursive_count = 0;
    q->messages_waiting = 1; // a new mutex is free
    return q;
}

// The queue length is the maximum count, and messages_waiting is the current count.
QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount != 0);
    configASSERT(uxInitialCount <= uxMaxCount);
    QueueHandle_t q =
        xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->messages_waiting = uxInitialCount;
    return q;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    configASSERT(xQueue != nullptr);
    reset_queue(xQueue, xNewQueue != pdFALSE);
    return pdPASS;
}

// Only checks the handle. The storage belongs to the caller, and nothing is released.
void vQueueDelete(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
}

uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    return xQueue->type;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    // Only the holder gives a mutex back; anyone else is refused.
    if(is_mutex(q) && q->mutex_holder != xTaskGetCurrentTaskHandle()) return pdFAIL;
    bool entry_time_set = false;
    TimeOut_t timeout;
    // Each pass retries under a critical section. An overwrite succeeds even on a full queue.
    for(;;) {
        taskENTER_CRITICAL();
        if(q->messages_waiting < q->length || xCopyPosition == queueOVERWRITE) {
            bool disinherited = copy_in(q, pvItemToQueue, xCopyPosition);
            if(!q->waiting_to_receive.empty()) {
                // Wakes one receiver, and yields when that receiver is more urgent. Without a
                // receiver, the yield happens only if giving the mutex lowered this task's
                // priority.
                if(remove_from_event_list(&q->waiting_to_receive) != pdFALSE) portYIELD_WITHIN_API();
            } else if(disinherited) {
                portYIELD_WITHIN_API();
            }
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        if(xTicksToWait == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        // The entry time is recorded once, so every retry counts against the caller's original
        // timeout.
        if(!entry_time_set) {
            internal_set_timeout_state(&timeout);
            entry_time_set = true;
        }
        taskEXIT_CRITICAL();

        // block_once returns false once the timeout has expired. Otherwise the loop retries after
        // a wake or a changed state.
        if(!block_once(q, &q->waiting_to_send, &timeout, &xTicksToWait, is_full, [] {})) return errQUEUE_FULL;
    }
}

// Never blocks. The wake goes through isr_wake and is only counted while a task has the queue
// locked.
BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    BaseType_t result;
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(q->messages_waiting < q->length || xCopyPosition == queueOVERWRITE) {
        (void)copy_in(q, pvItemToQueue, xCopyPosition);
        isr_wake(q, &q->waiting_to_receive, &q->tx_lock, pxHigherPriorityTaskWoken);
        result = pdPASS;
    } else {
        result = errQUEUE_FULL;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(q->item_size == 0);
    // From an interrupt, a mutex can be given only when no task holds it.
    configASSERT(!(is_mutex(q) && q->mutex_holder != nullptr));
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

// Shared by receive, peek and semaphore take.
static BaseType_t receive(Queue_t* q, void* buffer, TickType_t ticks, bool peek) {
    configASSERT(q != nullptr);
    configASSERT(!(buffer == nullptr && q->item_size != 0));
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && ticks != 0));
    bool entry_time_set = false;
    bool inherited = false;
    TimeOut_t timeout;
    for(;;) {
        taskENTER_CRITICAL();
        const UBaseType_t waiting = q->messages_waiting;
        if(waiting > 0) {
            if(peek) {
                int8_t* original = q->read_from;
                copy_out(q, buffer);
                q->read_from = original;
                // The item stays: another waiting reader may take it.
                if(!q->waiting_to_receive.empty() && remove_from_event_list(&q->waiting_to_receive) != pdFALSE) {
                    portYIELD_WITHIN_API();
                }
            } else {
                copy_out(q, buffer);
                q->messages_waiting = waiting - 1;
                // A successful take records the current task, as returned by
                // increment_mutex_held_count, as the holder.
                if(is_mutex(q)) q->mutex_holder = increment_mutex_held_count();
                // A slot was freed, so one blocked sender is woken.
                if(!q->waiting_to_send.empty() && remove_from_event_list(&q->waiting_to_send) != pdFALSE) {
                    portYIELD_WITHIN_API();
                }
            }
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        if(ticks == 0) {
            configASSERT(!inherited);
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if(!entry_time_set) {
            internal_set_timeout_state(&timeout);
            entry_time_set = true;
        }
        taskEXIT_CRITICAL();

        // Runs inside block_once just before waiting. It raises the mutex holder's priority, and
        // once inherited stays true.
        auto inherit = [&] {
            if(!is_mutex(q)) return;
            taskENTER_CRITICAL();
            inherited = priority_inherit(q->mutex_holder) != pdFALSE || inherited;
            taskEXIT_CRITICAL();
        };
        // Gives up only when the timeout has expired and the queue is still empty. If an item
        // arrived meanwhile, the loop takes it.
        if(!block_once(q, &q->waiting_to_receive, &timeout, &ticks, is_empty, inherit) && is_empty(q)) {
            if(inherited) {
                // Gave up waiting: the holder keeps only what the remaining waiters need.
                taskENTER_CRITICAL();
                // Drops the holder's priority to what the tasks still waiting require.
                priority_disinherit_after_timeout(q->mutex_holder, highest_waiting_priority(&q->waiting_to_receive));
                taskEXIT_CRITICAL();
            }
            return errQUEUE_EMPTY;
        }
    }
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    // For item-less queues, the buffer must be null.
    configASSERT(xQueue == nullptr || xQueue->item_size != 0 || pvBuffer == nullptr);
    return receive(xQueue, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    configASSERT(xQueue != nullptr && xQueue->item_size == 0);
    return receive(xQueue, nullptr, xTicksToWait, false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return receive(xQueue, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    configASSERT(!(pvBuffer == nullptr && q->item_size != 0));
    BaseType_t result;
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const UBaseType_t waiting = q->messages_waiting;
    // Unlike the task path, taking a mutex here records no holder.
    if(waiting > 0) {
        copy_out(q, pvBuffer);
        q->messages_waiting = waiting - 1;
        isr_wake(q, &q->waiting_to_send, &q->rx_lock, pxHigherPriorityTaskWoken);
        result = pdPASS;
    } else {
        result = pdFAIL;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
    Queue_t* q = xQueue;
    configASSERT(q != nullptr);
    // Only queues with sized items can be peeked from an interrupt.
    configASSERT(pvBuffer != nullptr && q->item_size != 0);
    BaseType_t result = pdFAIL;
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(q->messages_waiting > 0) {
        int8_t* original = q->read_from;
        copy_out(q, pvBuffer);
        q->read_from = original;
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    taskENTER_CRITICAL();
    UBaseType_t n = xQueue->messages_waiting;
    taskEXIT_CRITICAL();
    return n;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    return xQueue->messages_waiting;
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    taskENTER_CRITICAL();
    UBaseType_t n = xQueue->length - xQueue->messages_waiting;
    taskEXIT_CRITICAL();
    return n;
}

BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    return xQueue->messages_waiting == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    return xQueue->messages_waiting == xQueue->length ? pdTRUE : pdFALSE;
}

// Example: take, take, give, give moves the count 1, 2, 1, 0, and only the last give releases the
// mutex. Only the first take can block.
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    Queue_t* q = xMutex;
    configASSERT(q != nullptr);
    if(q->mutex_holder == xTaskGetCurrentTaskHandle()) {
        ++q->recursive_count;
        return pdPASS;
    }
    BaseType_t result = xQueueSemaphoreTake(q, xTicksToWait);
    if(result != pdFAIL) ++q->recursive_count;
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    Queue_t* q = xMutex;
    configASSERT(q != nullptr);
    // A give by any task other than the holder is refused and changes nothing.
    if(q->mutex_holder != xTaskGetCurrentTaskHandle()) return pdFAIL;
    --q->recursive_count;
    // The final give releases the mutex through the ordinary send, which clears the holder and may
    // lower its priority.
    if(q->recursive_count == 0) (void)xQueueGenericSend(q, nullptr, queueSEND_TO_BACK, queueSEND_TO_BACK);
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    configASSERT(xSemaphore != nullptr);
    taskENTER_CRITICAL();
    // Non-mutex queues report no holder.
    TaskHandle_t holder =
        xSemaphore->type == queueQUEUE_TYPE_MUTEX || xSemaphore->type == queueQUEUE_TYPE_RECURSIVE_MUTEX
            ? xSemaphore->mutex_holder
            : nullptr;
    taskEXIT_CRITICAL();
    return holder;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    configASSERT(xSemaphore != nullptr);
    return is_mutex(xSemaphore) ? xSemaphore->mutex_holder : nullptr;
}

} // extern "C"

namespace vesk::kernel {

// Locked so that interrupt sends during the wait are counted and answered by unlock. The task is
// placed on the list only when the queue is empty, and no yield happens here.
void queue_wait_for_message_restricted(QueueDefinition* queue, TickType_t ticks, bool indefinitely) {
    lock(queue);
    if(queue->messages_waiting == 0) place_on_event_list_restricted(&queue->waiting_to_receive, ticks, indefinitely);
    unlock(queue);
}

} // namespace vesk::kernel
