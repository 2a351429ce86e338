#pragma once
// Bring-up and tear-down sequences of the hardware layer.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts, from main.
void vesk_hal_init_early(void);
// From the "Init" thread.
void vesk_hal_init(void);
// Before leaving the image for another program: the early bring-up undone, every APB
// peripheral clocked and out of reset as the next program expects.
void vesk_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif
