#pragma once
// Audio output: SAI1 block A as an I2S master transmitter near 44.1 kHz, fed by a GPDMA1
// channel, with the NS4168 amplifier held off. Playback itself is not part of this system.

#include <stdbool.h>
#include <stdint.h>

#include <ns4168.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskHalSaiEventHalfTransfer = 0,
    VeskHalSaiEventTransferComplete = 1,
} VeskHalSaiEvent;

typedef struct VeskHalSai VeskHalSai;
typedef void (*VeskHalSaiCallback)(VeskHalSaiEvent event, void* context, VeskHalSai* sai);

struct VeskHalSai {
    VeskHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    const void* dma_data_ptr;
    uint32_t dma_data_size;
    NS4168* ns4168;
};

extern VeskHalSai vesk_hal_sai;

// The set-up at start: false (with an error line) when SAI1 does not stop.
bool vesk_hal_sai_init(void);
// Clears block A's enable bit and waits until it reads 0, for a bounded number of polls.
bool vesk_hal_sai_disable(void);
// The master clock divider for 256 x 44.1 kHz from kernel clock `kernel_hz`.
uint32_t vesk_hal_sai_master_clock_divider(uint32_t kernel_hz);
// The DMA channel's interrupt: completion and half transfer to the callback, errors crash.
void vesk_hal_sai_isr(void* context);

#ifdef __cplusplus
}
#endif
