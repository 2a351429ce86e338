// Stream buffers: one writer, one reader, a byte ring of which one byte always stays
// unused. A blocked reader is woken by the writer once the trigger level is reached; a
// blocked writer is woken by any read. Both wait on notification slot 0.
#include <string.h>

#include "kernel_internal.h"
#include "stream_buffer.h"

using namespace vesk::kernel;

// Control block placed inside the caller's StaticStreamBuffer_t. Head and tail are indices in [0,
// length). Equal indices mean empty, and head one slot behind tail means full, so the ring holds
// at most length - 1 bytes.
struct StreamBufferDef_t {
    volatile size_t tail; // next byte to read
    volatile size_t head; // next byte to write
    size_t length;        // storage size
    // Number of buffered bytes that makes a send wake the blocked reader. Create and
    // xStreamBufferSetTriggerLevel keep it in [1, length - 1], so the ring can always reach it.
    size_t trigger_level;
    // Each of these holds the single task blocked in receive or send, or null. The blocked task
    // sets its own entry; wake or wake_from_isr clears it after notifying, and the waiter clears
    // it again after its wait.
    volatile TaskHandle_t waiting_to_receive;
    volatile TaskHandle_t waiting_to_send;
    uint8_t* storage;
};

// Create reinterprets the caller's static block as this struct, so the struct must fit inside it.
static_assert(sizeof(StreamBufferDef_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

namespace {

constexpr UBaseType_t kNotifyIndex = 0;

// Adding length before subtracting keeps the unsigned difference from going below zero. With
// length 8, head 2 and tail 6: 8 + 2 - 6 = 4 bytes. With head 6 and tail 2: 8 + 6 - 2 = 12, which
// is at least 8, so the result is 4.
size_t bytes_in(const StreamBufferDef_t* b) {
    size_t count = b->length + b->head - b->tail;
    if(count >= b->length) count -= b->length;
    return count;
}

// The one always-unused byte is subtracted here, so an 8-byte ring holding 7 bytes reports 0
// space. This keeps a full ring from looking empty.
size_t space_in(const StreamBufferDef_t* b) {
    return b->length - 1 - bytes_in(b);
}

size_t write_bytes(StreamBufferDef_t* b, const uint8_t* data, size_t count) {
    // The first chunk runs from head up to the end of storage, and the rest wraps to index 0. With
    // length 8, head 6 and count 5, 2 bytes go to 6..7 and 3 bytes to 0..2, and head becomes 3.
    // The caller keeps count within space_in, so the bytes never reach tail.
    size_t first = count < b->length - b->head ? count : b->length - b->head;
    memcpy(b->storage + b->head, data, first);
    if(count > first) memcpy(b->storage, data + first, count - first);
    size_t head = b->head + count;
    if(head >= b->length) head -= b->length;
    b->head = head;
    return count;
}

size_t read_bytes(StreamBufferDef_t* b, uint8_t* data, size_t count) {
    // Mirror of write_bytes for the reading side. The caller keeps count within bytes_in, so tail
    // never passes head.
    size_t first = count < b->length - b->tail ? count : b->length - b->tail;
    memcpy(data, b->storage + b->tail, first);
    if(count > first) memcpy(data + first, b->storage, count - first);
    size_t tail = b->tail + count;
    if(tail >= b->length) tail -= b->length;
    b->tail = tail;
    return count;
}

// Copies in as much as fits (masked by the caller); *reached: the trigger level is met.
size_t put(StreamBufferDef_t* b, const void* data, size_t length, bool* reached) {
    // A message larger than the free space is cut short here: only the bytes that fit are written.
    size_t space = space_in(b);
    size_t count = length < space ? length : space;
    if(count > 0) write_bytes(b, static_cast<const uint8_t*>(data), count);
    *reached = bytes_in(b) >= b->trigger_level;
    return count;
}

// Copies out as much as there is, up to length (masked by the caller).
size_t take(StreamBufferDef_t* b, void* data, size_t length) {
    // A length of 0, or an empty ring, gives a count of 0 and leaves tail unchanged.
    size_t available = bytes_in(b);
    size_t count = length < available ? length : available;
    if(count > 0) read_bytes(b, static_cast<uint8_t*>(data), count);
    return count;
}

// Wakes the task waiting in `slot`, from a thread.
void wake(volatile TaskHandle_t* slot) {
    // The scheduler is suspended rather than interrupts masked. The notified task can become
    // ready, but it cannot run until xTaskResumeAll, so it never sees the slot before it is
    // cleared.
    vTaskSuspendAll();
    if(*slot != nullptr) {
        (void)xTaskNotifyIndexed(*slot, kNotifyIndex, 0, eNoAction);
        *slot = nullptr;
    }
    (void)xTaskResumeAll();
}

void wake_from_isr(volatile TaskHandle_t* slot, BaseType_t* woken) {
    // Interrupt context cannot suspend the scheduler, so interrupts are masked around the test and
    // clear instead. *woken is only written through the notify call.
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(*slot != nullptr) {
        (void)xTaskNotifyIndexedFromISR(*slot, kNotifyIndex, 0, eNoAction, woken);
        *slot = nullptr;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
}

} // namespace

extern "C" {

// Zeroing the block starts the ring empty, with head and tail at 0 and both waiting slots null.
// The size must exceed 1 because one byte always stays unused. A trigger of 0 is raised to 1, so a
// send that stores nothing never counts as reaching it.
StreamBufferHandle_t xStreamBufferCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                               uint8_t* pucStreamBufferStorageArea,
                                               StaticStreamBuffer_t* pxStaticStreamBuffer) {
    configASSERT(pucStreamBufferStorageArea != nullptr);
    configASSERT(pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 1);
    configASSERT(xTriggerLevelBytes < xBufferSizeBytes);
    if(xTriggerLevelBytes == 0) xTriggerLevelBytes = 1;
    auto* b = reinterpret_cast<StreamBufferDef_t*>(pxStaticStreamBuffer);
    memset(static_cast<void*>(b), 0, sizeof(*b));
    b->storage = pucStreamBufferStorageArea;
    b->length = xBufferSizeBytes;
    b->trigger_level = xTriggerLevelBytes;
    return b;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
}

// Refuses with pdFAIL while any task is blocked on the buffer, because moving the indices under a
// waiter would break its view of the data. Otherwise the ring is emptied inside a critical
// section.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    if(xStreamBuffer->waiting_to_receive == nullptr && xStreamBuffer->waiting_to_send == nullptr) {
        xStreamBuffer->head = 0;
        xStreamBuffer->tail = 0;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

// A level of 0 becomes 1. A level at or above length is rejected with pdFALSE, because at most
// length - 1 bytes ever fit and the level could never be reached.
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    configASSERT(xStreamBuffer != nullptr);
    if(xTriggerLevel == 0) xTriggerLevel = 1;
    if(xTriggerLevel >= xStreamBuffer->length) return pdFALSE;
    xStreamBuffer->trigger_level = xTriggerLevel;
    return pdTRUE;
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    StreamBufferDef_t* b = xStreamBuffer;
    configASSERT(b != nullptr);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    // With a timeout, the loop waits until the whole message fits. When time runs out it falls
    // through, and put writes whatever fits. For example, sending 10 bytes to an empty 8-byte ring
    // waits for the full timeout and then writes 7 bytes.
    if(xTicksToWait != 0) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        for(;;) {
            taskENTER_CRITICAL();
            // The notification state is cleared before the task registers. A stale notification
            // from an earlier wake would otherwise end the coming wait at once.
            if(space_in(b) < xDataLengthBytes) {
                (void)xTaskNotifyStateClearIndexed(nullptr, kNotifyIndex);
                configASSERT(b->waiting_to_send == nullptr);
                b->waiting_to_send = xTaskGetCurrentTaskHandle();
            } else {
                taskEXIT_CRITICAL();
                break;
            }
            taskEXIT_CRITICAL();
            (void)xTaskNotifyWaitIndexed(kNotifyIndex, 0, 0, nullptr, xTicksToWait);
            // Cleared here as well as by the waker, because on a timeout no reader cleared it.
            // xTaskCheckForTimeOut then shrinks xTicksToWait, so each retry waits only for the
            // remaining time.
            b->waiting_to_send = nullptr;
            if(xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE) break;
        }
    }
    bool reached;
    taskENTER_CRITICAL();
    size_t count = put(b, pvTxData, xDataLengthBytes, &reached);
    taskEXIT_CRITICAL();
    // The reader is woken outside the critical section, and only when this call stored bytes and
    // the buffered total reached the trigger level.
    if(count > 0 && reached) wake(&b->waiting_to_receive);
    return count;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* pxHigherPriorityTaskWoken) {
    StreamBufferDef_t* b = xStreamBuffer;
    configASSERT(b != nullptr);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    bool reached;
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    size_t count = put(b, pvTxData, xDataLengthBytes, &reached);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    if(count > 0 && reached) wake_from_isr(&b->waiting_to_receive, pxHigherPriorityTaskWoken);
    return count;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    StreamBufferDef_t* b = xStreamBuffer;
    configASSERT(b != nullptr);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    size_t available;
    // The reader waits at most once, and only when the ring is empty. After a notification or a
    // timeout it takes whatever is present, so it may still return 0.
    if(xTicksToWait != 0) {
        taskENTER_CRITICAL();
        available = bytes_in(b);
        if(available == 0) {
            (void)xTaskNotifyStateClearIndexed(nullptr, kNotifyIndex);
            configASSERT(b->waiting_to_receive == nullptr);
            b->waiting_to_receive = xTaskGetCurrentTaskHandle();
        }
        taskEXIT_CRITICAL();
        if(available == 0) {
            (void)xTaskNotifyWaitIndexed(kNotifyIndex, 0, 0, nullptr, xTicksToWait);
            b->waiting_to_receive = nullptr;
        }
    }
    taskENTER_CRITICAL();
    size_t count = take(b, pvRxData, xBufferLengthBytes);
    taskEXIT_CRITICAL();
    // Any successful read frees space, so a blocked writer is always woken to re-check whether its
    // message now fits.
    if(count > 0) wake(&b->waiting_to_send);
    return count;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    StreamBufferDef_t* b = xStreamBuffer;
    configASSERT(b != nullptr);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    size_t count = take(b, pvRxData, xBufferLengthBytes);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    // Same rule as the task version: the writer is woken only if at least one byte was taken.
    if(count > 0) wake_from_isr(&b->waiting_to_send, pxHigherPriorityTaskWoken);
    return count;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    return bytes_in(xStreamBuffer);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    return space_in(xStreamBuffer);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferBytesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferSpacesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

} // extern "C"
