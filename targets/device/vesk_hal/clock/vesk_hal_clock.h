#pragma once
// The clock tree: the reset clock at early start-up, the full set-up (PLL1 from the 16 MHz
// crystal: 160 MHz on the system, AHB and APB buses and PLL1's P output), and the kernel
// clock of the peripherals that ask for it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskHalClockHwSdMmc12 = 0,
    VeskHalClockHwSAI1 = 1,
} VeskHalClockHW;

// The 4 MHz reset clock recorded and the 1 ms system tick counting from it.
void vesk_hal_clock_init_early(void);
// The full set-up, in the order the chip needs (wait states and voltage range before the
// faster clock); logs "Init OK".
void vesk_hal_clock_init(void);
// The peripheral's kernel clock: 160000000 when it runs from PLL1's P output and PLL1 is as
// the set-up left it; anything else (another source, a changed tree, an unknown `hw`) crashes.
uint32_t vesk_hal_clock_get_freq(VeskHalClockHW hw);

#ifdef __cplusplus
}
#endif
