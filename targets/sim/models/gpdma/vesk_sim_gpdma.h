// The simulated GPDMA1 controller, for tests and for models that move data through it: a
// channel's registers, and its event flags raised from outside.
#pragma once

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

#ifdef __cplusplus
}
#endif
