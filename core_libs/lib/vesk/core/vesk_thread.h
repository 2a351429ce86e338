/*
 * Declares the thread object over a kernel task: allocation, configuration while stopped, start,
 * join and free, along with task identity, current-thread lookup and per-task notification flags.
 */
#pragma once
// The system's thread object over a kernel task.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vesk_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// A thread moves from Stopped to Starting on start, to Running inside its task, to Stopping once
// the callback returns, and back to Stopped when the scrubber has deleted the task; configuration
// and freeing need Stopped.
typedef enum {
    VeskThreadStateStopped = 0,
    VeskThreadStateStopping = 1,
    VeskThreadStateStarting = 2,
    VeskThreadStateRunning = 3,
} VeskThreadState;

// Handed to the kernel unchanged as task priorities; the setters accept nothing above Isr (31).
typedef enum {
    VeskThreadPriorityIdle = 0,
    VeskThreadPriorityInit = 4,
    VeskThreadPriorityLowest = 14,
    VeskThreadPriorityLow = 15,
    VeskThreadPriorityNormal = 16,
    VeskThreadPriorityHigh = 17,
    VeskThreadPriorityHighest = 18,
    VeskThreadPriorityIsr = 31,
} VeskThreadPriority;

typedef struct VeskThread VeskThread;
// For threads started here, the id is the object's own address, which is also the kernel task
// handle; an id from vesk_thread_get_current_id is a plain task handle and may belong to a task
// that has no object.
typedef void* VeskThreadId;

// The value returned becomes the thread's return code; a service thread must never return.
typedef int32_t (*VeskThreadCallback)(void* context);
typedef void (*VeskThreadStateCallback)(VeskThread* thread, VeskThreadState state, void* context);
typedef bool (*VeskThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*VeskThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*VeskThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

void vesk_thread_init(void);

VeskThread* vesk_thread_alloc(void);
VeskThread* vesk_thread_alloc_ex(const char* name, uint32_t stack_size, VeskThreadCallback callback, void* context);
VeskThread* vesk_thread_alloc_service(const char* name, uint32_t stack_size, VeskThreadCallback callback,
                                      void* context);
void vesk_thread_free(VeskThread* thread);

void vesk_thread_set_name(VeskThread* thread, const char* name);
void vesk_thread_set_appid(VeskThread* thread, const char* appid);
void vesk_thread_set_stack_size(VeskThread* thread, size_t stack_size);
void vesk_thread_set_callback(VeskThread* thread, VeskThreadCallback callback);
void vesk_thread_set_context(VeskThread* thread, void* context);
void vesk_thread_set_priority(VeskThread* thread, VeskThreadPriority priority);
void vesk_thread_set_current_priority(VeskThreadPriority priority);
void vesk_thread_set_state_callback(VeskThread* thread, VeskThreadStateCallback callback);
void vesk_thread_set_signal_callback(VeskThread* thread, VeskThreadSignalCallback callback, void* context);
VeskThreadSignalCallback vesk_thread_get_signal_callback(const VeskThread* thread);
void* vesk_thread_get_signal_context(const VeskThread* thread);
size_t vesk_thread_get_heap_size(VeskThread* thread);
VeskThreadState vesk_thread_get_state(VeskThread* thread);
int32_t vesk_thread_get_return_code(VeskThread* thread);
const char* vesk_thread_get_name(VeskThreadId thread_id);

void vesk_thread_start(VeskThread* thread);
bool vesk_thread_join(VeskThread* thread);

VeskThreadId vesk_thread_get_current_id(void);
VeskThread* vesk_thread_get_current(void);
VeskThreadId vesk_thread_get_id(VeskThread* thread);
const char* vesk_thread_get_appid(VeskThreadId thread_id);
void vesk_thread_yield(void);

uint32_t vesk_thread_flags_set(VeskThreadId thread_id, uint32_t flags);
// Returns the flags seen on success, or one of the VeskFlagError codes on a bad argument,
// interrupt context, an empty poll or a timeout.
uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// The scrubber loop; never returns.
[[noreturn]] void vesk_thread_scrub(void);

#ifdef __cplusplus
}
#endif
