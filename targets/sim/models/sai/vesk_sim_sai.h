// The simulated SAI1, for tests: its registers as the image left them, and a block that does
// not stop when asked.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A register (offset from SAI1's base).
uint32_t vesk_sim_sai_register(uint32_t offset);
// Block A's enable bit stays set whatever the image writes (kept until a new world).
void vesk_sim_sai_set_stuck(bool stuck);

#ifdef __cplusplus
}
#endif
