#include "vesk_hal_sdmmc_platform.h"

#include <stdint.h>

// The internal DMA reaches the whole RAM at the CPU's own addresses.
extern "C" uint32_t vesk_hal_sdmmc_dma_address(const void* buffer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
}
