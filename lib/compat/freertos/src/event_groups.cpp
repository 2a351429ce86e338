// Event groups: tasks wait for any or all of 24 bits; interrupts set and clear bits
// through the timer service task, because waking every matching waiter is unbounded work.
#include <string.h>

#include "event_groups.h"
#include "kernel_internal.h"
#include "timers.h"

using namespace vesk::kernel;

namespace {

// Flags that share a waiter's event-item value with the 24 user bits in its lower part. Example:
// waiting for all of 0x05 with clearing gives 0x05 | 0x01000000 | 0x04000000 = 0x05000005.
constexpr EventBits_t kClearOnExit = 0x01000000u;
constexpr EventBits_t kUnblockedByBits = 0x02000000u;
constexpr EventBits_t kWaitForAll = 0x04000000u;
// Covers every flag, including kEventItemValueInUse, so masking with it leaves only user bits.
// Public calls assert that their bits stay outside it.
constexpr EventBits_t kControlBytes = 0xFF000000u;

} // namespace

// Lives inside the caller's StaticEventGroup_t. bits is the group's current value, and waiting
// holds the event items of blocked tasks, each valued with wanted bits plus flags.
struct EventGroupDef_t {
    EventBits_t bits;
    List waiting;
};

static_assert(sizeof(EventGroupDef_t) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");

namespace {

// Example: current 0x6 and wanted 0x3 give false when all bits are wanted (0x2 != 0x3) and true
// when any will do.
bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

// After a wait: the bits the waker reported or, on a timeout, the bits as they are now
// (cleared when they satisfy the wait and clearing was asked for).
EventBits_t finish_wait(EventGroupHandle_t group, EventBits_t wanted, bool clear, bool all, BaseType_t yielded) {
    // The task is already on the wait list. If resuming the scheduler did not switch away,
    // yielding here makes it actually sleep until it is woken or times out.
    if(yielded == pdFALSE) portYIELD_WITHIN_API();
    EventBits_t result = reset_event_item_value() & ~kEventItemValueInUse;
    // No waker flag means the wait timed out. The bits are then read now, and cleared only if they
    // happen to satisfy the wait.
    if((result & kUnblockedByBits) == 0) {
        taskENTER_CRITICAL();
        result = group->bits;
        if(clear && satisfied(result, wanted, all)) group->bits &= ~wanted;
        taskEXIT_CRITICAL();
    }
    // A task woken by vEventGroupDelete carries kUnblockedByBits alone, so it gets 0 here.
    return result & ~kControlBytes;
}

// Runs later in the timer service task, where walking the waiters under a suspended scheduler is
// allowed.
void set_bits_callback(void* group, uint32_t bits) {
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_callback(void* group, uint32_t bits) {
    (void)xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

} // namespace

extern "C" {

// Zeroes the bits and empties the wait list inside the caller's buffer. Nothing is allocated.
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    configASSERT(pxEventGroupBuffer != nullptr);
    auto* group = reinterpret_cast<EventGroupDef_t*>(pxEventGroupBuffer);
    memset(static_cast<void*>(group), 0, sizeof(*group));
    list_init(&group->waiting);
    return group;
}

// Wakes every waiter with no bits, so each of them returns 0 from its wait. The loop ends only
// because each removal takes the head item off the list. The buffer itself stays the caller's.
void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    configASSERT(xEventGroup != nullptr);
    vTaskSuspendAll();
    while(!xEventGroup->waiting.empty()) {
        remove_from_unordered_event_list(xEventGroup->waiting.head(), kUnblockedByBits);
    }
    (void)xTaskResumeAll();
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToWaitFor, BaseType_t xClearOnExit,
                                BaseType_t xWaitForAllBits, TickType_t xTicksToWait) {
    configASSERT(xEventGroup != nullptr);
    // Wanted bits must be non-zero and confined to the low 24 bits. Blocking is refused while the
    // scheduler is suspended.
    configASSERT((uxBitsToWaitFor & kControlBytes) == 0);
    configASSERT(uxBitsToWaitFor != 0);
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    EventBits_t result;
    bool waited = false;
    vTaskSuspendAll();
    {
        const EventBits_t current = xEventGroup->bits;
        // Already satisfied: returns the bits as they were before any clearing.
        if(satisfied(current, uxBitsToWaitFor, xWaitForAllBits != pdFALSE)) {
            result = current;
            xTicksToWait = 0;
            if(xClearOnExit != pdFALSE) xEventGroup->bits &= ~uxBitsToWaitFor;
        } else if(xTicksToWait == 0) {
            result = current;
        } else {
            // The wait's options travel in the item value, because xEventGroupSetBits decides from
            // that value alone whether to wake and clear.
            EventBits_t control =
                (xClearOnExit != pdFALSE ? kClearOnExit : 0) | (xWaitForAllBits != pdFALSE ? kWaitForAll : 0);
            place_on_unordered_event_list(&xEventGroup->waiting, uxBitsToWaitFor | control, xTicksToWait);
            result = 0;
            waited = true;
        }
    }
    // Resumes before finish_wait, which may yield and would otherwise block with the scheduler
    // suspended.
    BaseType_t yielded = xTaskResumeAll();
    if(waited) {
        result =
            finish_wait(xEventGroup, uxBitsToWaitFor, xClearOnExit != pdFALSE, xWaitForAllBits != pdFALSE, yielded);
    }
    return result;
}

// Works with the scheduler suspended rather than in a critical section, so interrupts reach it
// only through xEventGroupSetBitsFromISR.
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet) {
    configASSERT(xEventGroup != nullptr);
    configASSERT((uxBitsToSet & kControlBytes) == 0);
    EventBits_t to_clear = 0;
    vTaskSuspendAll();
    xEventGroup->bits |= uxBitsToSet;
    ListItem* end = xEventGroup->waiting.end_item();
    ListItem* item = xEventGroup->waiting.head();
    while(item != end) {
        // Saved first because removal unlinks the item.
        ListItem* next = item->next;
        const EventBits_t value = item->value & ~kEventItemValueInUse;
        const EventBits_t wanted = value & ~kControlBytes;
        if(satisfied(xEventGroup->bits, wanted, (value & kWaitForAll) != 0)) {
            // Clearing waits until every waiter has been tested against the same bits. Example:
            // bits 0x3, where A wants any of 0x1 with clearing and B wants all of 0x3. Both wake,
            // and only then is 0x1 cleared.
            if(value & kClearOnExit) to_clear |= wanted;
            // The waiter learns the bits as they were before any clearing.
            remove_from_unordered_event_list(item, xEventGroup->bits | kUnblockedByBits);
        }
        item = next;
    }
    xEventGroup->bits &= ~to_clear;
    // Returns the bits after that clearing, so the result may lack bits that were just set (0x2 in
    // the example above).
    EventBits_t result = xEventGroup->bits;
    (void)xTaskResumeAll();
    return result;
}

// Clearing can never satisfy a waiter, so a short critical section replaces the walk of the wait
// list. The result is the bits before clearing.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear) {
    configASSERT(xEventGroup != nullptr);
    configASSERT((uxBitsToClear & kControlBytes) == 0);
    taskENTER_CRITICAL();
    EventBits_t before = xEventGroup->bits;
    xEventGroup->bits &= ~uxBitsToClear;
    taskEXIT_CRITICAL();
    return before;
}

