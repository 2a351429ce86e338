// Tasks and the scheduler: ready lists per priority, delayed lists on the tick, the
// pending-ready list while the scheduler is suspended, notifications.
#include <string.h>

#include "kernel_internal.h"
#include "timers.h"
#include "vesk_cpu.h"

using namespace vesk::kernel;

// xTaskCreateStatic builds the TCB in place inside the caller's StaticTask_t, so the TCB must fit
// inside it.
static_assert(sizeof(TCB_t) <= sizeof(StaticTask_t), "StaticTask_t too small");

extern "C" {
// The running task. It has C linkage so the port's code can refer to it by name. It is null until
// the first task is created.
TCB_t* volatile pxCurrentTCB = nullptr;
}

namespace {

// Pattern written over every new stack. uxTaskGetStackHighWaterMark counts how many leading bytes
// still hold it.
constexpr uint8_t kStackFillByte = 0xA5;

// One FIFO list per priority. top_ready_priority is an upper bound on the highest non-empty list:
// add_to_ready_list raises it, and select_highest_priority_task lowers it.
List ready_lists[configMAX_PRIORITIES];
// Two lists that swap when the tick wraps to 0. delayed_list holds wake times in the current tick
// period, and overflow_delayed_list holds wake times that fall after the wrap.
List delayed_a, delayed_b;
List* delayed_list;
List* overflow_delayed_list;
// Tasks readied while the scheduler was suspended. They are linked through their event_item, and
// xTaskResumeAll moves them to the ready lists.
List pending_ready_list;
// Tasks that deleted themselves. The idle task removes them from here and releases them.
List waiting_termination;
// Holds explicitly suspended tasks, and also tasks blocked with no timeout. eTaskGetState tells
// the two apart.
List suspended_list;

UBaseType_t current_task_count = 0;
TickType_t tick_count = configINITIAL_TICK_COUNT;
UBaseType_t top_ready_priority = tskIDLE_PRIORITY;
BaseType_t scheduler_running = pdFALSE;
// Ticks that arrived while the scheduler was suspended. xTaskResumeAll replays them one by one.
TickType_t pended_ticks = 0;
BaseType_t yield_pending = pdFALSE;
BaseType_t overflow_count = 0;
// Earliest wake time in delayed_list, or portMAX_DELAY when that list is empty. The tick handler
// only scans the list once this time is reached.
TickType_t next_unblock_time = portMAX_DELAY;
// Nesting depth of vTaskSuspendAll. The scheduler runs normally only when it is 0.
UBaseType_t scheduler_suspended = 0;
TaskHandle_t idle_task = nullptr;
// The lists are set up lazily by the first xTaskCreateStatic, because tasks may be created before
// the scheduler starts.
bool lists_ready = false;

void init_lists() {
    for(auto& l : ready_lists) list_init(&l);
    list_init(&delayed_a);
    list_init(&delayed_b);
    list_init(&pending_ready_list);
    list_init(&waiting_termination);
    list_init(&suspended_list);
    delayed_list = &delayed_a;
    overflow_delayed_list = &delayed_b;
    lists_ready = true;
}

// A null handle means the calling task.
TCB_t* tcb_of(TaskHandle_t h) {
    return h == nullptr ? pxCurrentTCB : h;
}

// The task is appended to the end of its list, so tasks of equal priority take turns.
void add_to_ready_list(TCB_t* tcb) {
    if(tcb->priority > top_ready_priority) top_ready_priority = tcb->priority;
    list_insert_end(&ready_lists[tcb->priority], &tcb->state_item);
}

void reset_next_unblock_time() {
    next_unblock_time = delayed_list->empty() ? portMAX_DELAY : delayed_list->head_value();
}

// Called when the tick wraps to 0. Every wake time in the current list was at most the largest
// tick value, so all of them have already expired and the list must be empty before the swap.
void switch_delayed_lists() {
    configASSERT(delayed_list->empty());
    List* tmp = delayed_list;
    delayed_list = overflow_delayed_list;
    overflow_delayed_list = tmp;
    ++overflow_count;
    reset_next_unblock_time();
}

// Moves the current task off the ready list to wait ticks_to_wait ticks (or for ever).
void add_current_to_delayed_list(TickType_t ticks_to_wait, bool can_block_indefinitely) {
    // A wake time that wraps past the largest tick value becomes smaller than now and goes to the
    // overflow list. For example, now = portMAX_DELAY - 2 plus 5 ticks gives 2. Only non-wrapped
    // times can lower next_unblock_time. When waiting forever is allowed, portMAX_DELAY parks the
    // task on the suspended list instead of setting a timed wake.
    const TickType_t now = tick_count;
    TCB_t* tcb = pxCurrentTCB;
    tcb->delay_aborted = pdFALSE;
    list_remove(&tcb->state_item);
    if(ticks_to_wait == portMAX_DELAY && can_block_indefinitely) {
        list_insert_end(&suspended_list, &tcb->state_item);
        return;
    }
    const TickType_t wake = now + ticks_to_wait;
    tcb->state_item.value = wake;
    if(wake < now) {
        list_insert(overflow_delayed_list, &tcb->state_item);
    } else {
        list_insert(delayed_list, &tcb->state_item);
        if(wake < next_unblock_time) next_unblock_time = wake;
    }
}

void select_highest_priority_task() {
    // Scans down from the upper bound to the first non-empty list. The assertion stops the scan
    // from going below priority 0. The bound is then tightened to that priority.
    UBaseType_t top = top_ready_priority;
    while(ready_lists[top].empty()) {
        configASSERT(top > 0);
        --top;
    }
    pxCurrentTCB = static_cast<TCB_t*>(list_next_owner(&ready_lists[top]));
    top_ready_priority = top;
}

void release_tcb(TCB_t* tcb) {
    // Marks the TCB as deleted and hands its saved stack pointer to the port.
    tcb->deleted = pdTRUE;
    vPortReleaseTaskStack(tcb->top_of_stack);
}

void check_tasks_waiting_termination() {
    // Each task is unlinked in its own short critical section. Its release happens outside the
    // critical section.
    while(!waiting_termination.empty()) {
        taskENTER_CRITICAL();
        TCB_t* tcb = static_cast<TCB_t*>(waiting_termination.head_owner());
        list_remove(&tcb->state_item);
        --current_task_count;
        taskEXIT_CRITICAL();
        release_tcb(tcb);
    }
}

// Ticks until the next task or timer wakes; portMAX_DELAY when nothing has a timeout.
TickType_t expected_idle_time() {
    // When only the overflow list has waiters, the next event is the tick wrap. Unsigned 0 -
    // tick_count is the number of ticks left until the count reaches 0.
    if(delayed_list->empty() && overflow_delayed_list->empty()) return portMAX_DELAY;
    if(delayed_list->empty()) return static_cast<TickType_t>(0u - tick_count); // until the wrap
    return next_unblock_time - tick_count;
}

bool only_idle_ready() {
    // A second idle-priority task counts as other work, as do higher ready lists, pending readies
    // and a pending yield. Any of these keeps the idle task from sleeping.
    if(ready_lists[tskIDLE_PRIORITY].count > 1) return false;
    for(UBaseType_t p = top_ready_priority; p > tskIDLE_PRIORITY; --p) {
        if(!ready_lists[p].empty()) return false;
    }
    return pending_ready_list.empty() && yield_pending == pdFALSE;
}

// The idle task: frees deleted tasks, gives way to other idle-priority tasks, and
// otherwise sleeps until the next event with the tick suppressed.
void idle_task_body(void*) {
    // The scheduler is suspended while checking and sleeping, so no task switch happens between
    // the check and the sleep. If xTaskResumeAll did not yield and the task did not sleep, it
    // yields anyway to share the CPU with other idle-priority tasks.
    for(;;) {
        check_tasks_waiting_termination();
        vTaskSuspendAll();
        bool sleeps = only_idle_ready();
        if(sleeps) portSUPPRESS_TICKS_AND_SLEEP(expected_idle_time());
        if(xTaskResumeAll() == pdFALSE && !sleeps) taskYIELD();
    }
}

uint32_t& notify_slot(TCB_t* tcb, UBaseType_t index) {
    return tcb->notify_value[index];
}

// Inside a critical section: marks the slot as waited on and blocks; the switch happens
// when the critical section ends.
void wait_for_notification(TCB_t* self, UBaseType_t index, TickType_t ticks) {
    // Called inside a critical section, so the yield requested here takes effect when that section
    // ends. With ticks = 0 the state is set to Waiting but the task never blocks. With
    // portMAX_DELAY the task goes to the suspended list, where the Waiting state lets
    // eTaskGetState report it as blocked.
    self->notify_state[index] = NotifyState::Waiting;
    if(ticks > 0) {
        add_current_to_delayed_list(ticks, true);
        portYIELD_WITHIN_API();
    }
}

} // namespace

