/*
 * Describes the heap as one start-and-size region. The implementation gives only index 0, which
 * spans the linker's heap symbols; it has no extra pool and no heap tracking.
 */
#pragma once
// The heap region and the (absent) extra memory pool.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} VeskHalMemoryRegion;

typedef enum {
    VeskHalMemoryHeapTrackModeNone = 0,
    VeskHalMemoryHeapTrackModeMain = 1,
    VeskHalMemoryHeapTrackModeTree = 2,
    VeskHalMemoryHeapTrackModeAll = 3,
} VeskHalMemoryHeapTrackMode;

void* vesk_hal_memory_alloc(size_t size);
const VeskHalMemoryRegion* vesk_hal_memory_get_region(size_t index);
VeskHalMemoryHeapTrackMode vesk_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
