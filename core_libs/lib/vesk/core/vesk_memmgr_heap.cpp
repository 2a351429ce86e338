// The image's one heap: first fit over the hardware layer's heap region, with an
// address-ordered free list that merges neighbours on free. Allocation never fails
// visibly (an unmet request is a crash) and always hands out zeroed memory.

#include "vesk_memmgr_heap.h"

#include <stdint.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_memory.h>

#include "vesk_check.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"
#include "vesk_thread.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_HEAP_ASAN 1
#endif
#endif

#ifdef VESK_HEAP_ASAN
#include <sanitizer/asan_interface.h>
// The sanitizer cannot see inside this heap by itself: free space, the block headers and the
// slack behind every block's requested size are poisoned, so each block sits between redzones
// (its own header before it, its slack and the next header behind it) and an overrun of one
// byte or a use after free in image code is reported. The block layout and the heap figures
// stay those of every other build. The allocator's own header and free-list work is exempt.
#define HEAP_INTERNAL __attribute__((no_sanitize_address))
#define HEAP_POISON(address, size) __asan_poison_memory_region((address), (size))
#define HEAP_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size))
#else
#define HEAP_INTERNAL
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

// Header before every block. Links are 32-bit offsets from the region base so that the
// header has the same 8 bytes on every target; offset 0 means none.
struct BlockLink {
    uint32_t next;
    uint32_t size; // whole block including this header; top bit while allocated
};

constexpr size_t kHeaderSize = sizeof(BlockLink);
constexpr size_t kAlignment = 8;
constexpr uint32_t kAllocatedBit = 0x80000000u;
// A remainder of this size or less stays with the allocated block.
constexpr size_t kMinimumSplit = 2 * kHeaderSize;

struct Heap {
    uint8_t* base = nullptr; // one header slot below the first block, so every block offset > 0
    size_t region_size = 0;
    BlockLink start{};
    BlockLink* end = nullptr;
    size_t free_bytes = 0;
    size_t minimum_free_bytes = 0;
};

Heap heap;

HEAP_INTERNAL BlockLink* block_at(uint32_t offset) {
    return offset ? reinterpret_cast<BlockLink*>(heap.base + offset) : nullptr;
}

HEAP_INTERNAL uint32_t offset_of(const BlockLink* block) {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - heap.base);
}

