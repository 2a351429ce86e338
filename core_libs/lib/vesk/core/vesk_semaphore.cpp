/*
 * Wraps a kernel binary or counting semaphore built statically inside a heap-allocated
 * VeskSemaphore whose address is also the kernel handle. A maximum of 1 chooses the binary kind,
 * and any larger maximum the counting kind. max_count is kept so that space can be computed as the
 * maximum minus the current count. Acquire and release pick the interrupt or thread kernel call by
 * context and, on success, notify the event-loop link with Out or In. The exported contract lets
 * an event loop ask whether the count is nonzero and whether room remains.
 */
#include "vesk_semaphore.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include "vesk_check.h"
#include "vesk_event_loop_link.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

struct VeskSemaphore {
    StaticSemaphore_t container;
    VeskEventLoopLink event_loop_link;
    // The kernel does not report the maximum back, so it is kept here for
    // vesk_semaphore_get_space.
    uint32_t max_count;
};

namespace {

SemaphoreHandle_t handle(VeskSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(semaphore);
}

VeskEventLoopLink* get_link(void* object) {
    return &static_cast<VeskSemaphore*>(object)->event_loop_link;
}

bool get_level(void* object, VeskEventLoopEvent event) {
    auto* semaphore = static_cast<VeskSemaphore*>(object);
    return vesk_event_loop_link_level(event, vesk_semaphore_get_count(semaphore) > 0,
                                      vesk_semaphore_get_space(semaphore) > 0);
}

} // namespace

const VeskEventLoopContract vesk_semaphore_event_loop_contract = {get_link, get_level};

VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(max_count > 0 && max_count >= initial_count);
    auto* semaphore = static_cast<VeskSemaphore*>(malloc(sizeof(VeskSemaphore)));
    semaphore->max_count = max_count;
    if(max_count == 1) {
        // A binary semaphore starts empty in the kernel, so an initial count of 1 is applied by a
        // give right after creation.
        vesk_check(xSemaphoreCreateBinaryStatic(&semaphore->container) == handle(semaphore));
        if(initial_count) {
            vesk_check(xSemaphoreGive(handle(semaphore)) == pdPASS);
        }
    } else {
        // The counting kind takes its initial count directly, so it needs no extra give.
        vesk_check(xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container) ==
                   handle(semaphore));
    }
    return semaphore;
}

VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout) {
    vesk_check(semaphore);
    if(vesk_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait, so only a zero timeout is accepted there.
        if(timeout) {
            return VeskStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS) {
            return VeskStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreTake(handle(semaphore), timeout) != pdPASS) {
        // Zero timeout failure means the count was 0; with a wait, it means the wait ran out.
        return timeout ? VeskStatusErrorTimeout : VeskStatusErrorResource;
    }
    vesk_event_loop_link_notify(&semaphore->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    if(vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        // A give fails when the count is already at the maximum, e.g. giving a binary semaphore
        // twice.
        if(xSemaphoreGiveFromISR(handle(semaphore), &woken) != pdPASS) {
            return VeskStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreGive(handle(semaphore)) != pdPASS) {
        return VeskStatusErrorResource;
    }
    vesk_event_loop_link_notify(&semaphore->event_loop_link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    if(vesk_kernel_is_irq_or_masked()) {
        return uxSemaphoreGetCountFromISR(handle(semaphore));
    }
    return uxSemaphoreGetCount(handle(semaphore));
}

uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    // Maximum minus current count, e.g. max 5 with count 2 gives 3.
    return semaphore->max_count - vesk_semaphore_get_count(semaphore);
}
