/*
 * Wraps a statically allocated kernel task in a VeskThread whose first member holds the task
 * control block, so the object's address doubles as the task handle. A thread is configured only
 * while Stopped and started with xTaskCreateStatic. Its task runs thread_body, which stores the
 * object in a task-local slot, calls the user callback, flushes buffered output and posts the
 * object to a shared scrub queue. vesk_thread_scrub, running in another task, deletes the task and
 * only then marks it Stopped, which is what join waits for. vesk_thread_init must create that
 * queue before any thread finishes, and thread flags live in one indexed task notification word.
 */
#include "vesk_thread.h"

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_memory.h>

#include "vesk_check.h"
#include "vesk_kernel.h"
#include "vesk_log.h"
#include "vesk_memmgr.h"
#include "vesk_memmgr_heap.h"
#include "vesk_message_queue.h"
#include "vesk_string.h"

#define TAG "VeskThread"

namespace {

// The task's thread-local slot and notification slot this layer owns.
constexpr BaseType_t kThreadLocalSlot = 1;
constexpr UBaseType_t kNotifySlot = 1;
// Up to 8 finished threads can wait for the scrubber; a further thread_body blocks on its put
// until one is taken.
constexpr uint32_t kScrubQueueLength = 8;
constexpr size_t kMaxStackSize = 262140; // 65535 words
constexpr uint32_t kTraceSettleMs = 33;

// Text written by the thread collects in buffer until flush_output hands it to write_callback, or
// to the log when no callback is set.
struct VeskThreadStdout {
    VeskThreadStdoutWriteCallback write_callback;
    VeskString* buffer;
    void* context;
};

struct VeskThreadStdin {
    VeskThreadStdinReadCallback read_callback;
    VeskString* unread_buffer;
    void* context;
};

} // namespace

// container must stay the first member: xTaskCreateStatic builds the task control block in it, and
// vesk_thread_start checks that the returned handle equals the object's address.
struct VeskThread {
    StaticTask_t container;
    StackType_t* stack_buffer;
    // volatile because join polls it from another task while thread_body and the scrubber write
    // it.
    volatile VeskThreadState state;
    int32_t ret;
    VeskThreadCallback callback;
    void* context;
    VeskThreadStateCallback state_callback;
    void* state_context;
    VeskThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    VeskThreadPriority priority;
    // In bytes; the kernel is given stack_size / 4 words.
    size_t stack_size;
    // Allocation balance read after the callback returned with tracing on; a nonzero value is
    // logged as an error.
    size_t heap_size;
    VeskThreadStdout output;
    VeskThreadStdin input;
    // Service threads come from the memory manager pool, must never return, and cannot be freed,
    // joined or given a new stack size.
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

VeskMessageQueue* scrub_queue = nullptr;

// The state is written before the callback runs, so a callback that reads it sees the new value.
// The callback runs on whichever task makes the change: the caller of start, the thread itself, or
// the scrubber.
void set_state(VeskThread* thread, VeskThreadState state) {
    thread->state = state;
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Every setter goes through this, so configuring a thread after start fails its vesk_check.
void check_stopped(const VeskThread* thread) {
    vesk_check(thread);
    vesk_check(thread->state == VeskThreadStateStopped);
}

// The field must hold null or an earlier strdup result, since it is freed first; passing null
// leaves it null, which is how vesk_thread_free releases the names.
void replace_text(char** field, const char* text) {
    free(*field);
    *field = text ? strdup(text) : nullptr;
}

// Defaults shared by both allocators. The appid is "driver" before the scheduler runs, the
// creating thread's appid when it has one, and "unknown" otherwise. Heap tracing is on for every
// thread in All mode, copied from the parent in Tree mode, and off in any other mode.
void common_init(VeskThread* thread) {
    thread->output.buffer = vesk_string_alloc();
    thread->input.unread_buffer = vesk_string_alloc();

    // Null before the scheduler starts and for tasks not started through this layer, since the
    // lookup reads the task-local slot.
    VeskThread* parent = vesk_thread_get_current();
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        vesk_thread_set_appid(thread, "driver");
    } else if(parent && parent->appid) {
        vesk_thread_set_appid(thread, parent->appid);
    } else {
        vesk_thread_set_appid(thread, "unknown");
    }
    thread->priority = VeskThreadPriorityNormal;

    switch(vesk_hal_memory_get_heap_track_mode()) {
    case VeskHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case VeskHalMemoryHeapTrackModeTree:
        if(parent) thread->heap_trace_enabled = parent->heap_trace_enabled;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

// Hands over the whole buffer in one call, then empties it; an empty buffer sends nothing.
void flush_output(VeskThread* thread) {
    VeskString* buffer = thread->output.buffer;
    if(vesk_string_empty(buffer)) return;
    if(thread->output.write_callback) {
        thread->output.write_callback(vesk_string_get_cstr(buffer), vesk_string_size(buffer), thread->output.context);
    } else {
        vesk_log_tx(reinterpret_cast<const uint8_t*>(vesk_string_get_cstr(buffer)), vesk_string_size(buffer));
    }
    vesk_string_reset(buffer);
}

// Entry of every task started here. The task-local slot must be empty on entry; afterwards it
// holds the object so vesk_thread_get_current and vesk_thread_get_appid can find it.
void thread_body(void* context) {
    VeskThread* thread = static_cast<VeskThread*>(context);
    vesk_check(thread);
    vesk_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadLocalSlot) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadLocalSlot, thread);

    vesk_check(thread->state == VeskThreadStateStarting);
    set_state(thread, VeskThreadStateRunning);

    // Tracing starts before the callback, so everything the callback allocates is counted.
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) vesk_crash("Service threads MUST NOT return");