namespace vesk::kernel {

void place_on_event_list(List* list, TickType_t ticks_to_wait) {
    // The task is inserted by item value, and it also joins the delayed or suspended list for its
    // timeout.
    list_insert(list, &pxCurrentTCB->event_item);
    add_current_to_delayed_list(ticks_to_wait, true);
}

void place_on_unordered_event_list(List* list, TickType_t value, TickType_t ticks_to_wait) {
    configASSERT(scheduler_suspended != 0);
    // Setting kEventItemValueInUse marks the value as caller data. Priority changes then leave the
    // value untouched, because they only overwrite it when this flag is clear.
    pxCurrentTCB->event_item.value = value | kEventItemValueInUse;
    list_insert_end(list, &pxCurrentTCB->event_item);
    add_current_to_delayed_list(ticks_to_wait, true);
}

void place_on_event_list_restricted(List* list, TickType_t ticks_to_wait, bool wait_indefinitely) {
    // The task is appended rather than inserted by value. A true wait_indefinitely forces
    // portMAX_DELAY, so the task goes to the suspended list.
    list_insert_end(list, &pxCurrentTCB->event_item);
    if(wait_indefinitely) ticks_to_wait = portMAX_DELAY;
    add_current_to_delayed_list(ticks_to_wait, wait_indefinitely);
}

BaseType_t remove_from_event_list(const List* list) {
    // Takes the head waiter. When the scheduler is suspended, its state item stays where it is and
    // the task is queued through event_item on the pending list. It returns pdTRUE, and marks a
    // yield pending, when the woken task outranks the running one.
    TCB_t* tcb = static_cast<TCB_t*>(const_cast<List*>(list)->head_owner());
    list_remove(&tcb->event_item);
    if(scheduler_suspended == 0) {
        list_remove(&tcb->state_item);
        add_to_ready_list(tcb);
        reset_next_unblock_time();
    } else {
        list_insert_end(&pending_ready_list, &tcb->event_item);
    }
    if(tcb->priority > pxCurrentTCB->priority) {
        yield_pending = pdTRUE;
        return pdTRUE;
    }
    return pdFALSE;
}

void remove_from_unordered_event_list(ListItem* item, TickType_t value) {
    configASSERT(scheduler_suspended != 0);
    // The value with the in-use flag is stored for the woken task, which reads it back through
    // reset_event_item_value.
    item->value = value | kEventItemValueInUse;
    TCB_t* tcb = static_cast<TCB_t*>(item->owner);
    list_remove(item);
    list_remove(&tcb->state_item);
    add_to_ready_list(tcb);
    if(tcb->priority > pxCurrentTCB->priority) yield_pending = pdTRUE;
}

TickType_t reset_event_item_value() {
    // Returns the value left by the waker, then restores the priority-derived value so later
    // ordered inserts work.
    TickType_t value = pxCurrentTCB->event_item.value;
    pxCurrentTCB->event_item.value = event_value_of(pxCurrentTCB->priority);
    return value;
}

void missed_yield() {
    yield_pending = pdTRUE;
}

void internal_set_timeout_state(TimeOut_t* timeout) {
    timeout->xOverflowCount = overflow_count;
    timeout->xTimeOnEntering = tick_count;
}

BaseType_t priority_inherit(TaskHandle_t holder) {
    // Raises the holder to the caller's priority. It moves between ready lists only if it is
    // currently ready. If the holder is not below the caller, pdTRUE still reports an earlier
    // inheritance whenever its base priority is below the caller's.
    if(holder == nullptr) return pdFALSE;
    TCB_t* tcb = holder;
    if(tcb->priority < pxCurrentTCB->priority) {
        if((tcb->event_item.value & kEventItemValueInUse) == 0) {
            tcb->event_item.value = event_value_of(pxCurrentTCB->priority);
        }
        if(list_contains(&ready_lists[tcb->priority], &tcb->state_item)) {
            list_remove(&tcb->state_item);
            tcb->priority = pxCurrentTCB->priority;
            add_to_ready_list(tcb);
        } else {
            tcb->priority = pxCurrentTCB->priority;
        }
        return pdTRUE;
    }
    // Already inherited at least this much.
    return tcb->base_priority < pxCurrentTCB->priority ? pdTRUE : pdFALSE;
}

BaseType_t priority_disinherit(TaskHandle_t holder) {
    if(holder == nullptr) return pdFALSE;
    TCB_t* tcb = holder;
    configASSERT(tcb == pxCurrentTCB);
    configASSERT(tcb->mutexes_held > 0);
    --tcb->mutexes_held;
    // The base priority is restored only when the last held mutex is released, so a holder of
    // several mutexes keeps the inherited level until all are given back.
    if(tcb->priority != tcb->base_priority && tcb->mutexes_held == 0) {
        list_remove(&tcb->state_item);
        tcb->priority = tcb->base_priority;
        tcb->event_item.value = event_value_of(tcb->priority);
        add_to_ready_list(tcb);
        return pdTRUE; // the caller yields: a more urgent task may be ready now
    }
    return pdFALSE;
}

void priority_disinherit_after_timeout(TaskHandle_t holder, UBaseType_t highest_waiting) {
    if(holder == nullptr) return;
    TCB_t* tcb = holder;
    configASSERT(tcb->mutexes_held > 0);
    // Target is the higher of the base priority and the highest remaining waiter. For example,
    // base 1, raised to 5, with the highest remaining waiter at 3 gives 3. Nothing changes when
    // the holder holds more than one mutex.
    UBaseType_t target = tcb->base_priority < highest_waiting ? highest_waiting : tcb->base_priority;
    if(tcb->priority == target || tcb->mutexes_held != 1) return;
    configASSERT(tcb != pxCurrentTCB);
    UBaseType_t old = tcb->priority;
    tcb->priority = target;
    if((tcb->event_item.value & kEventItemValueInUse) == 0) tcb->event_item.value = event_value_of(target);
    if(list_contains(&ready_lists[old], &tcb->state_item)) {
        list_remove(&tcb->state_item);
        add_to_ready_list(tcb);
    }
}

TaskHandle_t increment_mutex_held_count() {
    if(pxCurrentTCB != nullptr) ++pxCurrentTCB->mutexes_held;
    return pxCurrentTCB;
}

UBaseType_t highest_waiting_priority(const List* list) {
    if(list->empty()) return tskIDLE_PRIORITY;
    // Reverses the event-item encoding to get a priority: priority = configMAX_PRIORITIES - head
    // value. An empty list gives the idle priority.
    return configMAX_PRIORITIES - list->head_value();
}

} // namespace vesk::kernel

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
    // Priorities above the top level are clamped to it. The zeroed TCB means a name copied with at
    // most configMAX_TASK_NAME_LEN - 1 characters always ends in a terminator.
    configASSERT(puxStackBuffer != nullptr);
    configASSERT(pxTaskBuffer != nullptr);
    configASSERT(pxTaskCode != nullptr);
    configASSERT(ulStackDepth >= 16);
    if(uxPriority >= configMAX_PRIORITIES) uxPriority = configMAX_PRIORITIES - 1;
    auto* tcb = reinterpret_cast<TCB_t*>(pxTaskBuffer);
    memset(static_cast<void*>(tcb), 0, sizeof(*tcb));
    tcb->stack = puxStackBuffer;
    tcb->stack_depth = ulStackDepth;
    memset(puxStackBuffer, kStackFillByte, ulStackDepth * sizeof(StackType_t));
    if(pcName != nullptr) {
        strncpy(tcb->name, pcName, configMAX_TASK_NAME_LEN - 1);
    }
    tcb->priority = uxPriority;
    tcb->base_priority = uxPriority;
    list_item_init(&tcb->state_item);
    list_item_init(&tcb->event_item);
    tcb->state_item.owner = tcb;
    tcb->event_item.owner = tcb;
    tcb->event_item.value = event_value_of(uxPriority);
    // The top of the stack is the last element, rounded down to portBYTE_ALIGNMENT. For example,
    // with an alignment of 8, an address ending in 0xC becomes one ending in 0x8.
    StackType_t* top = puxStackBuffer + ulStackDepth - 1;
    top = reinterpret_cast<StackType_t*>(reinterpret_cast<uintptr_t>(top) &
                                         ~static_cast<uintptr_t>(portBYTE_ALIGNMENT - 1));
    tcb->top_of_stack = pxPortInitialiseStack(top, puxStackBuffer, pxTaskCode, pvParameters);

    taskENTER_CRITICAL();
    if(!lists_ready) init_lists();
    ++current_task_count;
    // Before the scheduler runs, pxCurrentTCB follows the highest-priority task created so far,
    // and a tie goes to the later task. Once the scheduler runs, the new task only triggers a
    // yield if it outranks the caller.
    if(pxCurrentTCB == nullptr) {
        pxCurrentTCB = tcb;
    } else if(scheduler_running == pdFALSE && pxCurrentTCB->priority <= uxPriority) {
        pxCurrentTCB = tcb;
    }
    add_to_ready_list(tcb);
    taskEXIT_CRITICAL();
    if(scheduler_running != pdFALSE && pxCurrentTCB->priority < uxPriority) taskYIELD();
    return tcb;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    TCB_t* tcb;
    bool self;
    taskENTER_CRITICAL();
    // Unlinks the task from every list. A task deleting itself is parked for the idle task. Any
    // other task is counted out and released right away, after the critical section.
    tcb = tcb_of(xTaskToDelete);
    list_remove(&tcb->state_item);
    if(tcb->event_item.container != nullptr) list_remove(&tcb->event_item);
    self = tcb == pxCurrentTCB && scheduler_running != pdFALSE;
    if(self) {
        // A task cannot free the context it runs on: the idle task finishes the job.
        list_insert_end(&waiting_termination, &tcb->state_item);
    } else {
        --current_task_count;
        reset_next_unblock_time();
    }
    taskEXIT_CRITICAL();
    if(!self) release_tcb(tcb);
    if(self) {
        configASSERT(scheduler_suspended == 0);
        taskYIELD();
    }
}