void* payload_of(BlockLink* block) {
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

BlockLink* block_of(void* payload) {
    return reinterpret_cast<BlockLink*>(static_cast<uint8_t*>(payload) - kHeaderSize);
}

HEAP_INTERNAL void heap_setup() {
    const VeskHalMemoryRegion* region = vesk_hal_memory_get_region(0);
    uintptr_t first = reinterpret_cast<uintptr_t>(region->start);
    uintptr_t last = first + region->size_bytes;
    first = (first + kAlignment - 1) & ~(uintptr_t)(kAlignment - 1);
    last = (last - kHeaderSize) & ~(uintptr_t)(kAlignment - 1);

    heap.base = reinterpret_cast<uint8_t*>(first - kHeaderSize);
    heap.region_size = region->size_bytes;
    heap.end = reinterpret_cast<BlockLink*>(last);
    heap.end->next = 0;
    heap.end->size = 0;

    BlockLink* whole = reinterpret_cast<BlockLink*>(first);
    whole->size = static_cast<uint32_t>(last - first);
    whole->next = offset_of(heap.end);
    heap.start.next = offset_of(whole);
    heap.start.size = 0;
    heap.free_bytes = whole->size;
    heap.minimum_free_bytes = whole->size;
    HEAP_POISON(reinterpret_cast<void*>(first), last + kHeaderSize - first);
}

// Inserts a free block in address order and merges it with touching neighbours.
HEAP_INTERNAL void insert_free_block(BlockLink* block) {
    BlockLink* before = &heap.start;
    while(block_at(before->next) < block) before = block_at(before->next);

    if(before != &heap.start &&
       reinterpret_cast<uint8_t*>(before) + before->size == reinterpret_cast<uint8_t*>(block)) {
        before->size += block->size;
        block = before;
    }
    BlockLink* after = block_at(before->next);
    if(after != heap.end && reinterpret_cast<uint8_t*>(block) + block->size == reinterpret_cast<uint8_t*>(after)) {
        block->size += after->size;
        block->next = after->next;
    } else {
        block->next = offset_of(after);
    }
    if(block != before) before->next = offset_of(block);
}

// ---- per-thread accounting (off unless a thread asks for it) ----

struct TraceEntry {
    void* address;
    size_t size;
};

struct ThreadTrace {
    ThreadTrace* next;
    VeskThreadId thread_id;
    TraceEntry* entries;
    size_t count;
    size_t capacity;
};

ThreadTrace* traces = nullptr;
// Suppresses accounting while the tracker itself allocates.
uint32_t trace_nesting = 0;

ThreadTrace* trace_find(VeskThreadId thread_id) {
    for(ThreadTrace* trace = traces; trace; trace = trace->next) {
        if(trace->thread_id == thread_id) return trace;
    }
    return nullptr;
}

void trace_record(void* address, size_t size) {
    if(trace_nesting || !traces) return;
    ThreadTrace* trace = trace_find(vesk_thread_get_current_id());
    if(!trace) return;
    trace_nesting++;
    if(trace->count == trace->capacity) {
        const size_t capacity = trace->capacity ? trace->capacity * 2 : 16;
        trace->entries = static_cast<TraceEntry*>(realloc(trace->entries, capacity * sizeof(TraceEntry)));
        trace->capacity = capacity;
    }
    trace->entries[trace->count++] = {address, size};
    trace_nesting--;
}

void trace_forget(void* address) {
    if(trace_nesting || !traces) return;
    ThreadTrace* trace = trace_find(vesk_thread_get_current_id());
    if(!trace) return;
    for(size_t i = 0; i < trace->count; i++) {
        if(trace->entries[i].address == address) {
            trace->entries[i] = trace->entries[--trace->count];
            return;
        }
    }
}

HEAP_INTERNAL bool is_allocated(void* address) {
    return (block_of(address)->size & kAllocatedBit) != 0;
}

// Scheduler suspension for the duration of one heap operation.
struct HeapLock {
    HeapLock() { vTaskSuspendAll(); }
    ~HeapLock() { (void)xTaskResumeAll(); }
};

void check_not_in_isr() {
    if(xPortIsInsideInterrupt()) vesk_crash("memmgt in ISR");
}

HEAP_INTERNAL void* heap_allocate(size_t size) {
    check_not_in_isr();
    BlockLink* granted = nullptr;
    {
        HeapLock lock;
        if(!heap.end) heap_setup();
        if(size != 0 && size < kAllocatedBit) {
            const size_t needed = (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
            if(needed <= heap.free_bytes) {
                BlockLink* before = &heap.start;
                BlockLink* block = block_at(before->next);
                while(block->size < needed && block->next) {
                    before = block;
                    block = block_at(block->next);
                }
                if(block != heap.end) {
                    before->next = block->next;
                    if(block->size - needed > kMinimumSplit) {
                        BlockLink* rest = reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + needed);
                        rest->size = static_cast<uint32_t>(block->size - needed);
                        block->size = static_cast<uint32_t>(needed);
                        insert_free_block(rest);
                    }
                    heap.free_bytes -= block->size;
                    if(heap.free_bytes < heap.minimum_free_bytes) heap.minimum_free_bytes = heap.free_bytes;
                    block->size |= kAllocatedBit;
                    block->next = 0;
                    granted = block;
                    trace_record(payload_of(block), needed);
                }
            }
        }
    }
    if(!granted) vesk_crash(size == 0 ? "malloc(0)" : "out of memory");
    // The whole payload, not only the requested bytes: a merged neighbour's old header
    // must never show through.
    void* payload = payload_of(granted);
    const size_t whole = (granted->size & ~kAllocatedBit) - kHeaderSize;
    HEAP_UNPOISON(payload, whole);
    memset(payload, 0, whole);
    HEAP_POISON(static_cast<uint8_t*>(payload) + size, whole - size);
    return payload;
}

HEAP_INTERNAL void heap_release(void* payload) {
    check_not_in_isr();
    if(!payload) return;
    BlockLink* block = block_of(payload);
    configASSERT((block->size & kAllocatedBit) != 0);
    configASSERT(block->next == 0);
    block->size &= ~kAllocatedBit;
    HeapLock lock;
    configASSERT(reinterpret_cast<uint8_t*>(block) > heap.base &&
                 reinterpret_cast<uint8_t*>(block) < reinterpret_cast<uint8_t*>(heap.end));
    configASSERT(block->size >= kHeaderSize && block->size < heap.region_size);
    heap.free_bytes += block->size;
    trace_forget(payload);
    HEAP_UNPOISON(payload, block->size - kHeaderSize);
    memset(payload, 0, block->size - kHeaderSize);
    HEAP_POISON(payload, block->size - kHeaderSize);
    insert_free_block(block);
}

HEAP_INTERNAL size_t payload_size(void* payload) {
    return (block_of(payload)->size & ~kAllocatedBit) - kHeaderSize;
}

} // namespace

