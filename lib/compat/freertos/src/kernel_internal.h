// What the kernel's modules share: the task record and the task functions that queues,
// event groups, stream buffers and timers build on.
#pragma once

#include "FreeRTOS.h"
#include "list.h"
#include "task.h"

namespace vesk::kernel {

enum class NotifyState : uint8_t { NotWaiting = 0, Waiting = 1, Received = 2 };

} // namespace vesk::kernel

struct tskTaskControlBlock {
    StackType_t* top_of_stack;         // must stay first: the port reads it
    vesk::kernel::ListItem state_item; // ready, delayed or suspended list
    vesk::kernel::ListItem event_item; // waiting on an object
    UBaseType_t priority;
    StackType_t* stack;
    uint32_t stack_depth;
    char name[configMAX_TASK_NAME_LEN];
    UBaseType_t base_priority;
    UBaseType_t mutexes_held;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    vesk::kernel::NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t delay_aborted;
    uint8_t deleted;
};
typedef tskTaskControlBlock TCB_t;

namespace vesk::kernel {

// Event-list item values are sorted by urgency: a higher priority has a lower value.
inline TickType_t event_value_of(UBaseType_t priority) {
    return configMAX_PRIORITIES - priority;
}
// The top byte of an event item's value is reserved when the value carries event bits.
constexpr TickType_t kEventItemValueInUse = 0x80000000u;

// All called with the scheduler suspended or inside a critical section, as noted.
void place_on_event_list(List* list, TickType_t ticks_to_wait);                             // critical or suspended
void place_on_unordered_event_list(List* list, TickType_t value, TickType_t ticks_to_wait); // suspended
void place_on_event_list_restricted(List* list, TickType_t ticks_to_wait, bool wait_indefinitely);
BaseType_t remove_from_event_list(const List* list);                     // critical; true: a more urgent task woke
void remove_from_unordered_event_list(ListItem* item, TickType_t value); // suspended
TickType_t reset_event_item_value();
void missed_yield();
void internal_set_timeout_state(TimeOut_t* timeout);
BaseType_t priority_inherit(TaskHandle_t holder);
BaseType_t priority_disinherit(TaskHandle_t holder);
void priority_disinherit_after_timeout(TaskHandle_t holder, UBaseType_t highest_waiting_priority);
TaskHandle_t increment_mutex_held_count();
UBaseType_t highest_waiting_priority(const List* list);

} // namespace vesk::kernel

// The currently running task; the port reads its first word.
extern "C" TCB_t* volatile pxCurrentTCB;

struct QueueDefinition;
namespace vesk::kernel {
// The timer service's wait: blocks on an empty queue with the scheduler suspended.
void queue_wait_for_message_restricted(QueueDefinition* queue, TickType_t ticks, bool indefinitely);
} // namespace vesk::kernel
