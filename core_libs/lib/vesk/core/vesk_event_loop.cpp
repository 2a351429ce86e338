/*
 * Runs a dispatcher owned by one thread. Each subscription is a VeskEventLoopItem that sits in the
 * loop's address-ordered map and in one slot of its object's link. An object operation calls
 * vesk_event_loop_link_notify, which queues the item once on waiting_list inside a critical
 * section and sets VeskEventLoopFlagEvent in the owner's notification slot. vesk_event_loop_run
 * sleeps on that slot until the nearest timer or tick is due. It then handles stop, one waiting
 * item, the timer queue and custom events, and finally one expired timer or else the tick. Lists
 * shared with interrupts change only inside critical sections, and callbacks run outside them.
 */
#include "vesk_event_loop.h"

#include <FreeRTOS.h>
#include <task.h>

#include "vesk_check.h"
#include "vesk_common_defines.h"
#include "vesk_event_loop_i.h"
#include "vesk_kernel.h"
#include "vesk_log.h"
#include "vesk_memmgr.h"

#define TAG "VeskEventLoop"

namespace {

// eSetBits ORs into the slot, so several wake-ups before the loop runs merge into one. The
// interrupt variant asks for a switch when the woken owner outranks the interrupted task.
void set_thread_flags(VeskThreadId thread_id, uint32_t flags) {
    auto* task = static_cast<TaskHandle_t>(thread_id);
    if(vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, VESK_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, VESK_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits);
    }
}

// A linear walk comparing object addresses; returns none when the object has no subscription on
// this loop.
VeskEventLoopItem* map_find(VeskEventLoop* loop, const void* object) {
    for(VeskEventLoopItem* item = loop->map.first; item; item = decltype(loop->map)::next(item)) {
        if(item->object == object) {
            return item;
        }
    }
    return nullptr;
}

// position ends at the last item with a smaller address, or stays none so the item goes first.
// E.g. with 0x100 and 0x300 in the map, inserting 0x200 lands after 0x100. Duplicates cannot occur
// because subscribe checks map_find first.
void map_insert(VeskEventLoop* loop, VeskEventLoopItem* item) {
    VeskEventLoopItem* position = nullptr;
    for(VeskEventLoopItem* next = loop->map.first; next && next->object < item->object;
        next = decltype(loop->map)::next(next)) {
        position = next;
    }
    loop->map.insert_after(position, item);
}

// Every other event value crashes; subscribe has already limited the kind to In or Out.
VeskEventLoopItem** link_slot(VeskEventLoopItem* item) {
    VeskEventLoopLink* link = item->contract->get_link(item->object);
    switch(item->event & VeskEventLoopEventMask) {
    case VeskEventLoopEventIn:
        return &link->item_in;
    case VeskEventLoopEventOut:
        return &link->item_out;
    default:
        vesk_crash(nullptr);
    }
}

// Detaches the subscription from its object and the loop; the caller decides when the record
// goes. Runs inside a critical section.
void detach(VeskEventLoop* loop, VeskEventLoopItem* item) {
    // Clearing the slot stops producers from queueing this item again, since link_notify finds
    // nothing to enqueue.
    loop->map.remove(item);
    VeskEventLoopItem** slot = link_slot(item);
    vesk_check(*slot == item);
    *slot = nullptr;
    // The check is needed: remove on an unlinked item would take its null links as first and last
    // and empty the whole list.
    if(decltype(loop->waiting_list)::contains(item)) {
        loop->waiting_list.remove(item);
    }
}

// Queues the subscription once, however often its object changes; returns the thread to wake.
// Runs inside a critical section; the wake-up itself is sent after it, by thread id, since the
// loop may be gone by then.
VeskThreadId enqueue(VeskEventLoopItem* item) {
    // The loop check catches a detached item, whose owner was cleared.
    VeskEventLoop* loop = item->owner;
    vesk_check(loop);
    if(!decltype(loop->waiting_list)::contains(item)) {
        loop->waiting_list.push_back(item);
    }
    return loop->thread_id;
}

void notify(VeskEventLoopItem* item) {
    VeskThreadId thread_id;
    {
        vesk::CriticalSection critical;
        // The thread id is read inside the section, while the loop is known to exist.
        thread_id = enqueue(item);
    }
    set_thread_flags(thread_id, VeskEventLoopFlagEvent);
}

bool level(const VeskEventLoopItem* item) {
    // The flag bits are masked off, so get_level sees In or Out alone.
    return item->contract->get_level(item->object, item->event & VeskEventLoopEventMask);
}

