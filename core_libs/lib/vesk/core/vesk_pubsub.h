#pragma once
// Synchronous publish/subscribe: a publish calls every subscriber in the publisher's thread,
// newest subscriber first.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskPubSub VeskPubSub;
typedef struct VeskPubSubSubscription VeskPubSubSubscription;

typedef void (*VeskPubSubCallback)(const void* message, void* context);

VeskPubSub* vesk_pubsub_alloc(void);
void vesk_pubsub_free(VeskPubSub* pubsub);
VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback, void* context);
void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription);
// Callbacks must not subscribe to, unsubscribe from or publish on the same pubsub.
void vesk_pubsub_publish(VeskPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
