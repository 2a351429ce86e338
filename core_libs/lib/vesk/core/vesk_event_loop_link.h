#pragma once
// The link through which a kernel-object wrapper tells an event loop that it changed.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VeskEventLoopEvent;
#define VeskEventLoopEventIn ((VeskEventLoopEvent)0x1U)
#define VeskEventLoopEventOut ((VeskEventLoopEvent)0x2U)
#define VeskEventLoopEventMask ((VeskEventLoopEvent)0x3U)
#define VeskEventLoopEventFlagEdge ((VeskEventLoopEvent)0x4U)
#define VeskEventLoopEventFlagOnce ((VeskEventLoopEvent)0x8U)
#define VeskEventLoopEventFlagMask ((VeskEventLoopEvent)0xFFFFFFFCU)

typedef struct VeskEventLoopItem VeskEventLoopItem;

// Embedded in every object: the subscriptions waiting for its In and Out events.
typedef struct {
    VeskEventLoopItem* item_in;
    VeskEventLoopItem* item_out;
} VeskEventLoopLink;

typedef VeskEventLoopLink* (*VeskEventLoopContractGetLink)(void* object);
// Whether `event` (In or Out alone) is possible on the object right now.
typedef bool (*VeskEventLoopContractGetLevel)(void* object, VeskEventLoopEvent event);

typedef struct {
    VeskEventLoopContractGetLink get_link;
    VeskEventLoopContractGetLevel get_level;
} VeskEventLoopContract;

// Called by the objects after every successful operation, from threads or interrupts.
void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event);

// The answer of a kind's get_level: `can_take` for In, `can_put` for Out; any other event is a
// fatal error.
bool vesk_event_loop_link_level(VeskEventLoopEvent event, bool can_take, bool can_put);
// Objects must be unsubscribed before they are freed.
void vesk_event_loop_link_check_unsubscribed(const VeskEventLoopLink* link);

// The kinds of object an event loop can subscribe to.
extern const VeskEventLoopContract vesk_message_queue_event_loop_contract;
extern const VeskEventLoopContract vesk_semaphore_event_loop_contract;
extern const VeskEventLoopContract vesk_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