void call(const VeskEventLoopItem* item) {
    // Every kind's callback takes (object, context); the contract tells which member is set.
    const VeskEventLoopContract* contract = item->contract;
    // The contract's address picks the union member; any contract other than queue or stream
    // buffer is taken as a semaphore.
    if(contract == &vesk_message_queue_event_loop_contract) {
        item->callback.message_queue(static_cast<VeskMessageQueue*>(item->object), item->callback_context);
    } else if(contract == &vesk_stream_buffer_event_loop_contract) {
        item->callback.stream_buffer(static_cast<VeskStreamBuffer*>(item->object), item->callback_context);
    } else {
        item->callback.semaphore(static_cast<VeskSemaphore*>(item->object), item->callback_context);
    }
}

VeskEventLoopProcessStatus dispatch(VeskEventLoop* loop, VeskEventLoopItem* item) {
    const bool edge = item->event & VeskEventLoopEventFlagEdge;
    // A level item with nothing ready has nothing to do, e.g. the object was drained before its
    // turn came.
    if(!edge && !level(item)) {
        return VeskEventLoopProcessStatusComplete;
    }
    // Detaching before the callback frees both the map entry and the object slot, so the callback
    // may subscribe the same object again; the cleared owner makes the record be freed after the
    // callback returns.
    if(item->event & VeskEventLoopEventFlagOnce) {
        vesk::CriticalSection critical;
        detach(loop, item);
        item->owner = nullptr;
    }
    // current_item lets unsubscribe, called from inside this callback, defer the free instead of
    // releasing a record still in use.
    loop->current_item = item;
    call(item);
    loop->current_item = nullptr;
    // Unsubscribed during its own callback: the object may be gone, so it is not asked again.
    if(!item->owner) {
        return VeskEventLoopProcessStatusFreeLater;
    }
    // A level item that is still ready is queued again; an edge item waits for the object's next
    // notification.
    return !edge && level(item) ? VeskEventLoopProcessStatusIncomplete : VeskEventLoopProcessStatusComplete;
}

// Only one item is handled per Event wake-up. When more are queued the flag is raised again, so
// timers, stop and custom events get a turn between items.
void process_waiting(VeskEventLoop* loop) {
    VeskEventLoopItem* item;
    {
        vesk::CriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if(!item) {
        return;
    }
    switch(dispatch(loop, item)) {
    case VeskEventLoopProcessStatusComplete:
        break;
    case VeskEventLoopProcessStatusIncomplete:
        // To the back of the list: ready objects take turns.
        notify(item);
        break;
    case VeskEventLoopProcessStatusFreeLater:
        free(item);
        break;
    }
    bool more;
    {
        vesk::CriticalSection critical;
        more = !loop->waiting_list.empty();
    }
    if(more) {
        vesk_event_loop_set_flags(loop, VeskEventLoopFlagEvent);
    }
}

// With no callback the event bits stay stored; setting the callback later raises the flag for
// them.
void process_custom(VeskEventLoop* loop) {
    if(!loop->custom.callback) {
        return;
    }
    uint32_t events;
    {
        vesk::CriticalSection critical;
        // Taking and zeroing the bits in one section keeps any bits ORed in by producers
        // afterwards for the next pass. The callback can therefore run with 0 when its flag
        // arrives after the bits were already taken.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// The prepared item already holds its callback and context; each caller passes its callback as
// has_callback.
void subscribe(VeskEventLoop* loop, void* object, const VeskEventLoopContract* contract, VeskEventLoopEvent event,
               bool has_callback, VeskEventLoopItem* prepared) {
    vesk_event_loop_check_owner(loop);
    vesk_check(object);
    vesk_check(contract);
    vesk_check(has_callback);
    const VeskEventLoopEvent kind = event & VeskEventLoopEventMask;
    // The kind must be exactly In or Out; 0 or both bits together crash.
    if(kind != VeskEventLoopEventIn && kind != VeskEventLoopEventOut) {
        vesk_crash(nullptr);
    }
    VeskEventLoopItem* item = prepared;
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    {
        vesk::CriticalSection critical;
        // At most one subscription per object on a loop, so an object cannot have both an In and
        // an Out subscription on the same loop.
        vesk_check(!map_find(loop, object));
        VeskEventLoopItem** slot = link_slot(item);
        // An object has at most one In and one Out subscriber in the whole system.
        vesk_check(!*slot);
        *slot = item;
        map_insert(loop, item);
    }
    // Data that arrived before the subscription must not be missed.
    if(!(event & VeskEventLoopEventFlagEdge) && level(item)) {
        notify(item);
    }
}

// Only the context is set here; the caller fills in the callback member and subscribe sets the
// rest.
VeskEventLoopItem* item_alloc(void* context) {
    auto* item = static_cast<VeskEventLoopItem*>(malloc(sizeof(VeskEventLoopItem)));
    item->callback_context = context;
    return item;
}

// Returns true only for Exit, which it handles by stopping this loop; every other signal is left
// to report false.
bool handle_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal == VeskSignalExit) {
        vesk_event_loop_stop(static_cast<VeskEventLoop*>(context));
        return true;
    }
    return false;
}

} // namespace

