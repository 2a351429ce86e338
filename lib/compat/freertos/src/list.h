// The kernel's intrusive lists: ready lists, delayed lists and event lists. A list is
// circular with an end marker whose value is the largest possible, so sorted inserts stop
// there.
#pragma once

#include "FreeRTOS.h"

namespace vesk::kernel {

struct List;

struct ListItem {
    TickType_t value;
    ListItem* next;
    ListItem* prev;
    void* owner;
    List* container;
};

struct MiniListItem {
    TickType_t value;
    ListItem* next;
    ListItem* prev;
};

struct List {
    UBaseType_t count;
    ListItem* index; // walks the list for round robin
    MiniListItem end;

    ListItem* end_item() { return reinterpret_cast<ListItem*>(&end); }
    bool empty() const { return count == 0; }
    ListItem* head() { return end.next; }
    void* head_owner() { return end.next->owner; }
    TickType_t head_value() const { return end.next->value; }
};

inline void list_init(List* list) {
    list->index = list->end_item();
    list->end.value = portMAX_DELAY;
    list->end.next = list->end_item();
    list->end.prev = list->end_item();
    list->count = 0;
}

inline void list_item_init(ListItem* item) {
    item->container = nullptr;
}

// Inserts so that the item is the last one the round-robin index reaches.
inline void list_insert_end(List* list, ListItem* item) {
    ListItem* index = list->index;
    item->next = index;
    item->prev = index->prev;
    index->prev->next = item;
    index->prev = item;
    item->container = list;
    ++list->count;
}

// Sorted by value; equal values keep their insertion order.
inline void list_insert(List* list, ListItem* item) {
    ListItem* it = list->end_item();
    if(item->value == portMAX_DELAY) {
        it = list->end.prev;
    } else {
        while(it->next->value <= item->value) it = it->next;
    }
    item->next = it->next;
    item->next->prev = item;
    item->prev = it;
    it->next = item;
    item->container = list;
    ++list->count;
}

inline UBaseType_t list_remove(ListItem* item) {
    List* list = item->container;
    item->next->prev = item->prev;
    item->prev->next = item->next;
    if(list->index == item) list->index = item->prev;
    item->container = nullptr;
    return --list->count;
}

// Advances the round-robin index and returns the owner it lands on.
inline void* list_next_owner(List* list) {
    list->index = list->index->next;
    if(list->index == list->end_item()) list->index = list->index->next;
    return list->index->owner;
}

inline bool list_contains(const List* list, const ListItem* item) {
    return item->container == list;
}

} // namespace vesk::kernel
