/*
 * Keeps subscribers in a singly linked list of nodes, each holding a callback and its context,
 * guarded by one normal mutex taken through the scoped Lock. Subscribe pushes at the head, so
 * publish, which walks the list under the lock, calls the newest subscriber first. The handle
 * given out is the address of the node's embedded subscription, and unsubscribe matches it by
 * pointer. Free requires the list to be empty.
 */
#include "vesk_pubsub.h"

#include "vesk_check.h"
#include "vesk_memmgr.h"
#include "vesk_mutex.h"

struct VeskPubSubSubscription {
    VeskPubSubCallback callback;
    void* callback_context;
};

namespace {

struct Node {
    Node* next;
    // Embedded so that the handle returned to callers points inside the node and can be matched
    // without a search key.
    VeskPubSubSubscription subscription;
};

// Holds the pubsub's mutex for a scope; the lock waits forever and cannot fail.
class Lock {
public:
    explicit Lock(VeskMutex* mutex) : mutex_(mutex) {
        vesk_check(vesk_mutex_acquire(mutex_, VeskWaitForever) == VeskStatusOk);
    }
    ~Lock() { vesk_check(vesk_mutex_release(mutex_) == VeskStatusOk); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    VeskMutex* mutex_;
};

} // namespace

struct VeskPubSub {
    Node* items;
    VeskMutex* mutex;
};

VeskPubSub* vesk_pubsub_alloc(void) {
    auto* pubsub = static_cast<VeskPubSub*>(malloc(sizeof(VeskPubSub)));
    pubsub->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    return pubsub;
}

void vesk_pubsub_free(VeskPubSub* pubsub) {
    vesk_check(pubsub);
    vesk_check(!pubsub->items);
    vesk_mutex_free(pubsub->mutex);
    free(pubsub);
}

VeskPubSubSubscription* vesk_pubsub_subscribe(VeskPubSub* pubsub, VeskPubSubCallback callback, void* context) {
    vesk_check(pubsub);
    vesk_check(callback);
    // Allocated before taking the lock, so the lock covers only the list update.
    auto* node = static_cast<Node*>(malloc(sizeof(Node)));
    node->subscription = {callback, context};
    Lock lock(pubsub->mutex);
    node->next = pubsub->items;
    pubsub->items = node;
    return &node->subscription;
}

void vesk_pubsub_unsubscribe(VeskPubSub* pubsub, VeskPubSubSubscription* subscription) {
    vesk_check(pubsub);
    vesk_check(subscription);
    Node* found = nullptr;
    {
        Lock lock(pubsub->mutex);
        for(Node** link = &pubsub->items; *link; link = &(*link)->next) {
            if(&(*link)->subscription == subscription) {
                // link points at whichever pointer names the current node, either the head or a
                // next field, so one store unlinks it, even at the head.
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    // An unknown or already removed handle fails here, and the node is freed only after the lock
    // has been dropped.
    vesk_check(found);
    free(found);
}

void vesk_pubsub_publish(VeskPubSub* pubsub, const void* message) {
    vesk_check(pubsub);
    Lock lock(pubsub->mutex);
    for(Node* node = pubsub->items; node; node = node->next) {
        // The lock stays held through every callback, so a slow callback delays subscribers and
        // publishers in other threads.
        node->subscription.callback(message, node->subscription.callback_context);
    }
}