void vTaskDelay(TickType_t xTicksToDelay) {
    // A delay of 0 only yields. Passing false means portMAX_DELAY is treated as a real timed
    // delay, not as waiting forever. The caller skips its own yield when xTaskResumeAll has
    // already yielded.
    BaseType_t yielded = pdFALSE;
    if(xTicksToDelay > 0) {
        configASSERT(scheduler_suspended == 0);
        vTaskSuspendAll();
        add_current_to_delayed_list(xTicksToDelay, false);
        yielded = xTaskResumeAll();
    }
    if(yielded == pdFALSE) taskYIELD();
}

BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
    configASSERT(pxPreviousWakeTime != nullptr);
    configASSERT(xTimeIncrement > 0);
    configASSERT(scheduler_suspended == 0);
    BaseType_t should_delay = pdFALSE;
    vTaskSuspendAll();
    const TickType_t now = tick_count;
    const TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
    // Handles tick wrap between the previous wake and now. If now is below the previous wake, the
    // tick wrapped, and the task delays only if wake wrapped too and is still ahead. For example,
    // previous 100, increment 10: at now 105 it delays 5 ticks; at now 115 it does not delay, but
    // the previous wake still advances to 110.
    if(now < *pxPreviousWakeTime) {
        should_delay = (wake < *pxPreviousWakeTime && wake > now) ? pdTRUE : pdFALSE;
    } else {
        should_delay = (wake < *pxPreviousWakeTime || wake > now) ? pdTRUE : pdFALSE;
    }
    *pxPreviousWakeTime = wake;
    if(should_delay) add_current_to_delayed_list(wake - now, false);
    BaseType_t yielded = xTaskResumeAll();
    if(yielded == pdFALSE) taskYIELD();
    return should_delay;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    configASSERT(xTask != nullptr);
    TCB_t* tcb = xTask;
    BaseType_t result = pdFAIL;
    vTaskSuspendAll();
    // delay_aborted is set only when the task was waiting on an event list. xTaskCheckForTimeOut
    // then reports a timeout, so the waiter gives up.
    if(eTaskGetState(xTask) == eBlocked) {
        result = pdPASS;
        list_remove(&tcb->state_item);
        taskENTER_CRITICAL();
        if(tcb->event_item.container != nullptr) {
            list_remove(&tcb->event_item);
            tcb->delay_aborted = pdTRUE;
        }
        taskEXIT_CRITICAL();
        add_to_ready_list(tcb);
        if(tcb->priority > pxCurrentTCB->priority) yield_pending = pdTRUE;
    }
    (void)xTaskResumeAll();
    return result;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    taskENTER_CRITICAL();
    UBaseType_t p = tcb_of(xTask)->priority;
    taskEXIT_CRITICAL();
    return p;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    UBaseType_t p = tcb_of(xTask)->priority;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return p;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    if(uxNewPriority >= configMAX_PRIORITIES) uxNewPriority = configMAX_PRIORITIES - 1;
    bool yield = false;
    taskENTER_CRITICAL();
    TCB_t* tcb = tcb_of(xTask);
    // Yield decisions compare against the base priority. A task that lowers its own priority
    // yields, and so does a caller that raises another task above itself.
    UBaseType_t current = tcb->base_priority;
    if(current != uxNewPriority) {
        if(uxNewPriority > current) {
            yield = tcb != pxCurrentTCB && uxNewPriority > pxCurrentTCB->priority;
        } else {
            yield = tcb == pxCurrentTCB; // lowered itself: a more urgent task may be ready
        }
        UBaseType_t old = tcb->priority;
        // While a mutex holder runs with an inherited priority, only its base changes (unless
        // the new priority is higher still).
        if(tcb->base_priority == tcb->priority || uxNewPriority > tcb->priority) tcb->priority = uxNewPriority;
        tcb->base_priority = uxNewPriority;
        if((tcb->event_item.value & kEventItemValueInUse) == 0) tcb->event_item.value = event_value_of(tcb->priority);
        // The task is moved only if it sits on the ready list for its old priority. Blocked tasks
        // simply pick up the new priority when readied.
        if(list_contains(&ready_lists[old], &tcb->state_item)) {
            list_remove(&tcb->state_item);
            add_to_ready_list(tcb);
        }
    }
    taskEXIT_CRITICAL();
    if(yield && scheduler_running != pdFALSE) taskYIELD();
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    TCB_t* tcb = xTask;
    configASSERT(tcb != nullptr);
    // The pending-ready check comes first, because such a task's state item is still on a delayed
    // or suspended list.
    if(tcb == pxCurrentTCB) return eRunning;
    taskENTER_CRITICAL();
    List* state_list = tcb->state_item.container;
    List* event_list = tcb->event_item.container;
    taskEXIT_CRITICAL();
    if(event_list == &pending_ready_list) return eReady;
    if(state_list == delayed_list || state_list == overflow_delayed_list) return eBlocked;
    if(state_list == &suspended_list) {
        // The suspended list also holds tasks blocked with no timeout. A task waiting on an event
        // or on any notification slot counts as blocked, not suspended.
        if(event_list != nullptr) return eBlocked;
        for(auto state : tcb->notify_state) {
            if(state == NotifyState::Waiting) return eBlocked;
        }
        return eSuspended;
    }
    if(state_list == &waiting_termination || state_list == nullptr) return eDeleted;
    return eReady;
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    taskENTER_CRITICAL();
    TCB_t* tcb = tcb_of(xTaskToSuspend);
    // The task leaves every list. Waiting notification states are cleared so a later notify does
    // not ready the suspended task.
    list_remove(&tcb->state_item);
    if(tcb->event_item.container != nullptr) list_remove(&tcb->event_item);
    list_insert_end(&suspended_list, &tcb->state_item);
    for(auto& state : tcb->notify_state) {
        if(state == NotifyState::Waiting) state = NotifyState::NotWaiting;
    }
    taskEXIT_CRITICAL();
    if(scheduler_running != pdFALSE) {
        taskENTER_CRITICAL();
        reset_next_unblock_time();
        taskEXIT_CRITICAL();
    }
    // Before the scheduler starts, suspending the current task selects another one. If every task
    // is suspended, pxCurrentTCB becomes null.
    if(tcb == pxCurrentTCB) {
        if(scheduler_running != pdFALSE) {
            configASSERT(scheduler_suspended == 0);
            taskYIELD();
        } else if(suspended_list.count == current_task_count) {
            pxCurrentTCB = nullptr;
        } else {
            vTaskSwitchContext();
        }
    }
}

