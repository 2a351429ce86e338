#include "vesk_hal_gpdma_address.h"

// The GPDMA reaches the whole RAM at the CPU's own addresses.
extern "C" uint32_t vesk_hal_gpdma_address(const void* buffer, size_t size) {
    (void)size;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
}
