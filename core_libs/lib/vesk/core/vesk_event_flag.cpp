/*
 * Wraps a FreeRTOS static event group in a heap record whose first member is the group itself, so
 * the record's address is also the kernel handle. Set, clear and wait pass straight to the group
 * and then tell a subscribed event loop through the embedded link: In when requested bits were
 * set, Out when they were cleared or a wait was met. From an interrupt, set and clear use the
 * deferred FromISR calls.
 */
#include "vesk_event_flag.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>

#include "vesk_check.h"
#include "vesk_common_defines.h"
#include "vesk_event_loop_link.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

struct VeskEventFlag {
    StaticEventGroup_t container;
    VeskEventLoopLink event_loop_link;
};

namespace {

// This works only because container is the first member; alloc checks that the kernel's handle
// equals this address.
EventGroupHandle_t handle(VeskEventFlag* flag) {
    return reinterpret_cast<EventGroupHandle_t>(flag);
}

// Any bit from 24 up is rejected, e.g. 0x01000000 crashes, since FreeRTOS keeps the top byte of an
// event group for its own control bits.
void check_bits(uint32_t bits) {
    vesk_check((bits & VESK_EVENT_FLAG_INVALID_BITS) == 0);
}

// Notify when the operation succeeded and touched one of the requested bits.
void notify_if_touched(VeskEventFlag* flag, uint32_t result, uint32_t bits, VeskEventLoopEvent event) {
    if(!(result & VeskFlagError) && (result & bits)) {
        vesk_event_loop_link_notify(&flag->event_loop_link, event);
    }
}

} // namespace

VeskEventFlag* vesk_event_flag_alloc(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    auto* flag = static_cast<VeskEventFlag*>(malloc(sizeof(VeskEventFlag)));
    vesk_check(xEventGroupCreateStatic(&flag->container) == handle(flag));
    return flag;
}

void vesk_event_flag_free(VeskEventFlag* flag) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(flag);
    vesk_event_loop_link_check_unsubscribed(&flag->event_loop_link);
    vEventGroupDelete(handle(flag));
    free(flag);
}

uint32_t vesk_event_flag_set(VeskEventFlag* flag, uint32_t bits) {
    vesk_check(flag);
    check_bits(bits);
    uint32_t result;
    const bool from_isr = vesk_kernel_is_irq_or_masked();
    // Once the bits are set, a task that waits for them may free the flag (a request's done
    // flag): no task runs until the event loop has been told, which still reads the flag.
    if(!from_isr) vTaskSuspendAll();
    {
        vesk::CriticalSection critical;
        if(from_isr) {
            // An interrupt may not walk the waiting tasks: the kernel applies the set later.
            BaseType_t woken = pdFALSE;
            // pdFAIL means the request could not be queued to the kernel's timer task. Success
            // only means the set is pending, so the result reports `bits` rather than the group's
            // value.
            if(xEventGroupSetBitsFromISR(handle(flag), bits, &woken) == pdFAIL) {
                result = VeskFlagErrorResource;
            } else {
                result = bits;
                portYIELD_FROM_ISR(woken);
            }
        } else {
            result = xEventGroupSetBits(handle(flag), bits);
        }
    }
    notify_if_touched(flag, result, bits, VeskEventLoopEventIn);
    if(!from_isr) (void)xTaskResumeAll();
    return result;
}

uint32_t vesk_event_flag_clear(VeskEventFlag* flag, uint32_t bits) {
    vesk_check(flag);
    check_bits(bits);
    uint32_t result;
    if(vesk_kernel_is_irq_or_masked()) {
        // Read before the deferred clear is applied, so this matches the thread path's
        // bits-before-clear result.
        result = xEventGroupGetBitsFromISR(handle(flag));
        if(xEventGroupClearBitsFromISR(handle(flag), bits) == pdFAIL) {
            result = VeskFlagErrorResource;
        } else {
            // The deferred clear reports no woken task, so a switch is always requested.
            portYIELD_FROM_ISR(pdTRUE);
        }
    } else {
        result = xEventGroupClearBits(handle(flag), bits);
    }
    notify_if_touched(flag, result, bits, VeskEventLoopEventOut);
    return result;
}

uint32_t vesk_event_flag_wait(VeskEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(flag);
    check_bits(bits);
    const bool wait_all = options & VeskFlagWaitAll;
    const bool clear = !(options & VeskFlagNoClear);
    const uint32_t result =
        xEventGroupWaitBits(handle(flag), bits, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);
    // Success is judged from the returned bits because FreeRTOS also returns the group value on
    // timeout; e.g. bits 0x3 with WaitAll and a result of 0x1 is not met.
    const bool met = wait_all ? (result & bits) == bits : (result & bits) != 0;
    if(!met) {
        // A zero timeout is a poll, so a miss is reported as a resource error rather than a
        // timeout.
        return timeout ? VeskFlagErrorTimeout : VeskFlagErrorResource;
    }
    // Sent on every met wait, whether or not the bits were cleared.
    vesk_event_loop_link_notify(&flag->event_loop_link, VeskEventLoopEventOut);
    return result;
}