static bool is_suspended(const TCB_t* tcb) {
    // True only for tasks on the suspended list that are not waiting on an event. Tasks blocked on
    // an event with no timeout are excluded.
    return tcb->state_item.container == &suspended_list && tcb->event_item.container != &pending_ready_list &&
           tcb->event_item.container == nullptr;
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    TCB_t* tcb = xTaskToResume;
    configASSERT(tcb != nullptr);
    // The running task cannot be suspended at this point, so a call for the current task does
    // nothing.
    if(tcb == pxCurrentTCB) return;
    taskENTER_CRITICAL();
    bool yield = false;
    if(is_suspended(tcb)) {
        list_remove(&tcb->state_item);
        add_to_ready_list(tcb);
        yield = tcb->priority > pxCurrentTCB->priority;
    }
    taskEXIT_CRITICAL();
    if(yield) taskYIELD();
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    TCB_t* tcb = xTaskToResume;
    configASSERT(tcb != nullptr);
    BaseType_t yield = pdFALSE;
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(is_suspended(tcb)) {
        // When the scheduler is suspended, the task is queued on the pending list and readied in
        // xTaskResumeAll. In that case the returned flag stays pdFALSE.
        if(scheduler_suspended == 0) {
            if(tcb->priority > pxCurrentTCB->priority) {
                yield = pdTRUE;
                yield_pending = pdTRUE;
            }
            list_remove(&tcb->state_item);
            add_to_ready_list(tcb);
        } else {
            list_insert_end(&pending_ready_list, &tcb->event_item);
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return yield;
}

void vTaskStartScheduler(void) {
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    // The idle task and the timer task are created before the port starts. Interrupts stay
    // disabled until the first task is launched.
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    idle_task = xTaskCreateStatic(idle_task_body, configIDLE_TASK_NAME, idle_depth, nullptr, tskIDLE_PRIORITY,
                                  idle_stack, idle_tcb);
    configASSERT(idle_task != nullptr);
    BaseType_t ok = xTimerCreateTimerTask();
    configASSERT(ok == pdPASS);
    portDISABLE_INTERRUPTS();
    next_unblock_time = portMAX_DELAY;
    scheduler_running = pdTRUE;
    vApplicationTaskSwitchedIn();
    (void)xPortStartScheduler();
}

void vTaskEndScheduler(void) {
    portDISABLE_INTERRUPTS();
    scheduler_running = pdFALSE;
    vPortEndScheduler();
}

void vTaskSuspendAll(void) {
    // Only a nesting counter, without a critical section. Each call needs a matching
    // xTaskResumeAll.
    ++scheduler_suspended;
}

BaseType_t xTaskResumeAll(void) {
    // Returns pdTRUE when this call yielded itself, so callers such as vTaskDelay skip their own
    // yield.
    BaseType_t already_yielded = pdFALSE;
    configASSERT(scheduler_suspended != 0);
    taskENTER_CRITICAL();
    --scheduler_suspended;
    if(scheduler_suspended == 0 && current_task_count > 0) {
        TCB_t* woken = nullptr;
        while(!pending_ready_list.empty()) {
            woken = static_cast<TCB_t*>(pending_ready_list.head_owner());
            list_remove(&woken->event_item);
            list_remove(&woken->state_item);
            add_to_ready_list(woken);
            if(woken->priority > pxCurrentTCB->priority) yield_pending = pdTRUE;
        }
        if(woken != nullptr) reset_next_unblock_time();
        // Ticks that arrived meanwhile are replayed now, in order.
        TickType_t ticks = pended_ticks;
        while(ticks > 0) {
            // Each replayed tick may unblock tasks or request a time slice, and that is folded
            // into yield_pending.
            if(xTaskIncrementTick() != pdFALSE) yield_pending = pdTRUE;
            --ticks;
        }
        pended_ticks = 0;
        if(yield_pending != pdFALSE) {
            already_yielded = pdTRUE;
            taskYIELD();
        }
    }
    taskEXIT_CRITICAL();
    return already_yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(scheduler_running == pdFALSE) return taskSCHEDULER_NOT_STARTED;
    return scheduler_suspended == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

TickType_t xTaskGetTickCount(void) {
    return tick_count;
}

TickType_t xTaskGetTickCountFromISR(void) {
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    TickType_t t = tick_count;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return t;
}

void vTaskSetTickCount(TickType_t xTickCount) {
    // The tick count may only be set before the scheduler starts.
    configASSERT(scheduler_running == pdFALSE);
    tick_count = xTickCount;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return current_task_count;
}
char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    return tcb_of(xTaskToQuery)->name;
}
TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return pxCurrentTCB;
}
TaskHandle_t xTaskGetIdleTaskHandle(void) {
    configASSERT(idle_task != nullptr);
    return idle_task;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    // Counts leading fill bytes from the buffer's lowest address, then converts to whole
    // StackType_t units, rounding down. For example, 37 bytes with a 4-byte StackType_t gives 9.
    TCB_t* tcb = tcb_of(xTask);
    const auto* p = reinterpret_cast<const uint8_t*>(tcb->stack);
    const auto* end = reinterpret_cast<const uint8_t*>(tcb->stack + tcb->stack_depth);
    size_t free_bytes = 0;
    while(p + free_bytes < end && p[free_bytes] == kStackFillByte) ++free_bytes;
    return static_cast<UBaseType_t>(free_bytes / sizeof(StackType_t));
}

uint8_t* pxTaskGetStackStart(TaskHandle_t xTask) {
    return reinterpret_cast<uint8_t*>(tcb_of(xTask)->stack);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    // An index outside the configured range is ignored.
    if(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS) tcb_of(xTaskToSet)->tls[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    // An index outside the configured range yields null.
    if(xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return tcb_of(xTaskToQuery)->tls[xIndex];
}

// ---- tick and context switch (called by the port) ----

BaseType_t xTaskIncrementTick(void) {
    // While the scheduler is suspended, the tick is only counted for later replay. At the wrap to
    // 0 the delayed lists swap before the expiry scan. The scan pops tasks from the list head
    // until it finds one whose wake time is still ahead, which then becomes next_unblock_time.
    BaseType_t switch_required = pdFALSE;
    if(scheduler_suspended != 0) {
        ++pended_ticks;
        return pdFALSE;
    }
    const TickType_t now = tick_count + 1;
    tick_count = now;
    if(now == 0) switch_delayed_lists();
    if(now >= next_unblock_time) {
        for(;;) {
            if(delayed_list->empty()) {
                next_unblock_time = portMAX_DELAY;
                break;
            }
            TCB_t* tcb = static_cast<TCB_t*>(delayed_list->head_owner());
            TickType_t wake = tcb->state_item.value;
            if(now < wake) {
                next_unblock_time = wake;
                break;
            }
            list_remove(&tcb->state_item);
            if(tcb->event_item.container != nullptr) list_remove(&tcb->event_item);
            add_to_ready_list(tcb);
            if(tcb->priority > pxCurrentTCB->priority) switch_required = pdTRUE;
        }
    }
    // Time slicing: tasks of equal priority share the processor tick by tick.
    if(ready_lists[pxCurrentTCB->priority].count > 1) switch_required = pdTRUE;
    if(yield_pending != pdFALSE) switch_required = pdTRUE;
    return switch_required;
}

void vTaskStepTick(TickType_t xTicksToJump) {
    // A jump must not pass the next wake time, unless that time has already wrapped below the tick
    // count.
    configASSERT(tick_count + xTicksToJump <= next_unblock_time || next_unblock_time < tick_count);
    tick_count = tick_count + xTicksToJump;
}

void vTaskSwitchContext(void) {
    // With the scheduler suspended, the switch is recorded and carried out after resuming.
    if(scheduler_suspended != 0) {
        yield_pending = pdTRUE;
        return;
    }
    yield_pending = pdFALSE;
    TCB_t* previous = pxCurrentTCB;
    select_highest_priority_task();
    if(pxCurrentTCB != previous) vApplicationTaskSwitchedIn();
}

// ---- timeouts ----

void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
    // Records the tick count and wrap count used later by xTaskCheckForTimeOut.
    configASSERT(pxTimeOut != nullptr);
    taskENTER_CRITICAL();
    internal_set_timeout_state(pxTimeOut);
    taskEXIT_CRITICAL();
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
    configASSERT(pxTimeOut != nullptr);
    configASSERT(pxTicksToWait != nullptr);
    BaseType_t timed_out;
    taskENTER_CRITICAL();
    // Aborted delays count as timeouts. If the wrap count differs and now is back at or past the
    // entry time, a whole tick period has passed. Otherwise the remaining time shrinks and the
    // entry time restarts. For example, entry 100, 50 ticks, now 130 gives 20 ticks left and a new
    // entry time of 130.
    const TickType_t now = tick_count;
    const TickType_t elapsed = now - pxTimeOut->xTimeOnEntering;
    if(pxCurrentTCB->delay_aborted != pdFALSE) {
        pxCurrentTCB->delay_aborted = pdFALSE;
        timed_out = pdTRUE;
    } else if(*pxTicksToWait == portMAX_DELAY) {
        timed_out = pdFALSE;
    } else if(overflow_count != pxTimeOut->xOverflowCount && now >= pxTimeOut->xTimeOnEntering) {
        // The tick wrapped and came back past the entry time: a whole period has passed.
        timed_out = pdTRUE;
        *pxTicksToWait = 0;
    } else if(elapsed < *pxTicksToWait) {
        *pxTicksToWait -= elapsed;
        internal_set_timeout_state(pxTimeOut);
        timed_out = pdFALSE;
    } else {
        *pxTicksToWait = 0;
        timed_out = pdTRUE;
    }
    taskEXIT_CRITICAL();
    return timed_out;
}

// ---- notifications ----

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    // A notification that already arrived returns at once, without clearing bits on entry. The
    // first critical section ends with the block and switch. The second runs after waking, and
    // reports pdFALSE if nothing arrived before the timeout. Either way the state returns to
    // NotWaiting.
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    BaseType_t result;
    taskENTER_CRITICAL();
    TCB_t* self = pxCurrentTCB;
    if(self->notify_state[uxIndexToWaitOn] != NotifyState::Received) {
        notify_slot(self, uxIndexToWaitOn) &= ~ulBitsToClearOnEntry;
        wait_for_notification(self, uxIndexToWaitOn, xTicksToWait);
    }
    taskEXIT_CRITICAL();
    taskENTER_CRITICAL();
    if(pulNotificationValue != nullptr) *pulNotificationValue = self->notify_value[uxIndexToWaitOn];
    if(self->notify_state[uxIndexToWaitOn] != NotifyState::Received) {
        result = pdFALSE;
    } else {
        notify_slot(self, uxIndexToWaitOn) &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    self->notify_state[uxIndexToWaitOn] = NotifyState::NotWaiting;
    taskEXIT_CRITICAL();
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    TCB_t* self = pxCurrentTCB;
    // The count itself is the wait condition: a nonzero value returns at once. The value from
    // before the decrement or clear is returned. For example, 3 with xClearCountOnExit false
    // leaves 2 and returns 3.
    if(self->notify_value[uxIndexToWaitOn] == 0) wait_for_notification(self, uxIndexToWaitOn, xTicksToWait);
    taskEXIT_CRITICAL();
    taskENTER_CRITICAL();
    uint32_t value = self->notify_value[uxIndexToWaitOn];
    if(value != 0) notify_slot(self, uxIndexToWaitOn) = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    self->notify_state[uxIndexToWaitOn] = NotifyState::NotWaiting;
    taskEXIT_CRITICAL();
    return value;
}

static BaseType_t apply_notification(TCB_t* tcb, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous, NotifyState* old_state) {
    // The state becomes Received before the action runs. Without overwrite, an unread notification
    // keeps its value and the call returns pdFAIL.
    if(previous != nullptr) *previous = tcb->notify_value[index];
    *old_state = tcb->notify_state[index];
    tcb->notify_state[index] = NotifyState::Received;
    uint32_t& slot = notify_slot(tcb, index);
    switch(action) {
    case eSetBits:
        slot |= value;
        break;
    case eIncrement:
        ++slot;
        break;
    case eSetValueWithOverwrite:
        slot = value;
        break;
    case eSetValueWithoutOverwrite:
        if(*old_state == NotifyState::Received) return pdFAIL;
        slot = value;
        break;
    case eNoAction:
        break;
    }
    return pdPASS;
}

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    configASSERT(xTaskToNotify != nullptr);
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* tcb = xTaskToNotify;
    NotifyState old_state;
    bool yield = false;
    taskENTER_CRITICAL();
    BaseType_t result =
        apply_notification(tcb, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &old_state);
    // Only a task waiting in a notify call is readied. Such a task is never on an event list, as
    // the assertion checks. It takes the CPU at once if it outranks the caller.
    if(old_state == NotifyState::Waiting) {
        list_remove(&tcb->state_item);
        add_to_ready_list(tcb);
        configASSERT(tcb->event_item.container == nullptr);
        reset_next_unblock_time();
        yield = tcb->priority > pxCurrentTCB->priority;
    }
    taskEXIT_CRITICAL();
    if(yield) portYIELD_WITHIN_API();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xTaskToNotify != nullptr);
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* tcb = xTaskToNotify;
    NotifyState old_state;
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    BaseType_t result =
        apply_notification(tcb, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &old_state);
    if(old_state == NotifyState::Waiting) {
        configASSERT(tcb->event_item.container == nullptr);
        // When the scheduler is suspended, the task goes on the pending list. A higher-priority
        // wake both sets the caller's flag and marks a yield pending.
        if(scheduler_suspended == 0) {
            list_remove(&tcb->state_item);
            add_to_ready_list(tcb);
        } else {
            list_insert_end(&pending_ready_list, &tcb->event_item);
        }
        if(tcb->priority > pxCurrentTCB->priority) {
            if(pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
            yield_pending = pdTRUE;
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    (void)xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* tcb = tcb_of(xTask);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    // Only a Received state is cleared. A task that is Waiting or NotWaiting gives pdFAIL.
    if(tcb->notify_state[uxIndexToClear] == NotifyState::Received) {
        tcb->notify_state[uxIndexToClear] = NotifyState::NotWaiting;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB_t* tcb = tcb_of(xTask);
    taskENTER_CRITICAL();
    // Returns the value from before the bits are cleared. A mask of 0 leaves the value unchanged.
    uint32_t value = tcb->notify_value[uxIndexToClear];
    notify_slot(tcb, uxIndexToClear) &= ~ulBitsToClear;
    taskEXIT_CRITICAL();
    return value;
}

} // extern "C"