void vesk_event_loop_check_owner(const VeskEventLoop* loop) {
    vesk_check(loop);
    // Every owner-only call crashes when made from a thread other than the one that allocated the
    // loop.
    vesk_check(loop->thread_id == vesk_thread_get_current_id());
}

void vesk_event_loop_set_flags(VeskEventLoop* loop, uint32_t flags) {
    set_thread_flags(loop->thread_id, flags);
}

VeskEventLoop* vesk_event_loop_alloc(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    auto* loop = static_cast<VeskEventLoop*>(malloc(sizeof(VeskEventLoop)));
    loop->thread_id = vesk_thread_get_current_id();
    vesk_check(loop->thread_id);
    // Stale bits of an earlier loop of this thread must not wake this one.
    xTaskNotifyStateClearIndexed(nullptr, VESK_EVENT_LOOP_NOTIFY_INDEX);
    // Clearing with a mask of all ones drops every bit left in this slot, not only the loop's
    // flags.
    ulTaskNotifyValueClearIndexed(nullptr, VESK_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);
    return loop;
}

void vesk_event_loop_free(VeskEventLoop* loop) {
    vesk_event_loop_check_owner(loop);
    vesk_check(loop->state == VeskEventLoopStateStopped);
    // Pending requests are applied first, so timers whose free is still queued are released before
    // the checks. Timers still active remain in timer_list and fail the check.
    vesk_event_loop_process_timer_queue(loop);
    vesk_check(loop->timer_list.empty());
    vesk_check(loop->waiting_list.empty());
    // A subscription left behind would stay reachable from its object after the loop is gone.
    vesk_check(loop->map.empty());
    uint32_t flags = 0;
    // A zero-wait read that consumes any bits still pending, so they can be logged.
    if(xTaskNotifyWaitIndexed(VESK_EVENT_LOOP_NOTIFY_INDEX, 0, 0xFFFFFFFFU, &flags, 0) == pdTRUE && flags) {
        VESK_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }
    free(loop);
}

void vesk_event_loop_subscribe_message_queue(VeskEventLoop* loop, VeskMessageQueue* queue, VeskEventLoopEvent event,
                                             VeskEventLoopMessageQueueCallback callback, void* context) {
    VeskEventLoopItem* item = item_alloc(context);
    item->callback.message_queue = callback;
    // The callback pointer turns into has_callback, which makes a null callback crash in
    // subscribe.
    subscribe(loop, queue, &vesk_message_queue_event_loop_contract, event, callback, item);
}

void vesk_event_loop_subscribe_stream_buffer(VeskEventLoop* loop, VeskStreamBuffer* buffer, VeskEventLoopEvent event,
                                             VeskEventLoopStreamBufferCallback callback, void* context) {
    VeskEventLoopItem* item = item_alloc(context);
    item->callback.stream_buffer = callback;
    subscribe(loop, buffer, &vesk_stream_buffer_event_loop_contract, event, callback, item);
}

void vesk_event_loop_subscribe_semaphore(VeskEventLoop* loop, VeskSemaphore* semaphore, VeskEventLoopEvent event,
                                         VeskEventLoopSemaphoreCallback callback, void* context) {
    VeskEventLoopItem* item = item_alloc(context);
    item->callback.semaphore = callback;
    subscribe(loop, semaphore, &vesk_semaphore_event_loop_contract, event, callback, item);
}

void vesk_event_loop_unsubscribe(VeskEventLoop* loop, void* object) {
    vesk_event_loop_check_owner(loop);
    vesk_check(object);
    VeskEventLoopItem* release = nullptr;
    {
        vesk::CriticalSection critical;
        VeskEventLoopItem* item = map_find(loop, object);
        // Crashes when the object has no subscription on this loop.
        vesk_check(item && item->owner == loop);
        detach(loop, item);
        // When unsubscribed from its own callback, the record is freed by process_waiting once
        // dispatch returns FreeLater.
        if(loop->current_item == item) {
            item->owner = nullptr; // released when its callback returns
        } else {
            release = item;
        }
    }
    free(release);
}