struct _reent;

extern "C" {

void* malloc(size_t size) {
    return heap_allocate(size);
}

void free(void* ptr) {
    heap_release(ptr);
}

void* calloc(size_t count, size_t size) {
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if(total > UINT32_MAX || (size != 0 && total / size != count)) vesk_crash("out of memory");
    return heap_allocate(static_cast<size_t>(total));
}

void* realloc(void* ptr, size_t size) {
    if(size == 0) {
        heap_release(ptr);
        return nullptr;
    }
    void* block = heap_allocate(size);
    if(ptr) {
        const size_t old_size = payload_size(ptr);
        // The old block's slack behind its requested size is poisoned; it goes away now anyway.
        HEAP_UNPOISON(ptr, old_size);
        memcpy(block, ptr, old_size < size ? old_size : size);
        heap_release(ptr);
    }
    return block;
}

char* strdup(const char* text) {
    // The C library declares the argument never null; the check must survive that.
    const char* volatile checked = text;
    vesk_check(checked);
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(heap_allocate(size));
    memcpy(copy, text, size);
    return copy;
}

// The C library's reentrant entry points share the same heap.
void* _malloc_r(struct _reent*, size_t size) {
    return malloc(size);
}
void _free_r(struct _reent*, void* ptr) {
    free(ptr);
}
void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return calloc(count, size);
}
void* _realloc_r(struct _reent*, void* ptr, size_t size) {
    return realloc(ptr, size);
}

void* pvPortMalloc(size_t size) {
    return malloc(size);
}

void vPortFree(void* ptr) {
    free(ptr);
}

size_t xPortGetTotalHeapSize(void) {
    return vesk_hal_memory_get_region(0)->size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    if(!heap.end) {
        HeapLock lock;
        if(!heap.end) heap_setup();
    }
    return heap.free_bytes;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    xPortGetFreeHeapSize();
    return heap.minimum_free_bytes;
}

size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

void* memmgr_calloc(size_t count, size_t size) {
    return calloc(count, size);
}

void* memmgr_realloc(void* ptr, size_t size) {
    return realloc(ptr, size);
}

void* memmgr_alloc_from_pool(size_t size) {
    void* block = vesk_hal_memory_alloc(size);
    return block ? block : malloc(size);
}

void memmgr_heap_enable_thread_trace(VeskThreadId thread_id) {
    vesk_check(!trace_find(thread_id));
    trace_nesting++;
    ThreadTrace* trace = static_cast<ThreadTrace*>(malloc(sizeof(ThreadTrace)));
    trace_nesting--;
    vTaskSuspendAll();
    trace->thread_id = thread_id;
    trace->next = traces;
    traces = trace;
    (void)xTaskResumeAll();
}

void memmgr_heap_disable_thread_trace(VeskThreadId thread_id) {
    vTaskSuspendAll();
    ThreadTrace** link = &traces;
    while(*link && (*link)->thread_id != thread_id) link = &(*link)->next;
    ThreadTrace* trace = *link;
    if(trace) *link = trace->next;
    (void)xTaskResumeAll();
    vesk_check(trace);
    trace_nesting++;
    free(trace->entries);
    free(trace);
    trace_nesting--;
}

size_t memmgr_heap_get_thread_memory(VeskThreadId thread_id) {
    HeapLock lock;
    const ThreadTrace* trace = trace_find(thread_id);
    if(!trace) return MEMMGR_HEAP_UNKNOWN;
    size_t total = 0;
    for(size_t i = 0; i < trace->count; i++) {
        if(is_allocated(trace->entries[i].address)) total += trace->entries[i].size;
    }
    return total;
}

} // extern "C"
