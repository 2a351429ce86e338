// Software timers and pended function calls: commands travel through one queue to the
// timer service task, which keeps the active timers sorted by expiry (one list per tick
// wrap-around) and runs the callbacks.
#include <string.h>

#include "kernel_internal.h"
#include "queue.h"
#include "timers.h"

using namespace vesk::kernel;

// Implements software timers and pended function calls on top of one kernel queue and one service
// task. Public calls only pack a Message and post it to command_queue. The timer service task
// drains that queue, applies each command and runs due callbacks, so list changes and callbacks
// happen on that task. Active timers sit in current_timers sorted by expiry, or in overflow_timers
// when their expiry wrapped past the tick maximum. When a tick sample comes out lower than the
// previous one, the lists are drained and swapped. Commands sent before init_lists has run fail,
// and both creation functions call it.
struct tmrTimerControl {
    const char* name;
    ListItem item; // value: expiry tick
    TickType_t period;
    // Opaque user value, read and written under a critical section by the ID accessors.
    void* id;
    TimerCallbackFunction_t callback;
    // Written by the service task and read by xTimerIsTimerActive under a critical section.
    uint8_t active;
    // Kept as 0 or 1; when set, an expiry re-lists the timer one period later instead of clearing
    // active.
    uint8_t auto_reload;
};
typedef tmrTimerControl Timer_t;

// Timer handles are StaticTimer_t buffers reinterpreted as Timer_t, so the opaque type must be at
// least this large.
static_assert(sizeof(Timer_t) <= sizeof(StaticTimer_t), "StaticTimer_t too small");

namespace {

// Both pended-call commands are negative, so process_commands tells them apart from timer commands
// by sign alone.
constexpr BaseType_t kExecuteCallbackFromIsr = -2;
constexpr BaseType_t kExecuteCallback = -1;

// One queue entry: u.timer is meaningful for non-negative commands (value is a start tick or a new
// period), u.call for negative ones.
struct Message {
    BaseType_t command;
    union {
        struct {
            TickType_t value;
            Timer_t* timer;
        } timer;
        struct {
            PendedFunction_t function;
            void* parameter1;
            uint32_t parameter2;
        } call;
    } u;
};

// The two lists swap roles on each tick wrap, so no timer is copied between them.
List timer_list_a, timer_list_b;
// Timers expiring later in the current tick cycle, sorted by item.value so the head expires first.
List* current_timers;
// Timers whose expiry wrapped past the maximum tick; they become current after the next wrap.
List* overflow_timers;
QueueHandle_t command_queue = nullptr;
StaticQueue_t command_queue_storage;
// Backing store for the static command queue: configTIMER_QUEUE_LENGTH whole Message entries.
uint8_t command_queue_buffer[configTIMER_QUEUE_LENGTH * sizeof(Message)];
TaskHandle_t timer_task = nullptr;
// Tick count at the previous sample; a newer sample below it means the counter wrapped.
TickType_t last_time = 0;

void init_lists() {
    // Guarded on the queue, so repeated calls do not reset lists that already hold timers.
    if(command_queue != nullptr) return;
    list_init(&timer_list_a);
    list_init(&timer_list_b);
    current_timers = &timer_list_a;
    overflow_timers = &timer_list_b;
    command_queue =
        xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Message), command_queue_buffer, &command_queue_storage);
}

// True when the timer is already due and must be processed now instead of listed.
bool insert_active(Timer_t* t, TickType_t next_expiry, TickType_t now, TickType_t command_time) {
    // The expiry is stored even when the timer turns out due, so xTimerGetExpiryTime reports the
    // latest computed value.
    t->item.value = next_expiry;
    t->item.owner = t;
    // At or below now means either due or wrapped, and the time elapsed since command_time
    // decides. Example with period 10: command_time is 5 below the maximum, next_expiry wraps to
    // 4, and now is command_time + 2; 2 < 10, so the timer goes to the overflow list.
    if(next_expiry <= now) {
        if(now - command_time >= t->period) return true;
        list_insert(overflow_timers, &t->item);
    } else {
        // now below command_time means the tick wrapped after the command; an expiry that did not
        // wrap (still at or above command_time) has then already passed.
        if(now < command_time && next_expiry >= command_time) return true;
        list_insert(current_timers, &t->item);
    }
    return false;
}