void vesk_event_loop_run(VeskEventLoop* loop) {
    vesk_event_loop_check_owner(loop);
    VeskThread* thread = vesk_thread_get_current();
    // An existing signal callback is left in place, so such a thread's Exit signal does not stop
    // the loop.
    if(thread && !vesk_thread_get_signal_callback(thread)) {
        vesk_thread_set_signal_callback(thread, handle_signal, loop);
    }
    // The tick is measured from the start of run, not from when it was set.
    vesk_event_loop_tick_start(loop);
    loop->state = VeskEventLoopStateRunning;
    while(true) {
        const uint32_t timer_wait = vesk_event_loop_get_timer_wait_time(loop);
        const uint32_t tick_wait = vesk_event_loop_get_tick_wait_time(loop);
        uint32_t flags = 0;
        // The wait is bounded by the nearer of the timer and tick deadlines, and is
        // VeskWaitForever when neither exists. Only the loop's own bits are cleared on exit.
        if(xTaskNotifyWaitIndexed(VESK_EVENT_LOOP_NOTIFY_INDEX, 0, VeskEventLoopFlagAll, &flags,
                                  timer_wait < tick_wait ? timer_wait : tick_wait) == pdTRUE) {
            flags &= VeskEventLoopFlagAll;
            if(flags & VeskEventLoopFlagStop) {
                // The rest of this wake-up stays pending for the next run.
                const uint32_t rest = flags & ~uint32_t{VeskEventLoopFlagStop};
                if(rest) {
                    vesk_event_loop_set_flags(loop, rest);
                }
                // After a stop, the other flags of this wake-up are not handled until the loop is
                // run again.
                break;
            }
            if(flags & VeskEventLoopFlagEvent) {
                process_waiting(loop);
            }
            if(flags & VeskEventLoopFlagTimer) {
                vesk_event_loop_process_timer_queue(loop);
            }
            // VeskEventLoopFlagPending: no pending callbacks are ever queued in this system.
            if(flags & VeskEventLoopFlagCustom) {
                process_custom(loop);
            }
        }
        // At most one timed callback runs per pass: the tick runs only when no timer fired. If
        // more are due, the next wait is 0.
        if(!vesk_event_loop_process_expired_timer(loop)) {
            vesk_event_loop_process_tick(loop);
        }
    }
    loop->state = VeskEventLoopStateStopped;
    // The signal callback is removed only if it is still the one this run installed for this loop.
    if(thread && vesk_thread_get_signal_callback(thread) == handle_signal &&
       vesk_thread_get_signal_context(thread) == loop) {
        vesk_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

void vesk_event_loop_stop(VeskEventLoop* loop) {
    vesk_check(loop);
    // This only raises a flag, so it works from interrupts and other threads; the loop stops when
    // it next wakes.
    vesk_event_loop_set_flags(loop, VeskEventLoopFlagStop);
}

void vesk_event_loop_set_custom_event_callback(VeskEventLoop* loop, VeskEventLoopCustomCallback callback,
                                               void* context) {
    vesk_event_loop_check_owner(loop);
    vesk_check(callback);
    bool pending;
    {
        vesk::CriticalSection critical;
        loop->custom.callback = callback;
        loop->custom.context = context;
        // Events set before any callback existed are delivered now by raising the flag.
        pending = loop->custom.events != 0;
    }
    if(pending) {
        vesk_event_loop_set_flags(loop, VeskEventLoopFlagCustom);
    }
}

void vesk_event_loop_set_custom_event(VeskEventLoop* loop, uint32_t events) {
    vesk_check(loop);
    {
        vesk::CriticalSection critical;
        // This read-modify-write runs inside a critical section because volatile alone does not
        // make it atomic against interrupts.
        loop->custom.events = loop->custom.events | events;
    }
    vesk_event_loop_set_flags(loop, VeskEventLoopFlagCustom);
}

bool vesk_event_loop_link_level(VeskEventLoopEvent event, bool can_take, bool can_put) {
    // The event must match exactly; combined bits or flag bits fall through to the crash.
    if(event == VeskEventLoopEventIn) {
        return can_take;
    }
    if(event == VeskEventLoopEventOut) {
        return can_put;
    }
    vesk_crash(nullptr);
}

void vesk_event_loop_link_check_unsubscribed(const VeskEventLoopLink* link) {
    vesk_check(!link->item_in && !link->item_out);
}

void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event) {
    vesk_check(link);
    VeskThreadId thread_id = nullptr;
    {
        vesk::CriticalSection critical;
        // In is tested first, so an event carrying both bits only queues the In subscriber.
        if(event & VeskEventLoopEventIn) {
            if(link->item_in) {
                thread_id = enqueue(link->item_in);
            }
        } else if(event & VeskEventLoopEventOut) {
            if(link->item_out) {
                thread_id = enqueue(link->item_out);
            }
        } else {
            vesk_crash(nullptr);
        }
    }
    // No wake-up is sent when the object has no subscriber for this event.
    if(thread_id) {
        set_thread_flags(thread_id, VeskEventLoopFlagEvent);
    }
}
