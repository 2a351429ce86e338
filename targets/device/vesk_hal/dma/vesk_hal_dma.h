#pragma once
// DMA: the controllers' clocks, and the GPDMA1 channels handed out to drivers. A driver
// allocates a channel, installs its own handler on the channel's interrupt id and sets the
// channel up; it frees the channel when done.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A GPDMA1 channel's allocation and interrupt id (VeskHalInterruptIdGPDMA1Channel0 + n).
typedef struct {
    bool allocated;
    uint32_t interrupt_id;
} VeskHalGpdmaChannel;

// GPDMA1 and LPDMA1 bus clocks on / off.
void vesk_hal_dma_init_early(void);
void vesk_hal_dma_deinit_early(void);

// Takes the highest free channel of 11 down to 0 (the two-dimensional channels 12 to 15 are
// never handed out here): its interrupt handler removed, the channel reset, its number in
// `*gpdma_channel`; false when none is free.
bool vesk_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel);
// Resets the channel, removes its interrupt handler and marks it free. A channel above 15
// crashes with "Invalid GPDMA channel", one not allocated with "GPDMA channel is not
// allocated".
void vesk_hal_dma_free_gpdma_channel(uint32_t gpdma_channel);
// The channel's interrupt id; the same checks as freeing.
uint32_t vesk_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel);

#ifdef __cplusplus
}
#endif
