/*
 * Wraps a kernel static queue of fixed-size messages in one heap block. The block holds the
 * VeskMessageQueue header, whose first member is the kernel's queue container, so the block's
 * address doubles as the queue handle, followed by msg_count * msg_size bytes of message storage.
 * Put and get both go through one transfer template, which picks the interrupt or thread kernel
 * call and, on success, notifies the event-loop link with In or Out. An event loop reads readiness
 * through the exported contract, whose level callback passes on whether messages are waiting and
 * whether space remains. Allocation is checked to happen outside interrupt context.
 */
#include "vesk_message_queue.h"

#include <FreeRTOS.h>
#include <queue.h>

#include "vesk_check.h"
#include "vesk_event_loop_link.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

struct VeskMessageQueue {
    // Must stay the first member: handle() casts the struct's address to the kernel handle, and
    // alloc checks that the kernel returned that same address.
    StaticQueue_t container;
    VeskEventLoopLink event_loop_link;
    // Capacity in messages, kept because space is derived as msg_count minus the kernel's waiting
    // count.
    uint32_t msg_count;
    // The message storage follows in the same allocation.
};

namespace {

QueueHandle_t handle(VeskMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(queue);
}

uint8_t* storage(VeskMessageQueue* queue) {
    // Storage begins right after the header, so alloc sizes the block as sizeof(VeskMessageQueue)
    // plus the storage bytes.
    return reinterpret_cast<uint8_t*>(queue + 1);
}

VeskEventLoopLink* get_link(void* object) {
    return &static_cast<VeskMessageQueue*>(object)->event_loop_link;
}

bool get_level(void* object, VeskEventLoopEvent event) {
    auto* queue = static_cast<VeskMessageQueue*>(object);
    // Hands the link helper both facts, "has messages" and "has room"; the helper chooses which
    // one applies to the event.
    return vesk_event_loop_link_level(event, vesk_message_queue_get_count(queue) > 0,
                                      vesk_message_queue_get_space(queue) > 0);
}

} // namespace

const VeskEventLoopContract vesk_message_queue_event_loop_contract = {get_link, get_level};

VeskMessageQueue* vesk_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(msg_count > 0 && msg_size > 0);
    // Multiplying in 64 bits keeps the product exact: 65536 messages of 65536 bytes make 2^32,
    // which would wrap to 0 in 32 bits. The next check rejects totals that would overflow size_t
    // once the header is added.
    const uint64_t storage_size = uint64_t{msg_count} * msg_size;
    vesk_check(storage_size <= SIZE_MAX - sizeof(VeskMessageQueue));
    auto* queue = static_cast<VeskMessageQueue*>(malloc(sizeof(VeskMessageQueue) + size_t(storage_size)));
    queue->msg_count = msg_count;
    // The kernel builds the queue inside container, and the check confirms that the handle
    // returned is the block itself, which handle() relies on.
    vesk_check(xQueueCreateStatic(msg_count, msg_size, storage(queue), &queue->container) == handle(queue));
    return queue;
}

namespace {

// Put and get differ only in the kernel calls and the event they announce.
template <typename Message, typename FromIsr, typename FromThread>
VeskStatus transfer(VeskMessageQueue* queue, Message msg, uint32_t timeout, VeskEventLoopEvent event, FromIsr from_isr,
                    FromThread from_thread) {
    vesk_check(queue);
    if(vesk_kernel_is_irq_or_masked()) {
        // An interrupt cannot block, so a nonzero timeout is rejected as a parameter error instead
        // of being ignored.
        if(!msg || timeout) {
            return VeskStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(from_isr(handle(queue), msg, &woken) != pdTRUE) {
            return VeskStatusErrorResource;
        }
        // Requests a context switch at interrupt exit if the transfer woke a higher-priority task.
        portYIELD_FROM_ISR(woken);
    } else {
        if(!msg) {
            return VeskStatusErrorParameter;
        }
        if(from_thread(handle(queue), msg, timeout) != pdPASS) {
            // With zero timeout, a full or empty queue is a resource error; with a wait, failure
            // means the wait ran out.
            return timeout ? VeskStatusErrorTimeout : VeskStatusErrorResource;
        }
    }
    // Reached only after a successful transfer, so subscribers hear only of real changes.
    vesk_event_loop_link_notify(&queue->event_loop_link, event);
    return VeskStatusOk;
}

} // namespace

VeskStatus vesk_message_queue_put(VeskMessageQueue* queue, const void* msg, uint32_t timeout) {
    return transfer(
        queue, msg, timeout, VeskEventLoopEventIn,
        [](QueueHandle_t q, const void* m, BaseType_t* woken) { return xQueueSendToBackFromISR(q, m, woken); },
        [](QueueHandle_t q, const void* m, uint32_t wait) { return xQueueSendToBack(q, m, wait); });
}

VeskStatus vesk_message_queue_get(VeskMessageQueue* queue, void* msg, uint32_t timeout) {
    return transfer(
        queue, msg, timeout, VeskEventLoopEventOut,
        [](QueueHandle_t q, void* m, BaseType_t* woken) { return xQueueReceiveFromISR(q, m, woken); },
        [](QueueHandle_t q, void* m, uint32_t wait) { return xQueueReceive(q, m, wait); });
}

uint32_t vesk_message_queue_get_count(VeskMessageQueue* queue) {
    vesk_check(queue);
    if(vesk_kernel_is_irq_or_masked()) {
        return uxQueueMessagesWaitingFromISR(handle(queue));
    }
    return uxQueueMessagesWaiting(handle(queue));
}

uint32_t vesk_message_queue_get_space(VeskMessageQueue* queue) {
    vesk_check(queue);
    // Capacity minus waiting, e.g. msg_count 8 with 3 waiting gives 5. The count is read once, so
    // concurrent puts or gets can make the value stale at once.
    return queue->msg_count - vesk_message_queue_get_count(queue);
}
