#pragma once
// Random numbers from the hardware generator, one user at a time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The generator's clock (its kernel clock, HSI48, started when it does not run yet), its
// mutex, and the C library's pseudo-random generator seeded with one hardware number.
void vesk_hal_random_init(void);
// One 32-bit hardware random number; waits for the generator as long as it takes (clock
// errors are cleared and waited out, a seed error recovered from). From threads only.
uint32_t vesk_hal_random_get(void);

#ifdef __cplusplus
}
#endif
