/*
 * Wraps a kernel mutex, plain or recursive, built statically inside a heap-allocated VeskMutex
 * whose address is also its kernel handle. The kind is not stored: each acquire and release asks
 * the kernel object for its queue type and picks the matching take or give call. A successful
 * acquire notifies the event-loop link with Out, and a successful release notifies it with In.
 * Acquire and release return an ISR error in interrupt context, alloc and free check against it,
 * and owner lookup works in both.
 */
#include "vesk_mutex.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include "vesk_check.h"
#include "vesk_event_loop_link.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

struct VeskMutex {
    // First member, so handle()'s cast and the address check in alloc hold.
    StaticSemaphore_t container;
    VeskEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle(VeskMutex* mutex) {
    return reinterpret_cast<SemaphoreHandle_t>(mutex);
}

// The type lives in the kernel object; anything but the two mutex kinds is a broken record.
VeskMutexType type_of(VeskMutex* mutex) {
    switch(ucQueueGetQueueType(handle(mutex))) {
    case queueQUEUE_TYPE_MUTEX:
        return VeskMutexTypeNormal;
    case queueQUEUE_TYPE_RECURSIVE_MUTEX:
        return VeskMutexTypeRecursive;
    default:
        vesk_crash(nullptr);
    }
}

} // namespace

VeskMutex* vesk_mutex_alloc(VeskMutexType type) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    auto* mutex = static_cast<VeskMutex*>(malloc(sizeof(VeskMutex)));
    SemaphoreHandle_t created = nullptr;
    if(type == VeskMutexTypeNormal) {
        created = xSemaphoreCreateMutexStatic(&mutex->container);
    } else if(type == VeskMutexTypeRecursive) {
        created = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    } else {
        vesk_crash(nullptr);
    }
    // The static create returns the container's address, which equals the block's address because
    // container comes first.
    vesk_check(created == handle(mutex));
    return mutex;
}

void vesk_mutex_free(VeskMutex* mutex) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(mutex);
    // Checks that no event loop is still subscribed to the link before the memory is released.
    vesk_event_loop_link_check_unsubscribed(&mutex->event_loop_link);
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout) {
    vesk_check(mutex);
    if(vesk_kernel_is_irq_or_masked()) {
        return VeskStatusErrorISR;
    }
    // A recursive take lets the holder take again, and each take needs its own release before
    // others can acquire.
    const BaseType_t taken = type_of(mutex) == VeskMutexTypeRecursive ? xSemaphoreTakeRecursive(handle(mutex), timeout)
                                                                      : xSemaphoreTake(handle(mutex), timeout);
    if(taken != pdPASS) {
        // Zero timeout means the call did not wait, so failure is reported as busy rather than
        // timed out.
        return timeout ? VeskStatusErrorTimeout : VeskStatusErrorResource;
    }
    vesk_event_loop_link_notify(&mutex->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

VeskStatus vesk_mutex_release(VeskMutex* mutex) {
    vesk_check(mutex);
    if(vesk_kernel_is_irq_or_masked()) {
        return VeskStatusErrorISR;
    }
    // Only the holder may give; not every kernel path refuses a stranger's give by itself.
    if(xSemaphoreGetMutexHolder(handle(mutex)) != xTaskGetCurrentTaskHandle()) {
        return VeskStatusErrorResource;
    }
    const BaseType_t given = type_of(mutex) == VeskMutexTypeRecursive ? xSemaphoreGiveRecursive(handle(mutex))
                                                                      : xSemaphoreGive(handle(mutex));
    if(given != pdPASS) {
        return VeskStatusErrorResource;
    }
    // Announced only after the give succeeded, so waiters in an event loop see the mutex as free.
    vesk_event_loop_link_notify(&mutex->event_loop_link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex) {
    vesk_check(mutex);
    if(vesk_kernel_is_irq_or_masked()) {
        // The interrupt variant is used because the thread-context query is not meant for
        // interrupts.
        return xSemaphoreGetMutexHolderFromISR(handle(mutex));
    }
    return xSemaphoreGetMutexHolder(handle(mutex));
}