// An auto-reload timer that fell behind runs its callback once per missed period.
void reload(Timer_t* t, TickType_t expired_at, TickType_t now) {
    // Each pass handles one more overdue period. Example with period 10, expired_at 100 and now
    // 125: the expiries at 110 and 120 fire here and 130 is listed. The caller then fires once
    // more for 100, three callbacks in all.
    while(insert_active(t, expired_at + t->period, now, expired_at)) {
        expired_at += t->period;
        t->callback(t);
    }
}

void process_expired(TickType_t expired_at, TickType_t now) {
    // Precondition: current_timers is non-empty and its head is the timer that expired at
    // expired_at.
    auto* t = static_cast<Timer_t*>(current_timers->head_owner());
    list_remove(&t->item);
    if(t->auto_reload) {
        reload(t, expired_at, now);
    } else {
        t->active = pdFALSE;
    }
    // Runs after the timer was re-listed or marked inactive, so the callback sees the updated
    // state.
    t->callback(t);
}

// The tick wrapped: every timer left in the current list has expired.
void switch_timer_lists() {
    while(!current_timers->empty()) {
        TickType_t expiry = current_timers->head_value();
        // portMAX_DELAY, the largest tick value, is passed as now. Each auto-reload timer fires
        // for every period ending before the wrap, and its wrapped next expiry then lands in
        // overflow_timers, which becomes current below.
        process_expired(expiry, portMAX_DELAY);
    }
    List* tmp = current_timers;
    current_timers = overflow_timers;
    overflow_timers = tmp;
}

TickType_t sample_time_now(bool* switched) {
    TickType_t now = xTaskGetTickCount();
    *switched = now < last_time;
    if(*switched) switch_timer_lists();
    last_time = now;
    return now;
}

void process_or_block(TickType_t next_expiry, bool list_was_empty) {
    bool switched;
    // Suspending the scheduler keeps the time sample, the expiry check and the wait registration
    // together, with no other task running in between.
    vTaskSuspendAll();
    TickType_t now = sample_time_now(&switched);
    // The wrap already ran every timer left in the old list; returning lets the loop re-read the
    // new head.
    if(switched) {
        (void)xTaskResumeAll();
        return;
    }
    // The scheduler is resumed before the callback, so callbacks run with the scheduler active.
    if(!list_was_empty && next_expiry <= now) {
        (void)xTaskResumeAll();
        process_expired(next_expiry, now);
        return;
    }
    // The flag stays true only if both lists are empty. With a timer only in overflow_timers it
    // becomes false and the timeout counts: next_expiry is 0 here, so 0 - now is the ticks left
    // until the counter wraps.
    if(list_was_empty) list_was_empty = overflow_timers->empty();
    queue_wait_for_message_restricted(command_queue, next_expiry - now, list_was_empty);
    // pdFALSE means resuming did not switch tasks, so yield here to let the wait just registered
    // block the task.
    if(xTaskResumeAll() == pdFALSE) portYIELD_WITHIN_API();
}

void process_commands() {
    Message m;
    // A zero timeout drains whatever is queued without blocking.
    while(xQueueReceive(command_queue, &m, 0) != pdFAIL) {
        if(m.command < 0) {
            m.u.call.function(m.u.call.parameter1, m.u.call.parameter2);
            continue;
        }
        Timer_t* t = m.u.timer.timer;
        // Every timer command unlists the timer first, so a restart never lists it twice, and stop
        // and delete need nothing more.
        if(t->item.container != nullptr) list_remove(&t->item);
        bool switched;
        // Sampled per message, so a wrap between commands is settled before the timer is
        // re-inserted.
        TickType_t now = sample_time_now(&switched);
        switch(m.command) {
        case tmrCOMMAND_START:
        case tmrCOMMAND_START_FROM_ISR:
        case tmrCOMMAND_RESET:
        case tmrCOMMAND_RESET_FROM_ISR:
            t->active = pdTRUE;
            // m.u.timer.value is the start tick: expiry is value + period, and if that is already
            // due the callbacks fire at once.
            if(insert_active(t, m.u.timer.value + t->period, now, m.u.timer.value)) {
                if(t->auto_reload) {
                    reload(t, m.u.timer.value + t->period, now);
                } else {
                    t->active = pdFALSE;
                }
                t->callback(t);
            }
            break;
        case tmrCOMMAND_STOP:
        case tmrCOMMAND_STOP_FROM_ISR:
            t->active = pdFALSE;
            break;
        case tmrCOMMAND_CHANGE_PERIOD:
        case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
            t->active = pdTRUE;
            // The new period counts from now, not from any message tick.
            t->period = m.u.timer.value;
            configASSERT(t->period > 0);
            (void)insert_active(t, now + t->period, now, now);
            break;
        case tmrCOMMAND_DELETE:
            t->active = pdFALSE;
            break;
        default:
            break;
        }
    }
}

