#pragma once
// Queue of fixed-size messages copied in and out; put and get also from interrupts.

#include <stddef.h>
#include <stdint.h>

#include "vesk_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskMessageQueue VeskMessageQueue;

VeskMessageQueue* vesk_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
VeskStatus vesk_message_queue_put(VeskMessageQueue* queue, const void* msg, uint32_t timeout);
VeskStatus vesk_message_queue_get(VeskMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t vesk_message_queue_get_count(VeskMessageQueue* queue);
uint32_t vesk_message_queue_get_space(VeskMessageQueue* queue);

#ifdef __cplusplus
}
#endif
