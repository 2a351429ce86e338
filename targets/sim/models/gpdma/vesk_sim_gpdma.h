// The simulated GPDMA1 controller, for tests and for models that move data through it: a
// channel's registers, its event flags raised from outside, and the transfers themselves.
//
// Transfers: memory to a peripheral's data register (a "port" the peripheral's model adds),
// either a block at the pace of the peripheral's request, or one burst per event of a
// trigger input (a "trigger" the source's model adds), with linked-list reloads. Memory is the
// image's buffers by the 32-bit names vesk_hal_gpdma_address() gives them. A channel paced by a
// trigger costs nothing while it runs unobserved: the bursts its trigger released are moved
// when something looks (a register access, vesk_sim_gpdma_sync) and only an enabled
// interrupt schedules an event; after many whole blocks of a steady circular list only the
// last ones reach the port.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A channel's register (offset from the channel's start, as in vesk_hal_gpdma_regs.h).
uint32_t vesk_sim_gpdma_register(uint32_t channel, uint32_t offset);
// How often the channel was reset through its RESET bit.
uint32_t vesk_sim_gpdma_channel_resets(uint32_t channel);
// Sets event flags of a channel's CSR (TCF, HTF, ...), as a finished or failed transfer
// would; the channel's interrupt follows its enables.
void vesk_sim_gpdma_raise(uint32_t channel, uint32_t flags);

// A peripheral's data register as a destination. `write` takes `count` bytes the DMA moved at
// `time_ns` and returns when the peripheral took the last of them (its pace), or UINT64_MAX
// when it does not take DMA data now (the channel then waits for it).
typedef struct {
    uint32_t request; // the peripheral's request number (CTR2 REQSEL)
    void* context;
    uint64_t (*write)(void* context, const uint8_t* bytes, size_t count, uint64_t time_ns);
} VeskSimGpdmaPort;
void vesk_sim_gpdma_add_port(uint32_t address, const VeskSimGpdmaPort* port);

// A trigger input: its events since the world started up to a time (not after now), and the
// time of the event with a given count (UINT64_MAX: never, while the source stays as it is);
// times in core clock cycles, so an event's own time counts it.
typedef struct {
    void* context;
    uint64_t (*count)(void* context, uint64_t cycles);
    uint64_t (*time_of)(void* context, uint64_t event);
} VeskSimGpdmaTrigger;
void vesk_sim_gpdma_add_trigger(uint32_t trigger, const VeskSimGpdmaTrigger* source);

// Brings every channel up to now: moves what triggers released, retries channels that wait
// for their peripheral, and schedules the events of enabled interrupts anew. Sources call it
// before and after they change their pace; peripherals when they become ready for DMA.
void vesk_sim_gpdma_sync(void);

// The enabled channel that writes to `destination`, or -1.
int32_t vesk_sim_gpdma_channel_to(uint32_t destination);
// For a channel paced by a trigger that repeats blocks of one size (a circular list): the
// bytes of its current block moved by `time_ns` (not after now), without moving anything.
// Inside a port's write it is the place of the byte being written. False for other channels.
bool vesk_sim_gpdma_block_position(uint32_t channel, uint64_t time_ns, uint32_t* moved);

#ifdef __cplusplus
}
#endif