void timer_task_body(void*) {
    for(;;) {
        bool list_was_empty = current_timers->empty();
        TickType_t next_expiry = list_was_empty ? 0 : current_timers->head_value();
        process_or_block(next_expiry, list_was_empty);
        process_commands();
    }
}

BaseType_t send_command(const Message& m, BaseType_t* woken, TickType_t ticks_to_wait, bool from_isr) {
    // Before init_lists creates the queue, every command fails instead of posting.
    if(command_queue == nullptr) return pdFAIL;
    if(from_isr) return xQueueSendToBackFromISR(command_queue, &m, woken);
    // Only a running scheduler can block, so any wait is dropped before start or while suspended.
    if(xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks_to_wait = 0;
    return xQueueSendToBack(command_queue, &m, ticks_to_wait);
}

} // namespace

extern "C" {

BaseType_t xTimerCreateTimerTask(void) {
    init_lists();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    // Control block, stack and depth come from the application hook.
    timer_task = xTaskCreateStatic(timer_task_body, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                                   configTIMER_TASK_PRIORITY, stack, tcb);
    return timer_task != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks, BaseType_t xAutoReload,
                                 void* pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer) {
    configASSERT(pxTimerBuffer != nullptr);
    configASSERT(xTimerPeriodInTicks > 0);
    init_lists();
    // The caller's buffer becomes the timer itself, so it must outlive every use of the handle.
    auto* t = reinterpret_cast<Timer_t*>(pxTimerBuffer);
    memset(static_cast<void*>(t), 0, sizeof(*t));
    t->name = pcTimerName;
    t->period = xTimerPeriodInTicks;
    t->id = pvTimerID;
    t->callback = pxCallbackFunction;
    t->auto_reload = xAutoReload != pdFALSE ? 1 : 0;
    list_item_init(&t->item);
    t->item.owner = t;
    return t;
}

BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, BaseType_t xCommandID, TickType_t xOptionalValue,
                                BaseType_t* pxHigherPriorityTaskWoken, TickType_t xTicksToWait) {
    configASSERT(xTimer != nullptr);
    Message m{};
    m.command = xCommandID;
    m.u.timer.value = xOptionalValue;
    m.u.timer.timer = xTimer;
    // Commands numbered at or above tmrFIRST_FROM_ISR_COMMAND take the ISR send path, the only one
    // that uses pxHigherPriorityTaskWoken.
    return send_command(m, pxHigherPriorityTaskWoken, xTicksToWait, xCommandID >= tmrFIRST_FROM_ISR_COMMAND);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    configASSERT(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED);
    Message m{};
    m.command = kExecuteCallback;
    m.u.call.function = xFunctionToPend;
    m.u.call.parameter1 = pvParameter1;
    m.u.call.parameter2 = ulParameter2;
    return send_command(m, nullptr, xTicksToWait, false);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken) {
    Message m{};
    m.command = kExecuteCallbackFromIsr;
    m.u.call.function = xFunctionToPend;
    m.u.call.parameter1 = pvParameter1;
    m.u.call.parameter2 = ulParameter2;
    // ISR posts never block, so no wait is passed.
    return send_command(m, pxHigherPriorityTaskWoken, 0, true);
}

void* pvTimerGetTimerID(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    void* id = xTimer->id;
    taskEXIT_CRITICAL();
    return id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    xTimer->id = pvNewID;
    taskEXIT_CRITICAL();
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    // Written by the service task; the result is normalized to pdTRUE or pdFALSE.
    BaseType_t active = xTimer->active != 0 ? pdTRUE : pdFALSE;
    taskEXIT_CRITICAL();
    return active;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    return xTimer->name;
}
TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    return xTimer->period;
}
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    // Holds the expiry last stored by insert_active; it is not cleared when the timer stops or
    // expires.
    return xTimer->item.value;
}

void vTimerSetReloadMode(TimerHandle_t xTimer, BaseType_t xAutoReload) {
    taskENTER_CRITICAL();
    // Read at the timer's next expiry or start command, so the change applies from then.
    xTimer->auto_reload = xAutoReload != pdFALSE ? 1 : 0;
    taskEXIT_CRITICAL();
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(timer_task != nullptr);
    return timer_task;
}

} // extern "C"