    // The balance is read only after the settle delay; for example a balance of 0 is logged at
    // Info, while 128 is logged at Error.
    if(thread->heap_trace_enabled) {
        vesk_delay_ms(kTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        vesk_log_print_format(thread->heap_size ? VeskLogLevelError : VeskLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread", thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    // Only this task may have changed the state while the callback ran.
    vesk_check(thread->state == VeskThreadStateRunning);
    // Output is flushed before Stopping is set, so by the time join returns it has been written
    // out.
    flush_output(thread);
    set_state(thread, VeskThreadStateStopping);

    // The put blocks while 8 finished threads are already queued, so a slow scrubber holds threads
    // in Stopping.
    vesk_check(vesk_message_queue_put(scrub_queue, &thread, VeskWaitForever) == VeskStatusOk);
    // The task stays suspended until the scrubber deletes it; resuming it would reach the crash
    // below.
    vTaskSuspend(nullptr);
    vesk_crash("You are doing it wrong");
}

} // namespace

extern "C" {

// Must run before any thread reaches the end of thread_body, because scrub_queue is null until
// then.
void vesk_thread_init(void) {
    scrub_queue = vesk_message_queue_alloc(kScrubQueueLength, sizeof(VeskThread*));
}

VeskThread* vesk_thread_alloc(void) {
    VeskThread* thread = static_cast<VeskThread*>(malloc(sizeof(VeskThread)));
    common_init(thread);
    return thread;
}

// stack_size must pass vesk_thread_set_stack_size: nonzero, at most kMaxStackSize and a multiple
// of 4.
VeskThread* vesk_thread_alloc_ex(const char* name, uint32_t stack_size, VeskThreadCallback callback, void* context) {
    VeskThread* thread = vesk_thread_alloc();
    vesk_thread_set_name(thread, name);
    vesk_thread_set_stack_size(thread, stack_size);
    vesk_thread_set_callback(thread, callback);
    vesk_thread_set_context(thread, context);
    return thread;
}

// Both the object and its stack come from the memory manager pool, which is why vesk_thread_free
// and join refuse service threads.
VeskThread* vesk_thread_alloc_service(const char* name, uint32_t stack_size, VeskThreadCallback callback,
                                      void* context) {
    VeskThread* thread = static_cast<VeskThread*>(memmgr_alloc_from_pool(sizeof(VeskThread)));
    common_init(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    vesk_thread_set_name(thread, name);
    vesk_thread_set_callback(thread, callback);
    vesk_thread_set_context(thread, context);
    return thread;
}

// Releases the two names, the stack, both text buffers and the object itself, and only for a
// stopped thread that is not a service.
void vesk_thread_free(VeskThread* thread) {
    check_stopped(thread);
    vesk_check(!thread->is_service);
    replace_text(&thread->name, nullptr);
    replace_text(&thread->appid, nullptr);
    free(thread->stack_buffer);
    vesk_string_free(thread->output.buffer);
    vesk_string_free(thread->input.unread_buffer);
    free(thread);
}

void vesk_thread_set_name(VeskThread* thread, const char* name) {
    check_stopped(thread);
    replace_text(&thread->name, name);
}

void vesk_thread_set_appid(VeskThread* thread, const char* appid) {
    check_stopped(thread);
    replace_text(&thread->appid, appid);
}

void vesk_thread_set_stack_size(VeskThread* thread, size_t stack_size) {
    check_stopped(thread);
    // The size is in bytes and must divide by 4, because start hands the kernel stack_size / 4
    // words; for example 4096 bytes become 1024 words.
    vesk_check(stack_size > 0 && stack_size <= kMaxStackSize && stack_size % 4 == 0);
    vesk_check(!thread->is_service);
    // Any earlier stack is released before the new one is allocated.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void vesk_thread_set_callback(VeskThread* thread, VeskThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void vesk_thread_set_context(VeskThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void vesk_thread_set_priority(VeskThread* thread, VeskThreadPriority priority) {
    check_stopped(thread);
    vesk_check(priority <= VeskThreadPriorityIsr);
    thread->priority = priority;
}

// Changes the calling task rather than a VeskThread object, so it works for any task.
void vesk_thread_set_current_priority(VeskThreadPriority priority) {
    vesk_check(priority <= VeskThreadPriorityIsr);
    vTaskPrioritySet(nullptr, priority);
}

void vesk_thread_set_state_callback(VeskThread* thread, VeskThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

// Unlike the other setters, a running thread may change its own signal handler.
void vesk_thread_set_signal_callback(VeskThread* thread, VeskThreadSignalCallback callback, void* context) {
    vesk_check(thread);
    vesk_check(thread->state == VeskThreadStateStopped || vesk_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VeskThreadSignalCallback vesk_thread_get_signal_callback(const VeskThread* thread) {
    vesk_check(thread);
    return thread->signal_callback;
}

void* vesk_thread_get_signal_context(const VeskThread* thread) {
    vesk_check(thread);
    return thread->signal_context;
}

VeskThreadState vesk_thread_get_state(VeskThread* thread) {
    vesk_check(thread);
    return thread->state;
}

int32_t vesk_thread_get_return_code(VeskThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

size_t vesk_thread_get_heap_size(VeskThread* thread) {
    vesk_check(thread);
    return thread->heap_size;
}

// Starting is set before the task exists, because the new task may run before xTaskCreateStatic
// returns and its body checks for Starting. A thread with no name gets an empty kernel name.
void vesk_thread_start(VeskThread* thread) {
    check_stopped(thread);
    vesk_check(thread->callback);
    vesk_check(thread->stack_size > 0);
    set_state(thread, VeskThreadStateStarting);
    TaskHandle_t handle = xTaskCreateStatic(thread_body, thread->name ? thread->name : "", thread->stack_size / 4,
                                            thread, thread->priority, thread->stack_buffer, &thread->container);
    // Confirms that container is the first member, so the object and its task handle share one
    // address.
    vesk_check(handle == reinterpret_cast<TaskHandle_t>(thread));
}

// Polls every 2 ticks until the scrubber has marked the thread Stopped; there is no timeout, so it
// returns true every time. A thread cannot join itself.
bool vesk_thread_join(VeskThread* thread) {
    vesk_check(thread);
    vesk_check(!thread->is_service);
    vesk_check(vesk_thread_get_current() != thread);
    while(thread->state != VeskThreadStateStopped) vesk_delay_tick(2);
    return true;
}

// Before the scheduler starts there is no current task, so the id is null.
VeskThreadId vesk_thread_get_current_id(void) {
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
    return xTaskGetCurrentTaskHandle();
}

VeskThread* vesk_thread_get_current(void) {
    TaskHandle_t task = static_cast<TaskHandle_t>(vesk_thread_get_current_id());
    if(!task) return nullptr;
    // Null for tasks that were not started through vesk_thread_start.
    return static_cast<VeskThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadLocalSlot));
}

VeskThreadId vesk_thread_get_id(VeskThread* thread) {
    vesk_check(thread);
    return thread;
}

const char* vesk_thread_get_name(VeskThreadId thread_id) {
    if(!thread_id) return nullptr;
    // Returns the kernel's copy of the name, which the kernel may shorten to its own name length
    // limit.
    return pcTaskGetName(static_cast<TaskHandle_t>(thread_id));
}

const char* vesk_thread_get_appid(VeskThreadId thread_id) {
    // Interrupt context, masked interrupts and a null id are all reported as "system", as are
    // tasks with no object or no appid.
    if(vesk_kernel_is_irq_or_masked() || !thread_id) return "system";
    const VeskThread* thread = static_cast<VeskThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadLocalSlot));
    if(!thread || !thread->appid) return "system";
    return thread->appid;
}

void vesk_thread_yield(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    taskYIELD();
}

uint32_t vesk_thread_flags_set(VeskThreadId thread_id, uint32_t flags) {
    // Bits inside VeskFlagError are reserved for error returns, so they can never be set as flags.
    if(!thread_id || (flags & VeskFlagError)) return VeskFlagErrorParameter;
    TaskHandle_t task = static_cast<TaskHandle_t>(thread_id);
    // The word right after the OR, taken in the same kernel call: a woken waiter may clear
    // its bits before a second read could see them.
    uint32_t previous = 0;
    if(vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyAndQueryIndexedFromISR(task, kNotifySlot, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyAndQueryIndexed(task, kNotifySlot, flags, eSetBits, &previous);
    }
    // For example, if the word held 0x1 and flags is 0x4, the result is 0x5.
    return previous | flags;
}

// Waits on the calling task's flag word. With VeskFlagWaitAll every requested bit must arrive,
// otherwise any one of them is enough; VeskFlagNoClear leaves the bits in the word. A timeout of 0
// checks once without blocking.
uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(vesk_kernel_is_irq_or_masked()) return VeskFlagErrorISR;
    if(flags & VeskFlagError) return VeskFlagErrorParameter;

    const uint32_t clear = (options & VeskFlagNoClear) ? 0 : flags;
    const TickType_t start = xTaskGetTickCount();
    uint32_t result = 0;
    TickType_t remaining = timeout;
    uint32_t failure = 0;
    while(true) {
        uint32_t received = 0;
        // Nothing is cleared on entry, and on exit only the requested bits are cleared, so
        // unrelated bits stay for other waits.
        if(xTaskNotifyWaitIndexed(kNotifySlot, 0, clear, &received, remaining) != pdTRUE) {
            // A timeout of 0 that finds nothing reports Resource; a real wait that runs out
            // reports Timeout.
            failure = timeout == 0 ? VeskFlagErrorResource : VeskFlagErrorTimeout;
            break;
        }
        // Keeps the requested bits from earlier wake-ups and adds whatever arrived now. For
        // example, WaitAll on 0x3: the first wake brings 0x1, so result is 0x1 and the wait
        // continues; the second brings 0x2, so result is 0x3 and the wait is done.
        result = (result & flags) | received;
        const bool done = (options & VeskFlagWaitAll) ? (result & flags) == flags : (result & flags) != 0;
        if(done) return result;
        if(timeout == 0) {
            failure = VeskFlagErrorResource;
            break;
        }
        // Always measured against the original timeout, so partial wake-ups never count twice.
        if(timeout != portMAX_DELAY) {
            const TickType_t elapsed = xTaskGetTickCount() - start;
            // For example, with a timeout of 100 and 30 ticks gone, the next wait gets 70.
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
    // Bits this wait consumed without succeeding go back, so no other waiter loses them.
    const uint32_t consumed = result & clear;
    // For example, a WaitAll on 0x3 that times out after only 0x1 arrived sets 0x1 in the word
    // again.
    if(consumed) xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), kNotifySlot, consumed, eSetBits);
    return failure;
}

// Runs forever in the task that calls vesk_background. Each thread posted by thread_body has its
// task deleted and is then marked Stopped, which releases join and allows free.
void vesk_thread_scrub(void) {
    while(true) {
        VeskThread* thread = nullptr;
        vesk_check(vesk_message_queue_get(scrub_queue, &thread, VeskWaitForever) == VeskStatusOk);
        TaskHandle_t task = reinterpret_cast<TaskHandle_t>(thread);
        // Read and clear the slot before the task goes away.
        vesk_check(pvTaskGetThreadLocalStoragePointer(task, kThreadLocalSlot) == thread);
        vTaskSetThreadLocalStoragePointer(task, kThreadLocalSlot, nullptr);
        vTaskDelete(task);
        // Stopped is set only after the task is gone, so freeing the stack after join never takes
        // it from a live task.
        set_state(thread, VeskThreadStateStopped);
    }
}

} // extern "C"
