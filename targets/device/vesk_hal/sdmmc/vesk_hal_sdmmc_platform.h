#pragma once
// What the SD/MMC driver needs from the rest of the board: the bus pins, the kernel clock,
// the peripheral's bus clock, and the address its DMA is given for a buffer.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pins as alternate function 12, PLL1's P output as kernel clock, SDMMC1 clock on.
void sdmmc_platform_setup_host(void);
uint32_t sdmmc_platform_kernel_clock_hz(void);
// The address the internal DMA uses for a buffer.
uint32_t vesk_hal_sdmmc_dma_address(const void* buffer);

#ifdef __cplusplus
}
#endif