// A rendezvous: sets the caller's bits, then waits for all of uxBitsToWaitFor and clears them on
// success.
EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet, EventBits_t uxBitsToWaitFor,
                            TickType_t xTicksToWait) {
    configASSERT(xEventGroup != nullptr);
    configASSERT((uxBitsToWaitFor & kControlBytes) == 0 && uxBitsToWaitFor != 0);
    EventBits_t result;
    bool waited = false;
    vTaskSuspendAll();
    {
        // Captured before setting, because the set may wake other waiters whose clearing removes
        // bits this test needs.
        const EventBits_t original = xEventGroup->bits;
        (void)xEventGroupSetBits(xEventGroup, uxBitsToSet);
        // Example: original 0x1, set 0x2, wanted 0x3. This succeeds even if a woken waiter has
        // already cleared 0x1.
        if(((original | uxBitsToSet) & uxBitsToWaitFor) == uxBitsToWaitFor) {
            result = original | uxBitsToSet;
            xEventGroup->bits &= ~uxBitsToWaitFor;
        } else if(xTicksToWait == 0) {
            result = xEventGroup->bits;
        } else {
            // Always waits for all bits and clears them on exit.
            place_on_unordered_event_list(&xEventGroup->waiting, uxBitsToWaitFor | kClearOnExit | kWaitForAll,
                                          xTicksToWait);
            result = 0;
            waited = true;
        }
    }
    BaseType_t yielded = xTaskResumeAll();
    if(waited) result = finish_wait(xEventGroup, uxBitsToWaitFor, true, true, yielded);
    return result;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    configASSERT(xEventGroup != nullptr);
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    EventBits_t bits = xEventGroup->bits;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return bits;
}

// Only queues a call to the timer service task. A pass means it was queued, and the bits change
// when set_bits_callback runs.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xEventGroup != nullptr);
    return xTimerPendFunctionCallFromISR(set_bits_callback, xEventGroup, uxBitsToSet, pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear) {
    configASSERT(xEventGroup != nullptr);
    // Also deferred. No woken flag is passed, so the caller learns nothing about a woken service
    // task.
    return xTimerPendFunctionCallFromISR(clear_bits_callback, xEventGroup, uxBitsToClear, nullptr);
}

} // extern "C"
