#include "vesk_hal_memory.h"

#include <stdint.h>

#include <vesk/core/vesk_check.h>

// The linker places the heap between the end of the image's zero-filled data and the
// interrupt stack below the top of RAM.
extern "C" uint8_t __heap_start__[];
extern "C" uint8_t __heap_end__[];

extern "C" {

void* vesk_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

const VeskHalMemoryRegion* vesk_hal_memory_get_region(size_t index) {
    vesk_check(index == 0);
    static const VeskHalMemoryRegion heap_region = {
        __heap_start__,
        static_cast<size_t>(__heap_end__ - __heap_start__),
    };
    return &heap_region;
}

VeskHalMemoryHeapTrackMode vesk_hal_memory_get_heap_track_mode(void) {
    return VeskHalMemoryHeapTrackModeNone;
}

} // extern "C"
