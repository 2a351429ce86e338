// The simulated random number generator, for tests: its faults as switches, and every word
// the image read from it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A clock error while on: the generator flags it (CECS, and CEIS once per error) and makes
// no data until it is switched off again. Without its kernel clock running (HSI48 for
// selection 0) the generator has the same error.
void vesk_sim_rng_set_clock_error(bool on);
// A seed error now: SECS and SEIS, no data until the image clears SEIS and reads 12 words.
void vesk_sim_rng_seed_error(void);

// Every read of the data register: the value, and whether it was a valid number (data ready
// and no seed error).
typedef struct {
    uint32_t value;
    bool valid;
} VeskSimRngRead;
size_t vesk_sim_rng_reads(VeskSimRngRead* out, size_t max);

#ifdef __cplusplus
}
#endif
