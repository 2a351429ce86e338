#pragma once
// Records of the event loop, shared by the loop and its timers; not for other modules.

#include <stdint.h>

#include "vesk_event_loop.h"
#include "vesk_event_loop_timer.h"
#include "vesk_thread.h"

namespace vesk {

// Node of an intrusive doubly linked list; zero-filled means unlinked.
template <typename T>
struct ListLink {
    T* prev;
    T* next;
    bool linked;
};

// Intrusive list over the `Link` member of T; zero-filled means empty, so it can live in
// zero-filled records without construction.
template <typename T, ListLink<T> T::*Link>
struct List {
    T* first;
    T* last;

    bool empty() const { return first == nullptr; }
    static bool contains(const T* item) { return (item->*Link).linked; }
    static T* prev(const T* item) { return (item->*Link).prev; }
    static T* next(const T* item) { return (item->*Link).next; }
    // Inserts after `position`, or at the front when `position` is none.
    void insert_after(T* position, T* item) {
        ListLink<T>& link = item->*Link;
        link.prev = position;
        link.next = position ? (position->*Link).next : first;
        link.linked = true;
        (link.next ? (link.next->*Link).prev : last) = item;
        (position ? (position->*Link).next : first) = item;
    }
    void push_back(T* item) { insert_after(last, item); }
    void remove(T* item) {
        ListLink<T>& link = item->*Link;
        (link.prev ? (link.prev->*Link).next : first) = link.next;
        (link.next ? (link.next->*Link).prev : last) = link.prev;
        link = {};
    }
    T* pop_front() {
        T* item = first;
        if(item) {
            remove(item);
        }
        return item;
    }
};

} // namespace vesk

struct VeskEventLoopItem {
    VeskEventLoop* owner; // none once it is to be released after its running callback
    VeskEventLoopEvent event;
    void* object;
    const VeskEventLoopContract* contract;
    union {
        VeskEventLoopMessageQueueCallback message_queue;
        VeskEventLoopStreamBufferCallback stream_buffer;
        VeskEventLoopSemaphoreCallback semaphore;
    } callback;
    void* callback_context;
    vesk::ListLink<VeskEventLoopItem> waiting_link;
    vesk::ListLink<VeskEventLoopItem> map_link;
};

struct VeskEventLoopTimer {
    VeskEventLoop* owner;
    VeskEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    vesk::ListLink<VeskEventLoopTimer> list_link;
    vesk::ListLink<VeskEventLoopTimer> queue_link;
    uint8_t request; // VeskEventLoopTimerRequest
    bool active;
    bool periodic;
};

struct VeskEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    VeskEventLoopTickCallback callback;
    void* callback_context;
};

struct VeskEventLoopCustom {
    volatile uint32_t events;
    VeskEventLoopCustomCallback callback;
    void* context;
};

struct VeskEventLoop {
    VeskThreadId thread_id;
    volatile VeskEventLoopState state;
    VeskEventLoopItem* volatile current_item;
    // Subscriptions by object, ordered by address: at most one per object.
    vesk::List<VeskEventLoopItem, &VeskEventLoopItem::map_link> map;
    vesk::List<VeskEventLoopItem, &VeskEventLoopItem::waiting_link> waiting_list;
    // Active timers by remaining time, and timers with a request to apply.
    vesk::List<VeskEventLoopTimer, &VeskEventLoopTimer::list_link> timer_list;
    vesk::List<VeskEventLoopTimer, &VeskEventLoopTimer::queue_link> timer_queue;
    VeskEventLoopTick tick;
    VeskEventLoopCustom custom;
};

// Sets wake-up bits of the loop's owner, from a thread or an interrupt.
void vesk_event_loop_set_flags(VeskEventLoop* loop, uint32_t flags);
void vesk_event_loop_check_owner(const VeskEventLoop* loop);

// Timer and tick steps of the run loop.
void vesk_event_loop_process_timer_queue(VeskEventLoop* loop);
bool vesk_event_loop_process_expired_timer(VeskEventLoop* loop);
uint32_t vesk_event_loop_get_timer_wait_time(VeskEventLoop* loop);
void vesk_event_loop_tick_start(VeskEventLoop* loop);
void vesk_event_loop_process_tick(VeskEventLoop* loop);
uint32_t vesk_event_loop_get_tick_wait_time(VeskEventLoop* loop);
