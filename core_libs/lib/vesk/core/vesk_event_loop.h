#pragma once
// Single-threaded dispatcher: the owner thread subscribes kernel objects with callbacks and
// runs the loop; producers in other threads and interrupts only touch the objects.

#include <stdint.h>

#include "vesk_event_loop_link.h"
#include "vesk_message_queue.h"
#include "vesk_semaphore.h"
#include "vesk_stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Wake-up bits of the owner thread's notification slot.
typedef enum {
    VeskEventLoopFlagEvent = 1,
    VeskEventLoopFlagStop = 2,
    VeskEventLoopFlagTimer = 4,
    VeskEventLoopFlagPending = 8,
    VeskEventLoopFlagCustom = 16,
    VeskEventLoopFlagAll = 0x1F,
} VeskEventLoopFlag;

// The owner thread's notification slot that carries the wake-up bits.
#define VESK_EVENT_LOOP_NOTIFY_INDEX 2

typedef enum {
    VeskEventLoopStateStopped = 0,
    VeskEventLoopStateRunning = 1,
} VeskEventLoopState;

typedef enum {
    VeskEventLoopProcessStatusComplete = 0,
    VeskEventLoopProcessStatusIncomplete = 1,
    VeskEventLoopProcessStatusFreeLater = 2,
} VeskEventLoopProcessStatus;

// Signals delivered to a thread's signal callback; a running loop stops on Exit.
typedef enum {
    VeskSignalExit = 0,
    VeskSignalAboutToExit = 1,
    VeskSignalCustom = 100,
} VeskSignal;

typedef struct VeskEventLoop VeskEventLoop;

typedef void (*VeskEventLoopMessageQueueCallback)(VeskMessageQueue* queue, void* context);
typedef void (*VeskEventLoopStreamBufferCallback)(VeskStreamBuffer* buffer, void* context);
typedef void (*VeskEventLoopSemaphoreCallback)(VeskSemaphore* semaphore, void* context);
typedef void (*VeskEventLoopCustomCallback)(uint32_t events, void* context);

// The loop belongs to the calling thread.
VeskEventLoop* vesk_event_loop_alloc(void);
void vesk_event_loop_free(VeskEventLoop* loop);

void vesk_event_loop_subscribe_message_queue(VeskEventLoop* loop, VeskMessageQueue* queue, VeskEventLoopEvent event,
                                             VeskEventLoopMessageQueueCallback callback, void* context);
void vesk_event_loop_subscribe_stream_buffer(VeskEventLoop* loop, VeskStreamBuffer* buffer, VeskEventLoopEvent event,
                                             VeskEventLoopStreamBufferCallback callback, void* context);
void vesk_event_loop_subscribe_semaphore(VeskEventLoop* loop, VeskSemaphore* semaphore, VeskEventLoopEvent event,
                                         VeskEventLoopSemaphoreCallback callback, void* context);
void vesk_event_loop_unsubscribe(VeskEventLoop* loop, void* object);

// Blocks the owner thread and runs callbacks until stopped.
void vesk_event_loop_run(VeskEventLoop* loop);
// Any thread or interrupt.
void vesk_event_loop_stop(VeskEventLoop* loop);

void vesk_event_loop_set_custom_event_callback(VeskEventLoop* loop, VeskEventLoopCustomCallback callback,
                                               void* context);
// Any thread or interrupt: `events` are ORed into the set delivered to the custom callback.
void vesk_event_loop_set_custom_event(VeskEventLoop* loop, uint32_t events);

#ifdef __cplusplus
}
#endif
